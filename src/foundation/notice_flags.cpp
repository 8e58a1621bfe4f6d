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

}  // namespace tarvix
