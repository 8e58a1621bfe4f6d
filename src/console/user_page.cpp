/*
 * Binds the user grid's commands to UserGridModel and redraws the grid after each change. The
 * constructor fills in every hook left empty: threaded measuring, this computer's accounts, the
 * write-restriction check and release, and the CSV file dialogs. It also creates the user dialog
 * and wires the release buttons. Connect must come after construction; it binds the window
 * commands, double-click and Enter, and runs each handler through Guarded so an exception becomes
 * an error message. Measure drops a measurement if the server shown changed while it ran.
 * AttachUserPage builds the hooks from the window's settings.
 */
#include "console/user_page.h"

#include <cerrno>

#include <QAction>
#include <QDir>
#include <QStandardPaths>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>
#include <QToolButton>
#include <stdexcept>
#include <system_error>

#include "console/background_work.h"
#include "console/console_io.h"
#include "console/console_texts.h"
#include "console/cp932_text.h"
#include "console/main_window.h"
#include "console/ui_text.h"
#include "console/address_set_dialog.h"
#include "console/env_page.h"
#include "console/export_target.h"
#include "console/user_grid_view.h"
#include "console/window_settings.h"
#include "console/write_restriction.h"
#include "foundation/output_file.h"

namespace console {

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Appended to import messages to say the grid and its settings were left as they were.
constexpr const char* kUnchanged = "現在の設定は変更されていません。";

// `kept`: the file of the dialog's last use, offered again with the extension ".csv".
std::optional<std::string> ChooseFile(QWidget* parent, bool save, QString& kept) {
    QFileDialog dialog(parent, U(save ? "名前を付けて保存" : "開く"));
    dialog.setObjectName(save ? "DlgQuotaSave" : "DlgQuotaLoad");
    dialog.setDefaultSuffix("csv");
    dialog.setNameFilters(save ? QStringList{"*.csv (*.csv)"}
                               : QStringList{"*.csv (*.csv)", "*.txt (*.txt)", "*.* (*)"});
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    UseJapaneseFileColumns(dialog);
    // With a kept path the dialog opens in that file's folder and offers its base name with
    // ".csv"; for example "C:/x/users.txt" offers "users.csv" in "C:/x".
    if (!kept.isEmpty()) {
        const QFileInfo info(kept);
        dialog.setDirectory(info.absolutePath());
        dialog.selectFile(info.completeBaseName() + ".csv");
    } else {
        // Not the folder the console was started from, which may be the installation's.
        const QString documents =
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        dialog.setDirectory(QDir(documents).exists() ? documents : QDir::homePath());
    }
    // Cancelling, or accepting with no file, returns nullopt and leaves `kept` unchanged.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    // `kept` changes only on an accepted choice, so the next call of the same kind starts from
    // this file.
    kept = dialog.selectedFiles().front();
    return kept.toStdString();
}

}  // namespace

UserPage::UserPage(UserGridModel& model, QTableWidget& grid, Hooks hooks, QWidget* window)
    : QObject(window), model_(model), grid_(grid), hooks_(std::move(hooks)), window_(window) {
    // An empty measure hook means real measuring; the same flag later decides whether the user
    // dialog's measuring runs threaded.
    const bool threaded = !hooks_.measure;
    if (threaded) hooks_.measure = ThreadedMeasuring(window_);
    if (!hooks_.accounts) hooks_.accounts = ThisComputersAccounts;
    // The root is read on each call, so it follows the server currently shown; it is empty when
    // there is no root_dir hook.
    auto rootDir = [this] { return hooks_.root_dir ? hooks_.root_dir() : std::string(); };
    if (!hooks_.is_restricted)
        hooks_.is_restricted = [rootDir](const std::string& user, const std::string& path) {
            return IsWriteRestricted(rootDir(), user, path);
        };
    if (!hooks_.release)
        hooks_.release = [this, rootDir](const std::string& user, const std::string& folder) {
            const writeright::Status s = ReleaseWriteRestriction(rootDir(), user, folder);
            // A failure with EWOULDBLOCK gets its own message; any other non-ok status shows the
            // failure text and its reason. Only Done counts as released.
            if (s.code() == writeright::Status::Code::Failed && s.error() == EWOULDBLOCK)
                Tell(Cp932(text::kReleaseServiceRunning));
            else if (!s.ok())
                Tell(Cp932(text::kReleaseFailed) + CpFromOs(s.why()));
            return s.code() == writeright::Status::Code::Done;
        };
    if (!hooks_.open_file) hooks_.open_file = [this] { return ChooseFile(window_, false, load_kept_); };
    if (!hooks_.save_file) hooks_.save_file = [this] { return ChooseFile(window_, true, save_kept_); };
    // Copied from the given hooks, so only the dialog's empty tell and measure are filled in here.
    FrmUserSet::Hooks dialogHooks = hooks_.dialog;
    if (!dialogHooks.tell) dialogHooks.tell = [this](const std::string& text) { Tell(text); };
    if (!dialogHooks.measure) {
        // The progress dialog of the user dialog's measuring belongs to the user dialog.
        dialogHooks.measure = [this, threaded](const SizeRequest& r) -> std::optional<std::int64_t> {
            // Goes through Measure, so a server switch during the measuring also yields nullopt.
            // dialog_ is read when the hook runs, after it has been set below. With one request,
            // the front is its size.
            auto sizes = threaded ? ThreadedMeasuring(dialog_)({r}) : Measure({r});
            if (!sizes) return std::nullopt;
            return sizes->front();
        };
    }
    dialog_ = new FrmUserSet(std::move(dialogHooks), window_);
    // The release button belongs to this computer's folders only.
    model_.SetIsRestricted([this](const UserGridRow& row) {
        return Local() && hooks_.is_restricted(row.user_name, row.dir_name);
    });
    grid_.setSelectionMode(QAbstractItemView::ContiguousSelection);
    // The hub reports rows from 1, as GrdQuotaButtonClick expects.
    connect(ReleaseButtons::Of(grid_), &ReleaseButtons::clicked, this,
            [this](int row) { Guarded([this, row] { GrdQuotaButtonClick(row); }); });
}

// False when no local hook is set, so every local-only action is skipped.
bool UserPage::Local() const { return hooks_.local && hooks_.local(); }

// Without a prompter the message is dropped.
void UserPage::Tell(const std::string& cp932) const {
    if (hooks_.prompter) hooks_.prompter->Tell(Cp932(text::kAppTitle), cp932, Severity::Information);
}

// Only std::exception is turned into an error message; anything else propagates.
void UserPage::Guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        if (hooks_.prompter)
            hooks_.prompter->Tell(Cp932(text::kAppTitle), CpFromOs(e.what()), Severity::Error);
    }
}

void UserPage::Redraw() { ShowUserGrid(grid_, model_); }

// The shown id is taken before measuring. If it differs afterwards, the sizes belong to another
// server and nullopt is returned, as for a cancel. Without a shown_id hook nothing is discarded.
std::optional<std::vector<std::int64_t>> UserPage::Measure(const std::vector<SizeRequest>& requests) {
    const std::uint64_t shown = hooks_.shown_id ? hooks_.shown_id() : 0;
    auto sizes = hooks_.measure(requests);
    if (hooks_.shown_id && hooks_.shown_id() != shown) return std::nullopt;
    return sizes;
}

// The smallest and largest selected rows, from 1; for example, grid rows 1 to 3 selected give {2,
// 4}. With no selected rows the current row serves for both, and with neither the result is {0,
// 0}.
std::pair<int, int> UserPage::SelectedRows() const {
    int top = 0, bottom = 0;
    for (const QModelIndex& index : grid_.selectionModel()->selectedRows()) {
        const int r = index.row() + 1;
        if (top == 0 || r < top) top = r;
        if (r > bottom) bottom = r;
    }
    if (top == 0 && grid_.currentRow() >= 0) top = bottom = grid_.currentRow() + 1;
    return {top, bottom};
}

void UserPage::Connect(UserPageView& view) {
    // Each command handler is wrapped in Guarded, so an exception never leaves the slot.
    auto on = [this, &view](WindowCommand command, std::function<void()> f) {
        view.BindCommand(command, *this, [this, f] { Guarded(f); });
    };
    on(WindowCommand::User, [this] { BtnUserClick(); });
    on(WindowCommand::Del, [this] { BtnDelClick(); });
    on(WindowCommand::Reload, [this] { BtnReloadClick(); });
    on(WindowCommand::Import, [this] { BtnImportClick(); });
    on(WindowCommand::Export, [this] { BtnExportClick(); });
    on(WindowCommand::UserImport, [this] { BtnUserImportClick(); });
    connect(&grid_, &QTableWidget::cellDoubleClicked, this,
            [this](int, int) { Guarded([this] { BtnUserClick(); }); });
    // A remote server's folders are not this computer's: no reload by measuring here.
    view.OnEditMenuShown(*this, [this] { return Local(); });
    // The filter below turns Enter in the grid into the user command.
    grid_.installEventFilter(this);
}

bool UserPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &grid_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Both keys are consumed, so the grid never handles them itself.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            Guarded([this] { BtnUserClick(); });
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void UserPage::BtnUserClick() {
    if (hooks_.has_server && !hooks_.has_server()) return;
    // The current row comes first; the top selected row is used only when there is no current row.
    int n = grid_.currentRow() + 1;
    if (n < 1) n = SelectedRows().first;
    if (n < 1 || n > model_.rowCount()) return;
    // The row is drawn again only when the dialog reports a change.
    if (dialog_->Edit(model_, n, Local())) ShowUserGridRow(grid_, model_, n);
}

void UserPage::BtnDelClick() {
    const auto [top, bottom] = SelectedRows();
    if (top < 1) return;
    // Rows after the last entry stay free: only the rows up to it are drawn again.
    int last = bottom;
    for (int r = model_.rowCount(); r > bottom; --r) {
        if (!model_.row(r).empty()) {
            last = r;
            break;
        }
    }
    DeleteRows(model_, top, bottom);
    for (int r = top; r <= last && r <= model_.rowCount(); ++r) ShowUserGridRow(grid_, model_, r);
}

void UserPage::BtnReloadClick() {
    if (!Local()) return;
    // A cancelled or discarded measurement leaves the model untouched.
    const auto sizes = Measure(ReloadRequests(model_));
    if (!sizes) return;  // cancelled: the grid stays as it was
    ApplyReload(model_, *sizes);
    Redraw();
}

void UserPage::BtnExportClick() {
    if (hooks_.has_server && !hooks_.has_server()) return;
    const auto path = hooks_.save_file();
    if (!path) return;
    // A refused target is reported and nothing is written.
    if (const auto refusal = ExportTargetRefusal(*path)) {
        Tell(*refusal);
        return;
    }
    const tarvix::TMlb2 table = ExportTable(model_);
    try {
        HourglassCursor busy;
        tarvix::WriteOutputFile(*path, table.SaveToString());
    } catch (const std::exception& e) {
        // Only a std::system_error can be recognised as a refused symbolic link; any other error
        // shows its own text.
        const auto* error = dynamic_cast<const std::system_error*>(&e);
        Tell(Cp("ファイルに書き込めません。") + "\r\n" + CpFromOs(*path) + "\r\n" +
             (error && tarvix::IsRefusedLink(*error)
                  ? Cp("シンボリックリンクです。リンク先には書き込みません。")
                  : CpFromOs(e.what())));
        return;
    }
    Tell(Cp("エクスポートが終了しました。\r\nエクスポート件数\t") + std::to_string(table.RowCount()));
}

void UserPage::BtnImportClick() {
    if (hooks_.has_server && !hooks_.has_server()) return;
    // No prompter counts as Cancel. Yes imports with measuring (local only), No imports without
    // it, and Cancel stops.
    const Answer answer = hooks_.prompter
                              ? hooks_.prompter->Ask(Cp932(text::kAppTitle), Cp(kImportQuestion),
                                                     Buttons::YesNoCancel, Answer::Yes)
                              : Answer::Cancel;
    if (answer != Answer::Yes && answer != Answer::No) return;
    const auto path = hooks_.open_file();
    if (!path) return;

    tarvix::TMlb2 file;
    tarvix::ExchangeFileProblem problem;
    std::string detail;
    {
        HourglassCursor busy;
        problem = tarvix::LoadExchangeFile(*path, file, nullptr, &detail);
    }
    // The message names the problem and the path, and says nothing was changed.
    if (problem != tarvix::ExchangeFileProblem::None) {
        // The reason may quote the file's own text, characters Shift_JIS lacks among them.
        Tell(CpFromOs(tarvix::ExchangeProblemText(problem, detail)) + "\r\n" + CpFromOs(*path) +
             "\r\n" + Cp(kUnchanged));
        return;
    }
    const bool local = Local();
    ImportOptions options;
    options.local = local;
    options.limit = model_.rowLimit();
    options.carries_acls = hooks_.carries_acls;
    ImportPlan plan;
    {
        HourglassCursor busy;
        plan = PlanImport(file, options);
    }
    if (!plan.refusal.empty()) {
        Tell(plan.refusal);
        return;
    }
    std::optional<std::vector<std::int64_t>> sizes;
    // Without measuring, sizes stays nullopt and ApplyImport gets no sizes.
    if (local && answer == Answer::Yes) {
        sizes = Measure(ImportRequests(plan));
        if (!sizes) {
            Tell(Cp("インポートを中止しました。") + "\r\n" + Cp(kUnchanged));
            return;
        }
    }
    {
        HourglassCursor busy;
        ApplyImport(model_, plan, sizes);
        Redraw();
    }
    // The settings are saved right after an import, before the summary is shown.
    if (hooks_.save) hooks_.save();
    Tell(ImportSummary(plan));
}

void UserPage::BtnUserImportClick() {
    if (hooks_.has_server && !hooks_.has_server()) return;
    if (!hooks_.prompter || hooks_.prompter->Ask(Cp932(text::kAppTitle), Cp(kAccountQuestion),
                                                 Buttons::YesNo, Answer::Yes) != Answer::Yes)
        return;
    // The accounts are filtered by the row limit and the all-users folder; an empty result is
    // reported rather than imported.
    const auto chosen = AccountsToImport(hooks_.accounts(), model_.rowLimit(), AllUsersFolder());
    if (chosen.empty()) {
        Tell(Cp(kNoAccountToImport));
        return;
    }
    std::optional<std::vector<std::int64_t>> sizes;
    // A remote server is not measured; ApplyAccountImport gets nullopt sizes.
    if (Local()) {
        sizes = Measure(AccountRequests(chosen));
        if (!sizes) return;  // cancelled: the grid stays as it was
    }
    ApplyAccountImport(model_, chosen, sizes);
    Redraw();
}

void UserPage::GrdQuotaButtonClick(int n) {
    // A release also requires a row in range and a local server at the moment of the click.
    if (n < 1 || n > model_.rowCount() || !Local()) return;
    UserGridRow& row = model_.row(n);
    // A row whose button was already cleared does nothing.
    if (!row.release_button) return;
    const std::string question =
        Cp("この操作は書込制限されている現在の状態を解除します。") + "\r\n(" + row.dir_name +
        Cp(" フォルダに対する") + row.user_name + Cp(" ユーザの書込権限を付与します。)") + "\r\n" +
        Cp("書込制限を解除してよろしいですか？");
    if (!hooks_.prompter || hooks_.prompter->Ask(Cp932(text::kAppTitle), question, Buttons::YesNo,
                                                 Answer::Yes) != Answer::Yes)
        return;
    // The button is cleared and the row redrawn only when the release reports Done; after a
    // failure the button stays for another try.
    if (hooks_.release(row.user_name, row.dir_name)) {
        row.release_button = false;
        ShowUserGridRow(grid_, model_, n);
    }
}

UserPage* AttachUserPage(FrmQuota& window, UserPageView& view, Prompter& prompter) {
    WindowSettings& settings = window.settings();
    UserPage::Hooks hooks;
    hooks.prompter = &prompter;
    // A server counts as shown when the settings hold a slot.
    hooks.has_server = [&settings] { return settings.pages().slot().has_value(); };
    hooks.local = [&settings] {
        const auto slot = settings.pages().slot();
        return slot && !slot->remote;
    };
    hooks.save = [&settings] { return settings.SaveNow(); };
    hooks.root_dir = [&settings] { return settings.pages().RootDir(); };
    // Without a slot the id is 0, so a switch between "no server" and a server still counts as a
    // change.
    hooks.shown_id = [&settings]() -> std::uint64_t {
        const auto slot = settings.pages().slot();
        return slot ? slot->id : 0;
    };
    // Whether a target is a single file can only be told of this computer's paths; a remote
    // server's entries are marked by the folder rule.
    settings.pages().grid().SetIsFile([&settings](const std::string& path) {
        const auto slot = settings.pages().slot();
        return slot && !slot->remote && KindOfPath(path) == PathKind::File;
    });
    // The page is a child of the window and owns copies of the hooks; the lambdas refer to
    // `settings`, which must outlive the page.
    auto* page = new UserPage(settings.pages().grid(), view.UserGrid(), hooks, &window);
    page->setObjectName("UserPage");
    page->Connect(view);

    return page;
}

}  // namespace console
