// The schedule dialog without its widgets: the start date and time, the count and its unit, the
// "設定" step that fixes the next time, and OK and cancel.
//
//   MailDateSetModel d;
//   d.Open(today);                      // earliest date today, result labels empty
//   d.Preset(shownSchedule, now);       // from the page's edits, or now, 1, minutes
//   d.SetUnit(3); d.SetCount(2);
//   if (d.Set(now) && d.Ok()) use(d.result());
#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <string>

#include "console/env_values.h"

namespace console {

class MailDateSetModel {
  public:
    // Messages (CP932) the dialog shows.
    static std::string PastStartMessage();  // "開始日時が過去になっています。"
    static std::string NotSetMessage();     // "指定時間が設定されていません。"

    // The dialog opens: the earliest date becomes `today` (a date before it moves to it) and the
    // result labels are emptied.
    void Open(const QDate& today);

    // Presets the fields: from a shown schedule (date from the first 10 characters of its time,
    // time from the last 8, the unit from its word, then the count), or, when it is hidden,
    // today's date, the present time, the count 1 and minutes. The unit is set before the count,
    // so the count is clamped by its own unit's range.
    void Preset(const Schedule& shown, const QDateTime& now);

    void SetDate(const QDate& date);  // not before the earliest date
    void SetTime(const QTime& time);
    void SetCount(int count);  // clamped to 1..maximum
    // The unit radios: clamp the count to the unit's range and show its word.
    void SetUnit(int everyCode);

    // "設定": the start (the date, the time as hh:mm with seconds 00) must not lie before `now`;
    // then the result labels show it. False (nothing changed) when it lies in the past.
    bool Set(const QDateTime& now);
    // OK: false while no next time is set; otherwise the result is taken.
    bool Ok();
    // Cancel, or the window closed: the result is emptied.
    void Cancel();

    const QDate& date() const { return date_; }
    const QTime& time() const { return time_; }
    const QDate& minimumDate() const { return minDate_; }
    int count() const { return count_; }
    int maximum() const { return max_; }
    int unit() const { return unit_; }
    std::string everyWord() const;  // the word of the label `every`
    // The result labels ymd_hm_next, check_interval, check_every.
    const Schedule& labels() const { return labels_; }
    // MailDateNext, MailDateInterval, MailDateEvery after OK; empty after cancel.
    const Schedule& result() const { return result_; }

  private:
    QDate minDate_ = QDate::currentDate();
    QDate date_ = QDate::currentDate();
    QTime time_ = QTime::currentTime();
    int count_ = 1;
    int max_ = 59;
    int unit_ = 0;
    Schedule labels_;
    Schedule result_;
};

}  // namespace console
