/*
 * Keeps the ordered slots of the server list and reads and writes server.csv through a
 * comma-separated, enciphered table. The constructor makes slot 0 as this computer, marked read
 * and without tables; Add appends remote slots with new empty tables and Remove erases them, so
 * tables move with their slot. Each slot gets an id from a counter that only grows. The version
 * check used by the search lives here too.
 */
#include "console/server_list.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "console/cp932_text.h"

namespace console {

namespace {

void SetSettingsFormat(tarvix::TMlb2& t) {
    t.Separator = ',';
    t.QuoteChar = '"';
    t.Encrypted = true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

SlotTables::SlotTables() {
    // The three tables of every remote server and the server file all use this format.
    SetSettingsFormat(users);
    SetSettingsFormat(env);
    SetSettingsFormat(msg);
}

// The conversion the console has always used for texts: blanks around the number, an optional
// sign, digits with one decimal point, an optional exponent.
bool IsNumber(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    std::size_t end = n;
    while (end > i && text[end - 1] == ' ') --end;
    // An empty or all-blank text is no number.
    if (i == end) return false;
    if (text[i] == '+' || text[i] == '-') ++i;
    std::size_t digits = 0;
    while (i < end && IsDigit(text[i])) ++i, ++digits;
    if (i < end && text[i] == '.') {
        ++i;
        while (i < end && IsDigit(text[i])) ++i, ++digits;
    }
    // At least one digit is needed on either side of the point: ".5" and "5." pass, "." and "+"
    // fail.
    if (digits == 0) return false;
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < end && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < end && IsDigit(text[i])) ++i, ++exponent;
        // An exponent marker needs digits: "1e" and "1e+" fail, "1e5" passes.
        if (exponent == 0) return false;
    }
    // Anything left over, such as "1.2.3" or "12a", fails.
    return i == end;
}

bool IsAcceptedVersion(std::string_view versionText) {
    // Only the last four characters count: "X 3.51" gives "3.51", accepted as at least 3.15; "
    // 3.1" reads as 3.1 and is refused. A text of four characters or fewer is taken whole.
    const std::string_view tail =
        versionText.size() > 4 ? versionText.substr(versionText.size() - 4) : versionText;
    if (!IsNumber(tail)) return false;
    // strtod needs a terminated string, which a string_view does not promise.
    const std::string copy(tail);
    return std::strtod(copy.c_str(), nullptr) >= 3.15;
}

ServerList::ServerList(ServerInfo local) {
    ServerSlot slot;
    slot.info = std::move(local);
    slot.kind = ServerKind::Local;
    slot.read = true;
    // Ids start at 1 and only grow, so an id of 0 never matches IndexOf.
    slot.id = next_id_++;
    slots_.push_back(std::move(slot));
}

int ServerList::IndexOf(std::uint64_t id) const {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].id == id) return static_cast<int>(i);
    }
    return -1;
}

// Only slot 0 stays; next_id_ is not reset, so the id of a dropped server is never given again.
void ServerList::ResetRemote() { slots_.resize(1); }

void ServerList::SetLocalInfo(ServerInfo local) { slots_.front().info = std::move(local); }

int ServerList::Add(ServerInfo info, ServerKind kind) {
    if (Full()) return -1;
    // Fullness is checked first, so a full list returns -1 before the kind is looked at.
    if (kind == ServerKind::Local) throw std::invalid_argument("only slot 0 is this computer");
    ServerSlot slot;
    slot.info = std::move(info);
    slot.kind = kind;
    slot.id = next_id_++;
    slot.tables = std::make_unique<SlotTables>();
    slots_.push_back(std::move(slot));
    return Count() - 1;
}

void ServerList::Remove(int index) {
    // Slot 0 cannot be removed, nor can a slot past the end.
    if (index <= 0 || index >= Count()) throw std::out_of_range("no remote server at this slot");
    slots_.erase(slots_.begin() + index);
}

int ServerList::Image(int index) const {
    const ServerSlot& s = at(index);
    switch (s.kind) {
        case ServerKind::Local:
            return kImageLocal;
        case ServerKind::Broadcast:
            return s.read ? kImageBroadcastRead : kImageBroadcast;
        case ServerKind::Listed:
            return s.read ? kImageListedRead : kImageListed;
    }
    // Reached only for a kind value outside the enum.
    return kImageLocal;
}

std::string ServerList::DisplayText(int index, NameType type) const {
    const ServerInfo& info = at(index).info;
    return type == NameType::IpAddress ? info.ip : info.server_name;
}

std::string ServerList::Label(int index) const {
    const ServerInfo& info = at(index).info;
    std::string label = Cp("「") + info.server_name + Cp("」");
    // Host names are the same whatever the letter case.
    const auto same = [](const std::string& a, const std::string& b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
                   return std::tolower(x) == std::tolower(y);
               });
    };
    // The check runs over every slot, this computer included, ignoring letter case: "fs1" and
    // "FS1" both get their address appended.
    for (int i = 0; i < Count(); ++i) {
        if (i != index && same(at(i).info.server_name, info.server_name))
            return label + Cp("（") + info.ip + Cp("）");
    }
    return label;
}

ServerFile::ServerFile(std::string rootDir) : root_(std::move(rootDir)) {
    SetSettingsFormat(table_);
}

std::string ServerFile::path() const {
    std::string p = root_;
    // An empty root gives the relative path server.csv.
    if (!p.empty() && p.back() != '/') p += '/';
    return p + "server.csv";
}

void ServerFile::Load() {
    table_.Clear();
    // After a failed load the table is cleared once more; each of the three fields that is missing
    // (FieldNumber 0) is then added, so Row, Append and RemoveAddress always find their columns.
    if (!table_.LoadFromFile(path())) table_.Clear();
    for (const char* field : {"server_name", "ipaddress", "version"}) {
        if (table_.FieldNumber(field) == 0) table_.AddField(field);
    }
}

void ServerFile::Save() const { table_.SaveToFile(path()); }

ServerInfo ServerFile::Row(int row) const {
    return {table_.GetCell(table_.FieldNumber("server_name"), row),
            table_.GetCell(table_.FieldNumber("ipaddress"), row),
            table_.GetCell(table_.FieldNumber("version"), row)};
}

void ServerFile::Append(const ServerInfo& info) {
    table_.AppendRow();
    table_.SetFieldByName("server_name", info.server_name);
    table_.SetFieldByName("ipaddress", info.ip);
    table_.SetFieldByName("version", info.version);
}

void ServerFile::RemoveRow(int row) { table_.DeleteRow(row); }

bool ServerFile::RemoveAddress(std::string_view ip) {
    const int column = table_.FieldNumber("ipaddress");
    // Rows are numbered from 1; the loop stops at the first match, so further rows with the same
    // address stay.
    for (int row = 1; row <= table_.RowCount(); ++row) {
        if (table_.GetCell(column, row) == ip) {
            table_.DeleteRow(row);
            return true;
        }
    }
    return false;
}

}  // namespace console
