#include "foundation/kept_restrictions.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>
#include <system_error>
#include <unordered_map>

#include "foundation/atomic_file.h"
#include "foundation/sjis.h"

namespace writeright {

namespace {

constexpr const char* kFirstLine = "tarvix kept write restrictions 1";

std::string Escape(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c <= 0x20 || c == '%' || c == 0x7F) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool Unescape(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return false;
        unsigned value = 0;
        const auto r = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
        if (r.ec != std::errc() || r.ptr != text.data() + i + 3) return false;
        out += static_cast<char>(value);
        i += 2;
    }
    return true;
}

bool Number(const std::string& text, std::uint64_t& out) {
    if (text.empty()) return false;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out, 10);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

using posixacl::Tag;

char TagLetter(Tag tag) {
    switch (tag) {
        case Tag::UserObj: return 'o';
        case Tag::User: return 'u';
        case Tag::GroupObj: return 'g';
        case Tag::Group: return 'G';
        case Tag::Other: return 't';
        case Tag::Mask: return 'm';
    }
    return '?';
}

bool TagOf(char letter, Tag& tag) {
    switch (letter) {
        case 'o': tag = Tag::UserObj; return true;
        case 'u': tag = Tag::User; return true;
        case 'g': tag = Tag::GroupObj; return true;
        case 'G': tag = Tag::Group; return true;
        case 't': tag = Tag::Other; return true;
        case 'm': tag = Tag::Mask; return true;
        default: return false;
    }
}

std::string EntriesText(const std::vector<TakenEntry>& entries) {
    std::string out;
    for (const TakenEntry& e : entries) {
        if (!out.empty()) out += ',';
        out += e.in_default ? 'd' : 'a';
        out += TagLetter(e.tag);
        out += std::to_string(e.id);
    }
    return out;
}

bool EntriesFrom(const std::string& text, std::vector<TakenEntry>& out) {
    out.clear();
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string token = text.substr(start, comma - start);
        if (token.size() < 3 || (token[0] != 'a' && token[0] != 'd')) return false;
        TakenEntry e;
        e.in_default = token[0] == 'd';
        std::uint64_t id = 0;
        if (!TagOf(token[1], e.tag) || !Number(token.substr(2), id) || id > UINT32_MAX) return false;
        e.id = static_cast<std::uint32_t>(id);
        out.push_back(e);
        start = comma + 1;
    }
    return !out.empty();
}

bool Identity(const std::string& fsid, const std::string& btime, const std::string& handle,
              TakenPath& p) {
    if (!Number(fsid, p.fsid)) return false;
    if (btime != "-") {
        const std::size_t dot = btime.find('.');
        std::uint64_t sec = 0, nsec = 0;
        if (dot == std::string::npos || !Number(btime.substr(0, dot), sec) ||
            !Number(btime.substr(dot + 1), nsec) || sec > INT64_MAX || nsec >= 1000000000)
            return false;
        p.has_btime = true;
        p.btime_sec = static_cast<std::int64_t>(sec);
        p.btime_nsec = static_cast<std::uint32_t>(nsec);
    }
    if (handle != "-") {
        if (handle.empty() || handle.find_first_not_of("0123456789abcdef") != std::string::npos)
            return false;
        p.handle = handle;
    }
    return true;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start <= line.size()) {
        std::size_t space = line.find(' ', start);
        if (space == std::string::npos) space = line.size();
        fields.push_back(line.substr(start, space - start));
        start = space + 1;
    }
    return fields;
}

}  // namespace

std::string KeptRestrictions::Text() const {
    std::string out = std::string(kFirstLine) + "\n";
    for (const KeptRestriction& r : items_) {
        out += "R " + Escape(r.user) + " " + Escape(r.folder) + " " + (r.releasing ? "1" : "0") +
               "\n";
        for (const TakenPath& p : r.paths) {
            out += "P " + std::to_string(p.dev) + " " + std::to_string(p.ino) + " " +
                   EntriesText(p.entries) + " " + std::to_string(p.fsid) + " " +
                   (p.has_btime && p.btime_sec >= 0 ? std::to_string(p.btime_sec) + "." + std::to_string(p.btime_nsec)
                                : std::string("-")) +
                   " " + (p.handle.empty() ? std::string("-") : p.handle) + " " + Escape(p.path) +
                   "\n";
        }
    }
    return out;
}

bool KeptRestrictions::FromText(const std::string& text, std::string* reason) {
    auto fail = [&](const std::string& why) {
        if (reason) *reason = why;
        return false;
    };
    std::vector<KeptRestriction> items;
    std::size_t start = 0;
    int lineNo = 0;
    if (text.empty() || text.back() != '\n') return fail("not a complete file");
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNo;
        if (lineNo == 1) {
            if (line != kFirstLine) return fail("not a file of kept write restrictions");
            continue;
        }
        const std::vector<std::string> f = Fields(line);
        const std::string where = "line " + std::to_string(lineNo);
        if (f[0] == "R" && f.size() == 4 && (f[3] == "0" || f[3] == "1")) {
            KeptRestriction r;
            if (!Unescape(f[1], r.user) || !Unescape(f[2], r.folder) || r.user.empty())
                return fail(where + " is damaged");
            r.releasing = f[3] == "1";
            items.push_back(std::move(r));
        } else if (f[0] == "P" && (f.size() == 5 || f.size() == 8) && !items.empty()) {
            // Five fields: an earlier build's line, without what identifies the object beyond.
            TakenPath p;
            if (!Number(f[1], p.dev) || !Number(f[2], p.ino) || !EntriesFrom(f[3], p.entries) ||
                !Unescape(f.back(), p.path) || p.path.empty() ||
                (f.size() == 8 && !Identity(f[4], f[5], f[6], p)))
                return fail(where + " is damaged");
            items.back().paths.push_back(std::move(p));
        } else {
            return fail(where + " is damaged");
        }
    }
    if (lineNo == 0) return fail("not a file of kept write restrictions");
    items_ = std::move(items);
    return true;
}

KeptRestrictions::Load KeptRestrictions::LoadFrom(const std::string& sysFile, std::string* reason) {
    items_.clear();
    const int fd = ::open(sysFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return Load::Missing;
        if (reason) *reason = std::system_category().message(errno);
        return Load::Unreadable;
    }
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    const int err = n < 0 ? errno : 0;
    ::close(fd);
    if (err) {
        if (reason) *reason = std::system_category().message(err);
        return Load::Unreadable;
    }
    return FromText(text, reason) ? Load::Loaded : Load::Unreadable;
}

void KeptRestrictions::SaveTo(const std::string& sysFile) const {
    tarvix::WriteFileAtomically(sysFile, Text(), 0600);
}

KeptRestriction* KeptRestrictions::Find(const std::string& user, const std::string& folder) {
    for (KeptRestriction& r : items_)
        if (r.user == user && r.folder == folder) return &r;
    return nullptr;
}

KeptRestriction& KeptRestrictions::Get(const std::string& user, const std::string& folder) {
    if (KeptRestriction* r = Find(user, folder)) return *r;
    items_.push_back({user, folder, false, {}});
    return items_.back();
}

void KeptRestrictions::Remove(const std::string& user, const std::string& folder) {
    std::erase_if(items_, [&](const KeptRestriction& r) { return r.user == user && r.folder == folder; });
}

void Merge(KeptRestriction& restriction, std::vector<TakenPath> taken) {
    std::unordered_map<std::string, std::size_t> at;
    at.reserve(restriction.paths.size() + taken.size());
    for (std::size_t i = 0; i < restriction.paths.size(); ++i) at.emplace(restriction.paths[i].path, i);
    for (TakenPath& t : taken) {
        if (t.entries.empty()) continue;
        const auto [it, fresh] = at.emplace(t.path, restriction.paths.size());
        if (fresh) {
            restriction.paths.push_back(std::move(t));
            continue;
        }
        TakenPath& p = restriction.paths[it->second];
        if (!SameObject(p, t)) {
            p = std::move(t);
            continue;
        }
        for (const TakenEntry& e : t.entries)
            if (std::find(p.entries.begin(), p.entries.end(), e) == p.entries.end())
                p.entries.push_back(e);
    }
}

void Merge(KeptRestriction& restriction, TakenPath taken) {
    std::vector<TakenPath> one;
    one.push_back(std::move(taken));
    Merge(restriction, std::move(one));
}

bool ReleaseOutcome::Complete() const {
    return std::all_of(paths.begin(), paths.end(), [](const PathOutcome& o) { return o.status.ok(); });
}

ReleaseOutcome Release(KeptRestriction& restriction) {
    ReleaseOutcome outcome;
    std::vector<TakenPath> left;
    restriction.releasing = true;
    std::string sysFolder;
    if (!sjis::TryToUtf8(restriction.folder, sysFolder)) sysFolder.clear();
    for (TakenPath& p : restriction.paths) {
        Status status = GiveBackOnPath(p, sysFolder);
        if (!status.ok()) left.push_back(p);
        outcome.paths.push_back({p.path, std::move(status)});
    }
    restriction.paths = std::move(left);
    return outcome;
}

}  // namespace writeright
