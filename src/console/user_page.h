// The user page's commands on the grid GrdQuota: the user dialog, deletion, re-measuring,
// export and import of the exchange file, the release of write restriction and the import of
// this computer's accounts. The grid's rows are the settings pages' model; the page only
// edits them and redraws.
//
//   UserPage page(model, view.UserGrid(), hooks, &window);
//   page.Connect(view);           // tool buttons, menu items, double-click, Enter, "解除"
//
// "Local" is this computer's slot, whatever name it is shown under.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/size_measuring.h"
#include "console/user_grid_commands.h"
#include "console/user_grid_model.h"
#include "console/user_set_dialog.h"
#include "console/window_views.h"

class QTableWidget;
class QWidget;

namespace console {

class FrmQuota;
class Prompter;

// The page's questions (UTF-8).
inline constexpr const char* kImportQuestion =
    "ユーザ設定をCSVファイルから読み込みます。\r\nこの処理を行うと、現在の設定が消去されます。\r\n\r\n"
    "「Yes」を選択するとフォルダの実容量を計算しながらインポートします。\r\n\r\n"
    "「No」を選択するとフォルダの実容量は計算せずに「0」を設定します。\r\n"
    "（インポートにかかる時間を短くできます。次回チェック時に実容量を計算します。）\r\n\r\n"
    "＃リモートサーバへのインポートは一律実容量は計算されません。\r\n\r\n"
    "インポート処理を開始しますか？";
inline constexpr const char* kAccountQuestion =
    "このコンピュータに登録されているユーザをもとにユーザ情報の設定を行います。\r\n"
    "現在設定されているユーザ情報はクリアされます。\r\nよろしいですか？";
inline constexpr const char* kNoAccountToImport =
    "取り込めるユーザがこのコンピュータに見つかりませんでした。ユーザ情報は変更していません。\r\n"
    "有効期限の切れたユーザと、ログインシェルのないユーザ（nologin、false）は取り込みません。";

class UserPage : public QObject {
    Q_OBJECT
  public:
    struct Hooks {
        Prompter* prompter = nullptr;
        // Whether the pages show a server, and whether it is this computer's slot.
        std::function<bool()> has_server;
        std::function<bool()> local;
        // The identity of the shown server; a command whose measuring outlived it changes
        // nothing. Unset: always the same.
        std::function<std::uint64_t()> shown_id;
        // CsvSave of the shown server (it reports its own failures).
        std::function<bool()> save;
        // File choosers: an operating-system path, nullopt when cancelled.
        std::function<std::optional<std::string>()> open_file;
        std::function<std::optional<std::string>()> save_file;
        MeasureRunner measure;  // default: ThreadedMeasuring over the window
        std::function<std::vector<LocalAccount>()> accounts;  // default: this computer's
        // This computer's installation folder, where the service keeps its restrictions.
        std::function<std::string()> root_dir;
        // Default: the kept restrictions in root_dir (console/write_restriction.h).
        std::function<bool(const std::string&, const std::string&)> is_restricted;
        std::function<bool(const std::string&, const std::string&)> release;
        std::function<bool(const std::string&)> carries_acls;  // import; null: the file security
        FrmUserSet::Hooks dialog;  // its measure defaults to `measure`
    };

    UserPage(UserGridModel& model, QTableWidget& grid, Hooks hooks, QWidget* window = nullptr);

    void Connect(UserPageView& view);

    // The commands.
    void BtnUserClick();
    void BtnDelClick();
    void BtnReloadClick();
    void BtnImportClick();
    void BtnExportClick();
    void BtnUserImportClick();
    void GrdQuotaButtonClick(int row);

    FrmUserSet& userDialog() { return *dialog_; }
    // The doors to the outside, for tests to replace after the window made the page.
    Hooks& hooks() { return hooks_; }
    void Redraw();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool Local() const;
    void Tell(const std::string& cp932) const;
    // First and last selected rows (from 1); the current row when nothing is selected.
    std::pair<int, int> SelectedRows() const;
    // Measures; nullopt when cancelled or when another server's pages came up meanwhile.
    std::optional<std::vector<std::int64_t>> Measure(const std::vector<SizeRequest>& requests);
    void Guarded(const std::function<void()>& handler);

    UserGridModel& model_;
    QTableWidget& grid_;
    Hooks hooks_;
    QWidget* window_;
    FrmUserSet* dialog_;
    QString load_kept_, save_kept_;  // the files of DlgQuotaLoad and DlgQuotaSave
};

// The page of the main window: its grid and model are the window's settings pages', "local" is
// this computer's slot, the import saves as the save tools do. Owned by the window.
UserPage* AttachUserPage(FrmQuota& window, UserPageView& view, Prompter& prompter);

}  // namespace console
