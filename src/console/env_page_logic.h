// What the environment page's controls do, without the widgets: the mail-server word, SSL or
// POP, and the three schedule modes with their dialog.
//
//   EnvPageLogic logic(show, askSchedule);
//   logic.Fill(EnvFromTable(...));     // the report still needs an administrator address
//   logic.ChooseReport(ReportMode::Yes);
//   EnvValues saved = logic.values();
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "console/env_values.h"

namespace console {

enum class ScheduleKind { Mail, Report, Check };

// The schedule dialog's caption for a mode (CP932).
std::string ScheduleCaption(ScheduleKind kind);

class EnvPageLogic {
  public:
    using Show = std::function<void(const std::string& cp932)>;
    // Runs the schedule dialog with a caption and the shown schedule; nullopt when cancelled.
    using AskSchedule =
        std::function<std::optional<Schedule>(const std::string& caption, const Schedule& shown)>;

    EnvPageLogic(Show show, AskSchedule ask);

    static std::string ReportNeedsAdminMessage();

    EnvValues& values() { return v_; }
    const EnvValues& values() const { return v_; }

    // The pages are filled: choosing a radio opens no dialog, but a report still needs an
    // administrator address.
    void Fill(const EnvValues& values);

    // At most one of the two boxes is checked.
    void SetSsl(bool checked);
    void SetPop(bool checked);

    void ChooseMail(MailMode mode);
    void ChooseReport(ReportMode mode);
    void ChooseCheck(CheckMode mode);
    // The "...." buttons.
    void MailInterval();
    void ReportInterval();
    void CheckInterval();

    // The no-schedule check radio chosen last (Default or the hidden Real).
    CheckMode lastCheckWithoutSchedule() const { return lastCheck_; }

  private:
    bool RunDialog(ScheduleKind kind, Schedule& schedule);

    Show show_;
    AskSchedule ask_;
    EnvValues v_ = DesignEnvValues();
    CheckMode lastCheck_ = CheckMode::Default;
};

}  // namespace console
