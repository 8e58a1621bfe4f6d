#include "foundation/notice_flags.h"

namespace tarvix {

std::optional<NoticeSubject> NoticeSubjectOf(const UserEntry& entry) {
    const auto max = ParseWholeNumber(entry.dir_max, kCheckCellNumber);
    const auto warning = ParseWholeNumber(entry.dir_keikoku, kCheckCellNumber);
    if (!max || !warning) return std::nullopt;
    return NoticeSubject{entry.user_name, entry.dir_name,           *max, *warning,
                         SizeUnit::OfTani(entry.tani), entry.owner_flg.IsOn()};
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
