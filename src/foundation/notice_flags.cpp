#include "foundation/notice_flags.h"

namespace tarvix {

std::optional<NoticeSubject> NoticeSubjectOf(const UserEntry& entry) {
    const auto max = SizeCell(entry.dir_max);
    const auto warning = SizeCell(entry.dir_keikoku);
    const auto unit = entry.Unit();
    if (!max || !warning || !unit) return std::nullopt;
    return NoticeSubject{entry.user_name, entry.dir_name, *max, *warning, *unit, entry.OwnerOnly()};
}

void SetSavedNoticeFlags(UserEntry& saved, const NoticeSubject& subject, const HeldNotices* held) {
    if (held && held->subject == subject) {
        saved.keikoku_flg = held->keikoku_flg;
        saved.over_flg = held->over_flg;
        return;
    }
    saved.keikoku_flg.Set(false);
    saved.over_flg.Set(false);
}

namespace {

// A subject as one text, the key of the index.
std::string SubjectKey(const NoticeSubject& s) {
    std::string key;
    key.reserve(s.user_name.size() + s.dir_name.size() + 48);
    key.append(s.user_name).append(1, '\0').append(s.dir_name).append(1, '\0');
    key.append(std::to_string(s.max)).append(1, '\0').append(std::to_string(s.warning));
    key.append(1, '\0').append(s.unit.CodeText()).append(s.owner ? "1" : "0");
    return key;
}

// The cells of a subject, found once per table.
struct SubjectColumns {
    explicit SubjectColumns(const RowBinding<UserEntry>& b)
        : user(b.ColumnOf(&UserEntry::user_name)),
          dir(b.ColumnOf(&UserEntry::dir_name)),
          max(b.ColumnOf(&UserEntry::dir_max)),
          warning(b.ColumnOf(&UserEntry::dir_keikoku)),
          tani(b.ColumnOf(&UserEntry::tani)),
          owner(b.ColumnOf(&UserEntry::owner_flg)) {}

    std::optional<NoticeSubject> Of(const TMlb2::Row& row) const {
        UserEntry e;
        for (auto [column, cell] : {std::pair{&user, &e.user_name}, {&dir, &e.dir_name},
                                    {&max, &e.dir_max}, {&warning, &e.dir_keikoku},
                                    {&tani, &e.tani}, {&owner, &e.owner_flg.text}})
            if (const std::string* text = column->In(row)) *cell = *text;
        return NoticeSubjectOf(e);
    }

    RowBinding<UserEntry>::Column user, dir, max, warning, tani, owner;
};

}  // namespace

NoticeSubjectIndex::NoticeSubjectIndex(const TMlb2& users) {
    const RowBinding<UserEntry> binding(users);
    const SubjectColumns columns(binding);
    const auto& rows = users.Rows();
    rows_.reserve(rows.size());
    for (std::size_t r = rows.size(); r-- > 0;)
        if (const auto subject = columns.Of(rows[r]))
            rows_[SubjectKey(*subject)].push_back(static_cast<int>(r));
}

int NoticeSubjectIndex::Take(const NoticeSubject& subject) {
    const auto at = rows_.find(SubjectKey(subject));
    if (at == rows_.end() || at->second.empty()) return -1;
    const int row = at->second.back();
    at->second.pop_back();
    return row;
}

void SetWrittenNoticeFlags(TMlb2& written, const TMlb2& held) {
    NoticeSubjectIndex index(held);
    const RowBinding<UserEntry> heldBinding(held), binding(written);
    const auto heldWarned = heldBinding.ColumnOf(&UserEntry::keikoku_flg);
    const auto heldOver = heldBinding.ColumnOf(&UserEntry::over_flg);
    const auto warned = binding.ColumnOf(&UserEntry::keikoku_flg);
    const auto over = binding.ColumnOf(&UserEntry::over_flg);
    const SubjectColumns columns(binding);
    for (int r = 0; r < written.RowCount(); ++r) {
        TMlb2::Row& row = *written.RowObject(r);
        const auto subject = columns.Of(row);
        const int same = subject ? index.Take(*subject) : -1;
        const TMlb2::Row* from = same >= 0 ? held.RowObject(same) : nullptr;
        for (auto [to, source] : {std::pair{&warned, &heldWarned}, {&over, &heldOver}}) {
            std::string* cell = to->In(row);
            if (!cell) continue;
            const std::string* kept = from ? source->In(*from) : nullptr;
            *cell = kept ? *kept : "0";
        }
    }
}

}  // namespace tarvix
