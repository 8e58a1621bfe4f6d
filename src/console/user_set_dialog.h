// FrmUserSet "ユーザ設定": edits one entry of the user grid. For this computer's slot it
// measures the folder or file while the administrator types and proposes limits; for a remote
// server it edits the values as they are.
//
//   FrmUserSet dialog(hooks, window);
//   if (dialog.Edit(model, row, local)) ShowUserGridRow(grid, model, row);
//
// The checks of the OK button are CheckUserFields, which the tests drive directly.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/size_measuring.h"
#include "console/user_grid_model.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace console {

class EllipsisEdit;
class ExTrackBar;
class FrmAddressSet;
class WinSpinEdit;

enum class PathKind { None, Folder, File };
PathKind KindOfPath(const std::string& cp932Path);

// What the dialog holds, as its checks see it (texts CP932).
struct UserSetFields {
    std::string user, alias, dir, now, mail;
    std::int64_t max = 0, warning = 0;
    int unit = 1;
    int msg_no = 0;  // 0: "メッセージなし"
    bool security = false;
    bool owner = false;
};

// KomokuCheck. `kind` is the path on this computer (None for a remote server's path).
struct CheckOutcome {
    std::string message;         // empty: accepted
    bool zero_now = false;       // the current size becomes "0"
    bool security_off = false;   // restriction off, both choices disabled
};
CheckOutcome CheckUserFields(const UserSetFields& fields, bool local, PathKind kind);

// 100 * warning / maximum, 0 when the maximum is 0.
int WarningPercent(std::int64_t warning, std::int64_t maximum);

class FrmUserSet : public QDialog {
    Q_OBJECT
  public:
    struct Hooks {
        std::function<void(const std::string& cp932)> tell;  // the message box
        // Measures one path (nullopt: cancelled); the default measures here.
        std::function<std::optional<std::int64_t>(const SizeRequest&)> measure;
        std::function<PathKind(const std::string&)> path_kind;     // default: KindOfPath
        std::function<bool(const std::string&)> carries_acls;       // default: the file security
        // The folder-or-file chooser from a start path; nullopt when cancelled.
        std::function<std::optional<std::string>(const std::string&)> choose_path;
        // The account chooser: an account or group of this computer; nullopt when cancelled.
        std::function<std::optional<std::string>()> pick_account;
        // The full name of a local account (empty when it is none).
        std::function<std::string(const std::string&)> full_name;
        // How the dialog is run (tests act and answer); the default is exec().
        std::function<int(FrmUserSet&)> run;
    };

    explicit FrmUserSet(Hooks hooks, QWidget* parent = nullptr);

    // Fills the dialog from row n, shows it and, on OK, writes the row. True when accepted.
    bool Edit(UserGridModel& model, int n, bool local);

    UserSetFields Fields() const;
    bool local() const { return local_; }
    // The doors to the outside, for tests to replace after the window made the dialog.
    Hooks& hooks() { return hooks_; }

    // Handlers, public for the tests.
    void FormShow();
    void OkClick();
    void EdtDirExit();
    void EdtDirEllipsisClick();
    void EdtUserEllipsisClick();
    void EdtMailEllipsisClick();
    void ChkOwnerClick();
    void RdoTaniClick(int unit);

    // The path was typed since it was last checked (EdtDirExit checks it again).
    bool DirTyped = false;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    EllipsisEdit *EdtUser, *EdtDir, *EdtMail;
    QLineEdit *EdtAlias, *EdtNowSize;
    QLabel *LblNowSize, *LblNowTani, *LblMaxTni, *LblKeikokuTani;
    WinSpinEdit *SpnMaxSize, *SpnKeikokuSize;
    QSpinBox* SpnPercent;
    ExTrackBar* TrcKeikoku;
    QRadioButton* RdoTani[4];
    QComboBox* CmbMsgNo;
    QRadioButton *security_on, *security_off;
    QCheckBox* ChkOwner;
    QPushButton *Ok, *Cancel;
    FrmAddressSet* AddressSet;

    void Load(const UserGridRow& row);
    void Store(UserGridRow& row) const;
    void SetUnit(int unit);
    int Unit() const;
    void SetSecurityChoices(bool enabled);
    // GetDirSize into EdtNowSize and the limits rule; false when cancelled.
    bool MeasureAndPropose(PathKind kind);
    void AfterPathChosen(PathKind kind);
    PathKind Kind(const std::string& path) const;
    bool CarriesAcls(const std::string& path) const;
    void Tell(const char* utf8) const;
    // The first text edit holding a character without a CP932 form (null: none); `captions`
    // gets the captions of every such edit.
    QLineEdit* FirstUnconvertible(std::vector<std::string>& captions) const;
    std::string CaptionOf(const QLineEdit* edit) const;  // CP932
    void BackToPath();

    void TrcKeikokuChange(int position);
    void SpnPercentChange(int percent);
    void SpnMaxSizeChange();
    void SpnKeikokuSizeChange();

    Hooks hooks_;
    bool local_ = false;
    bool linking_ = true;  // the size fields' handlers are attached
    int shown_unit_ = 1;   // the unit of the current-size label
};

}  // namespace console
