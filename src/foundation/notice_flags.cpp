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

// A subject as one text, the key of the index. The names come with their lengths: a cell may
// hold any byte.
std::string SubjectKey(const NoticeSubject& s) {
    std::string key = std::to_string(s.user_name.size()) + ':' + s.user_name +
                      std::to_string(s.dir_name.size()) + ':' + s.dir_name;
    key.append(std::to_string(s.max)).append(1, ',').append(std::to_string(s.warning));
    key.append(1, ',').append(s.unit.CodeText()).append(s.owner ? "1" : "0");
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

    // Whether the row holds a subject whose cells read as those of `other` in `otherRow`, text
    // for text: the cheap test of a row a client wrote back as it read it.
    bool SameText(const TMlb2::Row& row, const SubjectColumns& other,
                  const TMlb2::Row& otherRow) const {
        const std::string* cells[6];
        int i = 0;
        for (auto [mine, theirs] : {std::pair{&user, &other.user}, {&dir, &other.dir},
                                    {&max, &other.max}, {&warning, &other.warning},
                                    {&tani, &other.tani}, {&owner, &other.owner}}) {
            const std::string *a = mine->In(row), *b = theirs->In(otherRow);
            if (!a || !b || *a != *b) return false;
            cells[i++] = a;
        }
        return SizeCell(*cells[2]) && SizeCell(*cells[3]) && SizeUnit::OfTani(*cells[4]);
    }

    RowBinding<UserEntry>::Column user, dir, max, warning, tani, owner;
};

}  // namespace

NoticeSubjectIndex::NoticeSubjectIndex(const TMlb2& users, const std::vector<bool>* skip) {
    const RowBinding<UserEntry> binding(users);
    const SubjectColumns columns(binding);
    const auto& rows = users.Rows();
    rows_.reserve(rows.size());
    for (std::size_t r = rows.size(); r-- > 0;) {
        if (skip && r < skip->size() && (*skip)[r]) continue;
        if (const auto subject = columns.Of(rows[r]))
            rows_[SubjectKey(*subject)].push_back(static_cast<int>(r));
    }
}

int NoticeSubjectIndex::Take(const NoticeSubject& subject) {
    const auto at = rows_.find(SubjectKey(subject));
    if (at == rows_.end() || at->second.empty()) return -1;
    const int row = at->second.back();
    at->second.pop_back();
    return row;
}

void SetWrittenServiceCells(TMlb2& written, const TMlb2& held) {
    const RowBinding<UserEntry> heldBinding(held), binding(written);
    const auto heldWarned = heldBinding.ColumnOf(&UserEntry::keikoku_flg);
    const auto heldOver = heldBinding.ColumnOf(&UserEntry::over_flg);
    const auto heldNow = heldBinding.ColumnOf(&UserEntry::dir_now);
    const auto warned = binding.ColumnOf(&UserEntry::keikoku_flg);
    const auto over = binding.ColumnOf(&UserEntry::over_flg);
    const auto now = binding.ColumnOf(&UserEntry::dir_now);
    const SubjectColumns columns(binding), heldColumns(heldBinding);
    auto take = [&](TMlb2::Row& row, const TMlb2::Row* from) {
        for (auto [to, source] : {std::pair{&warned, &heldWarned}, {&over, &heldOver}}) {
            std::string* cell = to->In(row);
            if (!cell) continue;
            const std::string* kept = from ? source->In(*from) : nullptr;
            *cell = kept ? *kept : "0";
        }
        // A new or changed entry keeps the size written: the console may have measured it.
        if (!from) return;
        if (std::string* cell = now.In(row))
            if (const std::string* kept = heldNow.In(*from)) *cell = *kept;
    };
    // Mostly a client writes back the rows it read, where they stood: those are matched in
    // place, the others through an index of the held entries left.
    std::vector<bool> taken(static_cast<std::size_t>(held.RowCount()), false);
    std::vector<int> others;
    for (int r = 0; r < written.RowCount(); ++r) {
        TMlb2::Row& row = *written.RowObject(r);
        const TMlb2::Row* same = held.RowObject(r);
        if (same && columns.SameText(row, heldColumns, *same)) {
            taken[static_cast<std::size_t>(r)] = true;
            take(row, same);
        } else {
            others.push_back(r);
        }
    }
    if (others.empty()) return;
    NoticeSubjectIndex index(held, &taken);
    for (int r : others) {
        TMlb2::Row& row = *written.RowObject(r);
        const auto subject = columns.Of(row);
        take(row, subject ? held.RowObject(index.Take(*subject)) : nullptr);
    }
}

}  // namespace tarvix
