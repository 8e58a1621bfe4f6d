/*
 * Maps the rows of the three settings tables onto the typed views UserEntry, MessageSet and
 * Environment, and parses their cells as numbers. Each Bind overload passes a view's cells, paired
 * with their column names, in one fixed order. RowBinding resolves those names to positions once
 * in its constructor; Read, Write, WriteChanges and ColumnAt then walk the same Bind, so the i-th
 * cell always pairs with columns_[i]. ColumnOf turns a member pointer into its column by comparing
 * addresses inside one static probe view. SortMessageSets and MessageSetRow use that column to
 * order and search message-set rows by number.
 */
#include "foundation/settings_rows.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <type_traits>

namespace tarvix {

namespace {

// These overloads let one generic lambda treat a plain string cell and a Flag cell alike, as text.
std::string& Text(std::string& cell) { return cell; }
const std::string& Text(const std::string& cell) { return cell; }
std::string& Text(Flag& cell) { return cell.text; }
const std::string& Text(const Flag& cell) { return cell.text; }

// Each view's binding of columns to members, for reading (View non-const) and writing (const).
template <class View, class F>
void Bind(View& u, F&& f) requires std::is_same_v<std::remove_const_t<View>, UserEntry> {
    f("user_name", u.user_name);
    f("user_alias", u.user_alias);
    f("dir_name", u.dir_name);
    f("dir_max", u.dir_max);
    f("dir_keikoku", u.dir_keikoku);
    f("dir_now", u.dir_now);
    f("tani", u.tani);
    f("mail_addr", u.mail_addr);
    f("security_flg", u.security_flg);
    f("keikoku_flg", u.keikoku_flg);
    f("over_flg", u.over_flg);
    f("owner_flg", u.owner_flg);
    f("msg_no", u.msg_no);
}

template <class View, class F>
void Bind(View& m, F&& f) requires std::is_same_v<std::remove_const_t<View>, MessageSet> {
    f("msg_no", m.msg_no);
    f("keikoku_subject", m.warning.subject);
    f("keikoku_body", m.warning.body);
    f("keikoku_cmd", m.warning.command);
    f("keikoku_cmd_flg", m.warning.cmd_flg);
    f("keikoku_syosai", m.warning.syosai);
    f("over_subject", m.over.subject);
    f("over_body", m.over.body);
    f("over_cmd", m.over.command);
    f("over_cmd_flg", m.over.cmd_flg);
    f("over_syosai", m.over.syosai);
    f("release_subject", m.release.subject);
    f("release_body", m.release.body);
    f("release_cmd", m.release.command);
    f("release_cmd_flg", m.release.cmd_flg);
    f("keikoku_popup", m.warning.popup);
    f("keikoku_popup_msg", m.warning.popup_msg);
    f("popup", m.over.popup);
    f("popup_msg", m.over.popup_msg);
    f("popup_interval", m.popup_interval);
    f("release_popup", m.release.popup);
    f("release_popup_msg", m.release.popup_msg);
    f("release", m.release_mail);
}

template <class View, class F>
void Bind(View& e, F&& f) requires std::is_same_v<std::remove_const_t<View>, Environment> {
    f("smtp_svr", e.smtp_svr);
    f("smtp_port", e.smtp_port);
    f("ssl_flg", e.ssl_flg);
    f("ssl_kind", e.ssl_kind);
    f("ssl_user", e.ssl_user);
    f("ssl_passwd", e.ssl_passwd);
    f("pop_flg", e.pop_flg);
    f("pop_server", e.pop_server);
    f("pop_port", e.pop_port);
    f("pop_user", e.pop_user);
    f("pop_passwd", e.pop_passwd);
    f("admin_mail_addr", e.admin_mail_addr);
    f("admin_mail_flg", e.admin_mail_flg);
    f("from_mail_addr", e.from_mail_addr);
    f("mail", e.mail);
    f("mail_every", e.mail_every);
    f("mail_interval", e.mail_interval);
    f("mail_interval_time", e.mail_interval_time);
    f("report", e.report);
    f("report_every", e.report_every);
    f("report_interval", e.report_interval);
    f("report_interval_time", e.report_interval_time);
    f("check", e.check);
    f("check_every", e.check_every);
    f("check_interval", e.check_interval);
    f("check_interval_time", e.check_interval_time);
    f("cpu", e.cpu);
    f("check_recursive", e.check_recursive);
}

// The one view whose members' addresses name the columns for ColumnOf.
template <class View>
const View& Probe() {
    // A single static instance keeps member addresses fixed across calls, so ColumnAt can match
    // &probe.*member against the addresses Bind passes.
    static const View probe;
    return probe;
}

template <class View>
View ReadRow(const TMlb2& table, int index) {
    // RowObject gives null for an index out of range; the result is then a default view, with
    // every cell "".
    const TMlb2::Row* row = table.RowObject(index);
    return row ? RowBinding<View>(table).Read(*row) : View{};
}

template <class View>
void WriteRow(TMlb2& table, int index, const View& view) {
    if (TMlb2::Row* row = table.RowObject(index)) RowBinding<View>(table).Write(*row, view);
}

template <class View>
std::vector<View> ReadRows(const TMlb2& table) {
    // The binding is built once, so a column name is looked up once per table rather than once per
    // row.
    const RowBinding<View> binding(table);
    std::vector<View> views;
    views.reserve(table.Rows().size());
    for (const TMlb2::Row& row : table.Rows()) views.push_back(binding.Read(row));
    return views;
}

}  // namespace

template <class View>
RowBinding<View>::RowBinding(const TMlb2& table) {
    Bind(Probe<View>(), [&](std::string_view name, const auto&) {
        // FieldNumber counts from 1 and gives 0 or less for a column the table lacks
        // (SortMessageSets tests <= 0 too), so a missing column becomes a negative position that
        // In always rejects.
        columns_.push_back(Column(table.FieldNumber(name) - 1));
    });
}

template <class View>
View RowBinding<View>::Read(const TMlb2::Row& row) const {
    View view;
    std::size_t i = 0;
    Bind(view, [&](std::string_view, auto& cell) {
        // i advances even for a cell the row lacks, which keeps the pairing with columns_; such a
        // cell keeps the default "".
        if (const std::string* text = columns_[i++].In(row)) Text(cell) = *text;
    });
    return view;
}

template <class View>
void RowBinding<View>::Write(TMlb2::Row& row, const View& view) const {
    std::size_t i = 0;
    Bind(view, [&](std::string_view, const auto& cell) {
        // Only cells the row already has are written; the row is never widened.
        if (std::string* text = columns_[i++].In(row)) *text = Text(cell);
    });
}

template <class View>
void RowBinding<View>::WriteChanges(TMlb2::Row& row, const View& before, const View& after) const {
    // Every view has fewer columns than this; a pass writes back row after row, so no allocation.
    std::array<const std::string*, 32> old{};
    std::size_t n = 0;
    // The pointers refer into `before`, which the caller keeps alive for this call.
    Bind(before, [&](std::string_view, const auto& cell) { old.at(n++) = &Text(cell); });
    std::size_t i = 0;
    Bind(after, [&](std::string_view, const auto& cell) {
        // A cell is written only when its text changed and the row has that column.
        if (Text(cell) != *old[i])
            if (std::string* text = columns_[i].In(row)) *text = Text(cell);
        ++i;
    });
}

template <class View>
typename RowBinding<View>::Column RowBinding<View>::ColumnAt(const void* probeMember) const {
    std::size_t i = 0;
    std::optional<Column> found;
    Bind(Probe<View>(), [&](std::string_view, const auto& cell) {
        // i advances for every cell, so the index found is the member's position in the binding
        // order.
        if (static_cast<const void*>(&cell) == probeMember) found = columns_[i];
        ++i;
    });
    // A member that Bind does not pass gets Column(-1), whose In always gives null.
    return found.value_or(Column(-1));
}

template <class View>
typename RowBinding<View>::Column RowBinding<View>::ColumnOf(Flag View::*member) const {
    // For a Flag the address compared is that of the Flag object itself, which is what Bind
    // passes.
    return ColumnAt(&(Probe<View>().*member));
}

template <class View>
typename RowBinding<View>::Column RowBinding<View>::ColumnOf(std::string View::*member) const {
    return ColumnAt(&(Probe<View>().*member));
}

// These explicit instantiations give the template definitions above to the extern declarations
// that other files use.
template class RowBinding<UserEntry>;
template class RowBinding<MessageSet>;
template class RowBinding<Environment>;

UserEntry ReadUserEntry(const TMlb2& table, int index) { return ReadRow<UserEntry>(table, index); }
void WriteUserEntry(TMlb2& table, int index, const UserEntry& entry) {
    WriteRow(table, index, entry);
}
MessageSet ReadMessageSet(const TMlb2& table, int index) {
    return ReadRow<MessageSet>(table, index);
}
void WriteMessageSet(TMlb2& table, int index, const MessageSet& set) {
    WriteRow(table, index, set);
}
Environment ReadEnvironment(const TMlb2& table, int index) {
    return ReadRow<Environment>(table, index);
}
void WriteEnvironment(TMlb2& table, int index, const Environment& environment) {
    WriteRow(table, index, environment);
}

bool Environment::AdminCopy() const { return ParseWholeNumber(admin_mail_flg.text, kScheduleNumber) == 1; }

std::optional<int> Environment::ModeCode(std::string_view cell) {
    if (const auto code = ParseWholeNumber(cell, kScheduleNumber)) return static_cast<int>(*code);
    return std::nullopt;
}

bool UserEntry::Checked() const {
    // The entry counts only when all four cells parse; a single bad cell leaves it unchecked.
    return SizeCell(dir_max) && SizeCell(dir_keikoku) && Unit() && MessageSetNumber(msg_no);
}

namespace {

std::optional<int> Digit(std::string_view cell, int high) {
    // One digit from 0 to `high`: CpuCode takes "2" but gives nullopt for "3"; SslKindCode stops
    // at 1.
    const auto code = ParseWholeNumber(cell, {.low = 0, .high = high, .max_digits = 1});
    if (!code) return std::nullopt;
    return static_cast<int>(*code);
}

}  // namespace

std::optional<int> Environment::CpuCode(std::string_view cell) { return Digit(cell, 2); }

std::optional<int> Environment::SslKindCode(std::string_view cell) { return Digit(cell, 1); }

std::optional<std::int64_t> SizeCell(std::string_view cell) {
    const auto size = ParseWholeNumber(cell, kCheckCellNumber);
    // A negative value that kCheckCellNumber accepts, such as "-5", is still no size.
    if (!size || *size < 0) return std::nullopt;
    return size;
}

std::optional<std::int64_t> MessageSetNumber(std::string_view cell) {
    return ParseWholeNumber(cell, kCheckCellNumber);
}

const MessageSet* FindMessageSet(const std::vector<MessageSet>& sets, std::int64_t number) {
    for (const MessageSet& set : sets)
        if (MessageSetNumber(set.msg_no) == number) return &set;
    return nullptr;
}

void SortMessageSets(TMlb2& table) {
    const auto column = RowBinding<MessageSet>(table).ColumnOf(&MessageSet::msg_no);
    // The column is found before this test, but for a table without msg_no it would be Column(-1);
    // such a table is left unsorted.
    if (table.FieldNumber("msg_no") <= 0) return;
    struct Keyed {
        std::optional<std::int64_t> number;
        TMlb2::Row row;
    };
    std::vector<Keyed> rows;
    rows.reserve(table.Rows().size());
    // Each row is moved out of the table along with its number, and is moved back in sorted order
    // below. A row that lacks the cell sorts as no number.
    for (int r = 0; r < table.RowCount(); ++r) {
        TMlb2::Row& row = *table.RowObject(r);
        const std::string* cell = column.In(row);
        rows.push_back({cell ? MessageSetNumber(*cell) : std::nullopt, std::move(row)});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Keyed& a, const Keyed& b) {
        // Numbered rows come before unnumbered ones, and two unnumbered rows compare equal, so the
        // stable sort keeps their order. For example, numbers 10, none, 9 become 9, 10, none.
        if (!a.number || !b.number) return a.number.has_value() && !b.number;
        return *a.number < *b.number;
    });
    // RowCount has not changed since the rows were moved out, so each slot gets exactly one row
    // back.
    for (int r = 0; r < table.RowCount(); ++r)
        *table.RowObject(r) = std::move(rows[static_cast<std::size_t>(r)].row);
}

int MessageSetRow(const TMlb2& table, std::int64_t number) {
    const auto column = RowBinding<MessageSet>(table).ColumnOf(&MessageSet::msg_no);
    for (int r = 0; r < table.RowCount(); ++r) {
        const std::string* cell = column.In(*table.RowObject(r));
        // Rows are tried in table order, so the first row with the number wins; a cell that is no
        // number never matches.
        if (cell && MessageSetNumber(*cell) == number) return r;
    }
    return -1;
}

std::vector<UserEntry> ReadUserEntries(const TMlb2& table) { return ReadRows<UserEntry>(table); }
std::vector<MessageSet> ReadMessageSets(const TMlb2& table) { return ReadRows<MessageSet>(table); }

}  // namespace tarvix
