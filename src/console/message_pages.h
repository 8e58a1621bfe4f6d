// The three message pages (TabMail1 メール設定, TabMail2 解除メール設定, TabPopUp PopUpメッセージ
//設定) with their set combos, Default and Clear buttons, command pickers and enabling rules.
//
//   MessagePages pages(pickCommand);
//   pages.Fill(msgTable, problems);        // KomokuSet: completes the table, shows set 1
//   pages.StoreShown(unconvertible);       // CsvSave: the shown set's edits into its row
//
// The three page widgets are placed into the main window's tabs.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/message_sets.h"

class QWidget;
class QLineEdit;
class QPlainTextEdit;
class QCheckBox;
class QComboBox;
class QPushButton;
class QButtonGroup;
class QGroupBox;

namespace console {

class MessagePages : public QObject {
    Q_OBJECT
  public:
    // Picks a command file on this computer: its full path, nullopt when cancelled.
    using PickCommand = std::function<std::optional<QString>()>;

    using ShowMessage = std::function<void(const std::string& cp932)>;

    explicit MessagePages(ShowMessage show = {}, PickCommand pick = {}, QObject* parent = nullptr);
    ~MessagePages() override;

    QWidget* mailPage() const { return mailPage_; }        // TabMail1
    QWidget* releasePage() const { return releasePage_; }  // TabMail2
    QWidget* popUpPage() const { return popUpPage_; }      // TabPopUp

    // Shows set 1 of `msg` (completed to ten sets first). `remote`: the "...." buttons do
    // nothing. Set switches find the table through `source` (by default `msg`, which must then
    // outlive the pages' use of it).
    void Fill(tarvix::TMlb2& msg, bool remote, std::vector<std::string>& problems,
              MessageSets::Source source = {});

    // The values the controls show; `unconvertible` gets the captions of texts with a
    // character without a CP932 form.
    MsgSetValues Collect(std::vector<std::string>& unconvertible) const;
    // Shows `v` and applies the enabling rules.
    void Show(const MsgSetValues& v);

    // Stores the shown set's edits into its row (before a save). False when a text does not
    // convert; `unconvertible` names it and nothing is stored.
    bool StoreShown(std::vector<std::string>& unconvertible);

    int shownSet() const { return sets_ ? sets_->shownSet() : 1; }

  public slots:
    void CmbMsgNoChange(int item);
    void BtnDefaultKeikokuClick();
    void BtnClearKeikokuClick();
    void BtnDefaultOverClick();
    void BtnClearOverClick();
    void BtnDefaultReleaseClick();
    void BtnClearReleaseClick();
    void BtnKeikokuCmdClick();
    void BtnOverCmdClick();
    void BtnReleaseCmdClick();

  private:
    struct MailPanel {
        QLineEdit* subject;
        QPlainTextEdit* body;
        QPushButton* defaultButton;
        QPushButton* clearButton;
        QLineEdit* cmd;
        QPushButton* cmdButton;
        QButtonGroup* syosai;  // null for the release mail
        QCheckBox* cmdOnly;
    };
    QGroupBox* BuildPanel(QWidget* parent, const char* title, const char* key, MailPanel& p);
    void ApplyEnabling(bool focus);
    void SyncCombos(int item);
    void PickInto(QLineEdit* edit);
    void Switch(int item);

    ShowMessage show_;
    PickCommand pick_;
    QWidget* mailPage_;
    QWidget* releasePage_;
    QWidget* popUpPage_;
    QComboBox* combos_[3];
    MailPanel keikoku_{}, over_{}, release_{};
    QCheckBox* releaseFlag_;
    QCheckBox* keikokuPopup_;
    QPlainTextEdit* keikokuPopupMsg_;
    QCheckBox* popup_;
    QPlainTextEdit* popupMsg_;
    QCheckBox* popupInterval_;
    QCheckBox* releasePopup_;
    QPlainTextEdit* releasePopupMsg_;
    std::unique_ptr<MessageSets> sets_;
    bool remote_ = false;
    bool updating_ = false;
};

}  // namespace console
