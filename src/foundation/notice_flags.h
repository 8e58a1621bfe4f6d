// The notice flags of a user entry that a save writes: `keikoku_flg` (the warning was given) and
// `over_flg` (the over notice was given). The service's check sends a notice when it finds an
// entry past a limit with that flag off, and turns the flag on; a save that turned the flags off
// would have every notice sent again, and one that turned them on would lose a notice that is due.
//
//   tarvix::NoticeSubject subject = ...;          // what the saved entry is now
//   tarvix::SetSavedNoticeFlags(entry, subject, held ? &*held : nullptr);
//
// The console's save and the utility's import both call this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace tarvix
