// The environment page (TabEnv) as the settings edit it: the main window's mail-server and
// service groups, joined by the addresses, the three schedules, the CPU priority and the
// recursive check, all over EnvPageLogic.
//
//   EnvPage page(tab, show, askSchedule);   // tab: the window's page; null makes its own
//   page.Fill(EnvFromTable(env, now, problems), problems);   // KomokuSet
//   EnvValues v; std::vector<std::string> bad;
//   page.Collect(v, bad);                                    // CsvSave
//
// The service state, its buttons and the mail-server test stay the window's.
#pragma once

#include <QObject>
#include <set>
#include <string>
#include <vector>

#include "console/env_page_logic.h"
#include "console/tab_env.h"

class QLineEdit;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QPushButton;
class QRadioButton;
class QLabel;

namespace console {

class EnvPage : public QObject {
    Q_OBJECT
  public:
    // `tab`: the window's page, which the controls join; null makes a page of its own.
    EnvPage(TabEnvPage* tab, EnvPageLogic::Show show, EnvPageLogic::AskSchedule ask,
            QObject* parent = nullptr);
    ~EnvPage() override;

    // The page widget (TabEnv).
    QWidget* widget() const;

    // Shows `values` (the report still needs an administrator address); the captions of cells
    // that showed their default are marked.
    void Fill(const EnvValues& values, const std::vector<std::string>& problems = {});

    // The page's values; `unconvertible` gets the captions of edits holding a character
    // without a CP932 form.
    void Collect(EnvValues& values, std::vector<std::string>& unconvertible) const;

    EnvPageLogic& logic() { return logic_; }
    // The fields marked by the last Fill.
    const std::set<std::string>& markedColumns() const { return marked_; }

  public slots:
    void BtnAdminMailClick();

  signals:
    // The address list dialog is the main window's; it edits EdtAdminMail itself.
    void adminMailRequested();

  private:
    void Pull();
    void Push(bool texts);
    void Mark(const std::vector<std::string>& problems);
    template <typename F>
    void Act(F&& f) {
        if (pushing_) return;
        Pull();
        f();
        Push(false);
    }

    EnvPageLogic logic_;
    bool pushing_ = false;
    std::set<std::string> marked_;
    TabEnvPage* tab_;
    bool ownsTab_ = false;

    TabEnvPage::MailServerControls mail_{};  // the window's mail-server group
    QLineEdit* adminMail_;
    QPushButton* adminMailButton_;
    QCheckBox* adminMailFlg_;
    QLineEdit* fromMail_;
    QRadioButton* mailDefault_;
    QRadioButton* mailSitei_;
    QRadioButton* reportNo_;
    QRadioButton* reportYes_;
    QRadioButton* reportDetail_;
    QRadioButton* checkDefault_;
    QRadioButton* checkSitei_;
    QRadioButton* checkReal_;
    struct ScheduleControls {
        QPushButton* button;
        QLineEdit* date;
        QLineEdit* interval;
        QLineEdit* every;
    };
    ScheduleControls mailSchedule_{}, reportSchedule_{}, checkSchedule_{};
    QComboBox* cpu_;
    QCheckBox* recursive_;
};

}  // namespace console
