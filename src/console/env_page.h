// The environment page (TabEnv): mail server, SSL and POP, addresses, the three schedules, CPU
// priority and the recursive check, over EnvPageLogic.
//
//   EnvPage page(show, askSchedule);
//   page.Fill(EnvFromTable(env, now, problems), problems);   // KomokuSet
//   EnvValues v; std::vector<std::string> bad;
//   page.Collect(v, bad);                                    // CsvSave
//
// The service state and its buttons (placed into serviceArea()) and the mail-server test's
// handler belong to the main window; the page only holds BtnSmtpCheck and LblSmtpError.
#pragma once

#include <QWidget>
#include <set>
#include <string>
#include <vector>

#include "console/env_page_logic.h"

class QLineEdit;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QPushButton;
class QRadioButton;
class QLabel;

namespace console {

class EnvPage : public QWidget {
    Q_OBJECT
  public:
    EnvPage(EnvPageLogic::Show show, EnvPageLogic::AskSchedule ask, QWidget* parent = nullptr);

    // Shows `values` (the report still needs an administrator address); the captions of cells
    // that showed their default are marked.
    void Fill(const EnvValues& values, const std::vector<std::string>& problems = {});

    // The page's values; `unconvertible` gets the captions of edits holding a character
    // without a CP932 form.
    void Collect(EnvValues& values, std::vector<std::string>& unconvertible) const;

    EnvPageLogic& logic() { return logic_; }
    // Where the main window puts the service state and its buttons.
    QWidget* serviceArea() const { return serviceArea_; }
    QPushButton* smtpCheckButton() const { return smtpCheck_; }
    QLabel* smtpErrorLabel() const { return smtpError_; }
    // The fields marked by the last Fill.
    const std::set<std::string>& markedColumns() const { return marked_; }

  public slots:
    void EdtSmtpServerExit();
    void BtnAdminMailClick();

  signals:
    // The address list dialog is the main window's; it writes the address back with
    // SetAdminMail.
    void adminMailRequested();

  public:
    void SetAdminMail(const std::string& cp932);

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

    QLineEdit* smtpServer_;
    QLineEdit* smtpPort_;
    QPushButton* smtpCheck_;
    QLabel* smtpError_;
    QCheckBox* ssl_;
    QGroupBox* sslGroup_;
    QLineEdit* sslUser_;
    QLineEdit* sslPasswd_;
    QComboBox* sslKind_;
    QCheckBox* pop_;
    QGroupBox* popGroup_;
    QLineEdit* popServer_;
    QLineEdit* popPort_;
    QLineEdit* popUser_;
    QLineEdit* popPasswd_;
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
    QWidget* serviceArea_;
};

}  // namespace console
