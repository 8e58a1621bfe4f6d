#include "console/window_settings.h"

#include <QFileDialog>
#include <QLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTime>
#include <QVBoxLayout>

#include "console/address_set_dialog.h"
#include "console/console_io.h"
#include "console/console_texts.h"
#include "console/mail_date_set.h"
#include "console/main_window.h"
#include "console/server_tree.h"
#include "console/ui_text.h"

namespace console {

namespace {

// The pages of MessagePages fill the window's empty tabs.
void PlaceInto(QWidget* tab, QWidget* page) {
    auto* layout = tab->layout() ? tab->layout() : new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
}

// The window takes no input while a save runs, and takes it again however the save ends.
class DisabledWhileSaving {
  public:
    explicit DisabledWhileSaving(FrmQuota& window) : window_(window) {
        window_.SetWindowEnabled(false);
    }
    ~DisabledWhileSaving() { window_.SetWindowEnabled(true); }
    DisabledWhileSaving(const DisabledWhileSaving&) = delete;
    DisabledWhileSaving& operator=(const DisabledWhileSaving&) = delete;

  private:
    FrmQuota& window_;
};

}  // namespace

WindowSettings::WindowSettings(FrmQuota& window, SettingsView& view, Prompter& prompter)
    : window_(window), view_(view), prompter_(prompter) {
    setObjectName("WindowSettings");
    auto show = [this](const std::string& text) {
        prompter_.Tell(Cp932(text::kAppTitle), text, Severity::Information);
    };
    // One dialog for the three schedules, kept for the window's life.
    schedule_dialog_ = new FrmMailDateSet(show, {}, &window_);
    run_schedule_dialog = [](FrmMailDateSet& dialog, const std::string& caption,
                             const Schedule& shown) { return dialog.Ask(caption, shown); };
    pick_command = [this]() -> std::optional<QString> {
        QFileDialog dialog(&window_, QString::fromUtf8("開く"), QString(),
                           QString::fromUtf8("実行ファイル (*.sh *.bat *.exe);;すべてのファイル (*)"));
        dialog.setFileMode(QFileDialog::ExistingFile);
        UseJapaneseFileColumns(dialog);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().front();
    };

    SettingsPages::Hooks hooks;
    hooks.show = show;
    hooks.ask_schedule = [this](const std::string& caption, const Schedule& shown) {
        return run_schedule_dialog ? run_schedule_dialog(*schedule_dialog_, caption, shown)
                                   : std::nullopt;
    };
    hooks.pick_command = [this] { return pick_command ? pick_command() : std::nullopt; };
    hooks.user_limit = kUserLimit;
    hooks.env_tab = &view_.EnvTab();
    hooks.user_grid = &view_.UserGrid();
    hooks.remote_save = [this](const SettingsSlot& slot) {
        ServerDirectory& directory = window_.servers().directory();
        const int index = directory.servers().IndexOf(slot.id);
        // Its server is gone: nothing was sent.
        if (index < 0) return SaveResult::UserFailed;
        return directory.RemoteSave(index);
    };
    hooks.resolve = [this](std::uint64_t id) -> std::optional<SettingsSlot> {
        const int index = window_.servers().directory().servers().IndexOf(id);
        if (index < 0) return std::nullopt;
        return SlotAt(index);
    };
    pages_ = std::make_unique<SettingsPages>(std::move(hooks));

    PlaceInto(&view_.PageTab(kTabMail1), pages_->messagePages().mailPage());
    PlaceInto(&view_.PageTab(kTabMail2), pages_->messagePages().releasePage());
    PlaceInto(&view_.PageTab(kTabPopUp), pages_->messagePages().popUpPage());
    // BtnAdminMailClick: the address list dialog writes the administrator address.
    address_dialog_ = new FrmAddressSet(&window_);
    address_dialog_->AddressTarget = 1;
    address_dialog_->tell = show;
    connect(pages_->envPage(), &EnvPage::adminMailRequested, this, [this] {
        if (auto* edit = pages_->envPage()->widget()->findChild<QLineEdit*>("EdtAdminMail"))
            address_dialog_->Edit(*edit);
    });
    window_.servers().fill_pages = [this](int slot) {
        // From the first fill on: the user page reads the service's record of restrictions
        // there, and the fill tells which of this computer's files a save will keep.
        TakeRootDir();
        if (auto s = SlotAt(slot)) pages_->KomokuSet(*s);
    };
    window_.session().save = [this] { return SaveForClose(); };
    window_.session().unsaved_edits = [this] { return pages_->HasUnsavedEdits(); };
    window_.servers().may_leave_pages = [this] { return MayLeavePages(); };
    window_.servers().server_shown = [this](int index) { ShowStatusOf(index); };
}

WindowSettings::~WindowSettings() = default;

std::optional<SettingsSlot> WindowSettings::SlotAt(int index) {
    ServerList& servers = window_.servers().directory().servers();
    if (index < 0 || index >= servers.Count()) return std::nullopt;
    const ServerSlot& server = servers.at(index);
    SlotTableRefs tables = window_.servers().TablesOf(index);
    SettingsSlot slot;
    slot.users = &tables.users;
    slot.msgs = &tables.msg;
    slot.env = &tables.env;
    slot.remote = servers.IsRemote(index);
    slot.server_name = server.info.server_name;
    slot.ip = server.info.ip;
    slot.version = server.info.version;
    slot.id = server.id;
    return slot;
}

void WindowSettings::TakeRootDir() {
    pages_->SetRootDir(OsFromCp(window_.session().state().root_dir));
}

bool WindowSettings::LocalSaveAllowed() {
    const ConsoleState& state = window_.session().state();
    TakeRootDir();
    // A save that cannot happen says so, rather than look as if it had.
    if (!state.local_rights)
        prompter_.Tell(Cp932(text::kAppTitle), Cp932(text::kLocalSaveNoRights),
                       Severity::Warning);
    return state.local_rights;
}

void WindowSettings::ShowSaveResult(const SettingsSlot& slot, bool saved) {
    save_status_.Record(slot.id, saved, QTime::currentTime(), pages_->lastSaveKept());
    ShowStatusOf(window_.servers().directory().servers().IndexOf(slot.id));
}

void WindowSettings::ShowStatusOf(int index) {
    const ServerList& servers = window_.servers().directory().servers();
    if (index < 0 || index >= servers.Count()) return view_.ShowStatus({});
    view_.ShowStatus(save_status_.Text(servers.at(index).id, servers.Label(index)));
}

bool WindowSettings::Save(bool gate) {
    const auto slot = pages_->slot();
    if (!slot) return false;
    if (!slot->remote && !LocalSaveAllowed()) return false;
    bool saved = false;
    try {
        DisabledWhileSaving disabled(window_);
        saved = gate ? pages_->BtnSaveClick() : pages_->CsvSave();
    } catch (...) {
        // The edits stay with the pages, unsaved; the window's handler reports the error.
        ShowSaveResult(*slot, false);
        throw;
    }
    ShowSaveResult(*slot, saved);
    return saved;
}

bool WindowSettings::SaveWithGate() { return Save(true); }

void WindowSettings::BtnSaveClick() { SaveWithGate(); }

bool WindowSettings::SaveNow() { return Save(false); }

bool WindowSettings::MayLeavePages() {
    const auto slot = pages_->slot();
    if (!slot || !pages_->HasUnsavedEdits()) return true;
    // Two servers may share a host name: the address tells them apart.
    const std::string question =
        Cp932("「") + slot->server_name + Cp932("」（") + slot->ip +
        Cp932("）の設定に保存していない変更があります。\r\n変更を保存しますか？\r\n"
              "（保存しない場合は変更を破棄します。キャンセルするとこのサーバの表示に戻ります。）");
    switch (prompter_.Ask(Cp932(text::kAppTitle), question, Buttons::YesNoCancel, Answer::Yes)) {
        case Answer::Yes:
            return SaveWithGate();
        case Answer::No:
            pages_->DiscardEdits();
            save_status_.Forget(slot->id);
            return true;
        default:
            return false;
    }
}

SaveOutcome WindowSettings::SaveForClose() {
    const auto slot = pages_->slot();
    if (!slot) return SaveOutcome::Saved;  // their server is gone: nowhere to save to
    if (!slot->remote && !LocalSaveAllowed()) return SaveOutcome::Saved;
    bool saved = false;
    try {
        DisabledWhileSaving disabled(window_);
        saved = pages_->CsvSave();
    } catch (...) {
        ShowSaveResult(*slot, false);
        throw;
    }
    ShowSaveResult(*slot, saved);
    if (saved) return SaveOutcome::Saved;
    // Nothing written, or this computer's files not all written: the console stays with the
    // edits. A remote server that did not take them is reported and the close goes on.
    if (pages_->lastSaveRefused() || !slot->remote) return SaveOutcome::Kept;
    return SaveOutcome::RemoteFailed;
}

}  // namespace console
