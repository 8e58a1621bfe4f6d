/*
 * Holds the environment page's values and applies each control's rules to them without widgets.
 * SSL and POP exclude each other, a report needs an administrator address, and choosing a schedule
 * mode runs the schedule dialog through AskSchedule. A cancelled dialog falls back to a mode
 * without a schedule and empties it. Either callback may be empty: then no message is shown and
 * every dialog counts as cancelled.
 */
#include "console/env_page_logic.h"

#include "console/cp932_text.h"

namespace console {

std::string ScheduleCaption(ScheduleKind kind) {
    switch (kind) {
        case ScheduleKind::Mail:
            return Cp("最大容量超ユーザのメール送信間隔設定");
        case ScheduleKind::Report:
            return Cp("使用状況レポートのメール送信間隔設定");
        case ScheduleKind::Check:
            return Cp("容量チェックの間隔設定");
    }
    return {};
}

EnvPageLogic::EnvPageLogic(Show show, AskSchedule ask)
    : show_(std::move(show)), ask_(std::move(ask)) {}

std::string EnvPageLogic::ReportNeedsAdminMessage() {
    return Cp("ディスクの使用状況をレポートするには管理者メールアドレスを設定する必要があります。");
}

void EnvPageLogic::Fill(const EnvValues& values) {
    v_ = values;
    // Remembered so that a cancelled Sitei choice returns to Default or to the hidden Real.
    if (v_.check != CheckMode::Sitei) lastCheck_ = v_.check;
    if (v_.report != ReportMode::No && v_.adminMail.empty()) {
        if (show_) show_(ReportNeedsAdminMessage());
        v_.report = ReportMode::No;
        v_.reportSchedule = {};
    }
}

void EnvPageLogic::SetSsl(bool checked) {
    v_.ssl = checked;
    if (checked) v_.pop = false;
}

void EnvPageLogic::SetPop(bool checked) {
    v_.pop = checked;
    if (checked) v_.ssl = false;
}

// The schedule is replaced only when the dialog returns one; cancelling leaves it unchanged for
// the caller to decide.
bool EnvPageLogic::RunDialog(ScheduleKind kind, Schedule& schedule) {
    if (!ask_) return false;
    auto result = ask_(ScheduleCaption(kind), schedule);
    if (!result) return false;
    schedule = *result;
    return true;
}

void EnvPageLogic::ChooseMail(MailMode mode) {
    v_.mail = mode;
    if (mode == MailMode::Default) {
        v_.mailSchedule = {};
        return;
    }
    if (!RunDialog(ScheduleKind::Mail, v_.mailSchedule)) {
        v_.mail = MailMode::Default;
        v_.mailSchedule = {};
    }
}

void EnvPageLogic::ChooseReport(ReportMode mode) {
    v_.report = mode;
    if (mode == ReportMode::No) {
        v_.reportSchedule = {};
        return;
    }
    if (v_.adminMail.empty()) {
        if (show_) show_(ReportNeedsAdminMessage());
        v_.report = ReportMode::No;
        v_.reportSchedule = {};
        return;
    }
    // A report that had a schedule keeps it, and the newly chosen radio, when cancelled.
    if (!RunDialog(ScheduleKind::Report, v_.reportSchedule) && v_.reportSchedule.next.empty()) {
        v_.report = ReportMode::No;
        v_.reportSchedule = {};
    }
}

void EnvPageLogic::ChooseCheck(CheckMode mode) {
    v_.check = mode;
    if (mode != CheckMode::Sitei) {
        lastCheck_ = mode;
        v_.checkSchedule = {};
        return;
    }
    // A cancelled check choice returns to the radio chosen before, not always to Default.
    if (!RunDialog(ScheduleKind::Check, v_.checkSchedule)) {
        v_.check = lastCheck_;
        v_.checkSchedule = {};
    }
}

// Outside Sitei, the button just empties the schedule. A cancelled dialog here leaves both the
// mode and the schedule as they were.
void EnvPageLogic::MailInterval() {
    if (v_.mail == MailMode::Sitei) {
        RunDialog(ScheduleKind::Mail, v_.mailSchedule);
    } else {
        v_.mailSchedule = {};
    }
}

void EnvPageLogic::ReportInterval() {
    if (v_.report != ReportMode::No) {
        RunDialog(ScheduleKind::Report, v_.reportSchedule);
    } else {
        v_.reportSchedule = {};
    }
}

void EnvPageLogic::CheckInterval() {
    if (v_.check == CheckMode::Sitei) {
        RunDialog(ScheduleKind::Check, v_.checkSchedule);
    } else {
        v_.checkSchedule = {};
    }
}

}  // namespace console
