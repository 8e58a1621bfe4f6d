// The schedule dialog FrmMailDateSet: one dialog for the reminder mails, the usage report and the
// check. Callers preset it, show it modally and read the result after OK.
//
//   FrmMailDateSet dialog(show, clock, parent);
//   std::optional<Schedule> s = dialog.Ask(ScheduleCaption(kind), shownSchedule);
#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "console/mail_date_set_model.h"

class QDateEdit;
class QTimeEdit;
class QSpinBox;
class QLabel;
class QRadioButton;
class QPushButton;

namespace console {

class FrmMailDateSet : public QDialog {
    Q_OBJECT
  public:
    using Show = std::function<void(const std::string& cp932)>;
    using Clock = std::function<QDateTime()>;

    FrmMailDateSet(Show show, Clock clock = {}, QWidget* parent = nullptr);

    // Sets the caption, presets the fields, opens the dialog modally: the result after OK,
    // nullopt after cancel.
    std::optional<Schedule> Ask(const std::string& caption, const Schedule& shown);

    // The steps of Ask without the modal loop (tests and Ask itself).
    void Prepare(const std::string& caption, const Schedule& shown);
    MailDateSetModel& model() { return model_; }

  public slots:
    void bot_setClick();
    void bot_okClick();
    void bot_canClick();

  protected:
    void reject() override;  // the window's close button and Esc: cancel

  private:
    void SetUnit(int code);
    void ShowModel();
    QDateTime Now() const;

    Show show_;
    Clock clock_;
    MailDateSetModel model_;
    bool updating_ = false;
    QDateEdit* check_ymd_;
    QTimeEdit* check_hm_;
    QSpinBox* check_time_;
    QLabel* every_;
    QRadioButton* units_[4];
    QLabel* ymd_hm_next_;
    QLabel* check_interval_;
    QLabel* check_every_;
};

}  // namespace console
