/*
 * Holds the schedule dialog's state and checks without any widget. Setters clamp as they go: dates
 * to no earlier than minDate_, counts to 1..max_, and units to 0..3 with max_ taken from
 * EveryMaximum. Set turns the date and time into result labels only when the start is not in the
 * past. Ok copies labels_ into result_, and Cancel clears it.
 */
#include "console/mail_date_set_model.h"

#include <algorithm>

#include "console/cp932_text.h"
#include "foundation/whole_number.h"

namespace console {

std::string MailDateSetModel::PastStartMessage() { return Cp("開始日時が過去になっています。"); }

std::string MailDateSetModel::NotSetMessage() { return Cp("指定時間が設定されていません。"); }

void MailDateSetModel::Open(const QDate& today) {
    minDate_ = today;
    // Clamps the current date again against the new earliest date.
    SetDate(date_);
    labels_ = {};
}

void MailDateSetModel::Preset(const Schedule& shown, const QDateTime& now) {
    if (shown.visible()) {
        const QString next = ToQ(shown.next);
        // The text is taken as "yyyy/MM/dd HH:mm:ss". An unparsable date becomes the earliest date
        // through SetDate, and an unparsable time is ignored by SetTime.
        SetDate(QDate::fromString(next.left(10), QStringLiteral("yyyy/MM/dd")));
        SetTime(QTime::fromString(next.right(8), QStringLiteral("HH:mm:ss")));
        // Any other word: weeks.
        SetUnit(static_cast<int>(
            tarvix::ParseWholeNumber(EveryTextToCode(shown.every), {.low = 0, .high = 3})
                .value_or(3)));
        SetCount(static_cast<int>(
            tarvix::ParseWholeNumber(shown.count, tarvix::kLeadingInt32).value_or(0)));
    } else {
        SetDate(now.date());
        SetTime(now.time());
        SetUnit(0);
        SetCount(1);
    }
}

void MailDateSetModel::SetDate(const QDate& date) {
    date_ = date.isValid() ? std::max(date, minDate_) : minDate_;
}

void MailDateSetModel::SetTime(const QTime& time) {
    if (time.isValid()) time_ = time;
}

void MailDateSetModel::SetCount(int count) { count_ = std::clamp(count, 1, max_); }

void MailDateSetModel::SetUnit(int everyCode) {
    unit_ = std::clamp(everyCode, 0, 3);
    max_ = EveryMaximum(unit_);
    count_ = std::clamp(count_, 1, max_);
}

std::string MailDateSetModel::everyWord() const { return EveryCodeToText(std::to_string(unit_)); }

bool MailDateSetModel::Set(const QDateTime& now) {
    // Seconds are dropped, so a time of 10:30:45 starts at 10:30:00.
    const QDateTime start(date_, QTime(time_.hour(), time_.minute(), 0));
    if (now > start) return false;
    labels_.count = std::to_string(count_);
    labels_.next = start.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")).toStdString();
    labels_.every = everyWord();
    return true;
}

bool MailDateSetModel::Ok() {
    // An empty next label means 設定 has not succeeded since Open.
    if (labels_.next.empty()) return false;
    result_ = labels_;
    return true;
}

void MailDateSetModel::Cancel() { result_ = {}; }

}  // namespace console
