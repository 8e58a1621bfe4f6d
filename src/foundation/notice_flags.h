// The notice flags of a user entry that a save writes: `keikoku_flg` (the warning was given) and
// `over_flg` (the over notice was given). The service's check sends a notice when it finds an
// entry past a limit with that flag off, and turns the flag on; a save that turned the flags off
// would have every notice sent again, and one that turned them on would lose a notice that is due.
//
//   tarvix::NoticeSubject subject = ...;          // what the saved entry is now
//   tarvix::SetSavedNoticeFlags(entry, subject, held ? &*held : nullptr);
//
// The service applies the rule to every user table a client writes (SetWrittenServiceCells),
// together with the measured size `dir_now`, the other cell the service writes itself; a client
// that writes to a sibling server, which takes those cells as sent, applies it itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/mlb2.h"
#include "foundation/settings_rows.h"
#include "foundation/whole_number.h"

namespace tarvix {

// What an entry's notices depend on: the account, the folder, the two limits in their unit and
// whether only the account's own files count.
struct NoticeSubject {
    std::string user_name, dir_name;
    std::int64_t max = 0, warning = 0;
    SizeUnit unit;
    bool owner = false;

    bool operator==(const NoticeSubject&) const = default;
};

// The subject of a stored entry, its cells read as the check reads them; nullopt when a limit
// or the unit is no number (such an entry keeps no flags).
std::optional<NoticeSubject> NoticeSubjectOf(const UserEntry& entry);

// An entry as the service holds it: its subject and the flags as stored, whatever their text.
struct HeldNotices {
    NoticeSubject subject;
    Flag keikoku_flg, over_flg;
};

// Sets the two flags of `saved`, whose subject is `subject`: those of `held` when it is the same
// subject, so that nothing is announced again; both "0" otherwise (a new or changed entry), and
// the next check announces the entry's state.
void SetSavedNoticeFlags(UserEntry& saved, const NoticeSubject& subject, const HeldNotices* held);

// The entries of a user table by subject, for finding in it the entries of another table.
class NoticeSubjectIndex {
  public:
    // `skip`: rows (true) not to index.
    explicit NoticeSubjectIndex(const TMlb2& users, const std::vector<bool>* skip = nullptr);
    // The row (from 0) of the first entry of `subject` not taken yet, now taken; -1 when none.
    int Take(const NoticeSubject& subject);

  private:
    std::unordered_map<std::string, std::vector<int>> rows_;  // last row first
};

// The cells the service writes itself (the notice flags and the measured size `dir_now`) of
// every row of `written`, a user table a client writes, by the one rule of SetSavedNoticeFlags
// against `held`, the table the service holds when the write ends: whatever the client sent (a
// copy it read earlier, an import), an entry the write leaves as it was keeps the service's
// cells; a new or changed entry starts with flags "0" and the size as written. Each held entry
// is matched by one written entry at most.
void SetWrittenServiceCells(TMlb2& written, const TMlb2& held);

}  // namespace tarvix
