#include "console/settings_pages.h"

#include <QApplication>
#include <QCursor>

#include "console/cp932_text.h"

namespace console {

namespace {

// The hourglass for the length of a scope.
struct BusyCursor {
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

SettingsPages::SettingsPages(Hooks hooks, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)), grid_(hooks_.user_limit, hooks_.is_file) {
    auto show = [this](const std::string& text) { Show(text); };
    env_ = new EnvPage(hooks_.env_tab, show, hooks_.ask_schedule, this);
    messages_ = std::make_unique<MessagePages>(show, hooks_.pick_command);
    gridView_ = hooks_.user_grid;
    if (!gridView_) {
        gridView_ = new UserGridView;
        ownsGrid_ = true;
    } else {
        PrepareUserGrid(*gridView_);
    }
}

SettingsPages::~SettingsPages() {
    if (ownsGrid_ && !gridView_->parent()) delete gridView_;
}

QDateTime SettingsPages::Now() const {
    return hooks_.clock ? hooks_.clock() : QDateTime::currentDateTime();
}

void SettingsPages::Show(const std::string& text) const {
    if (hooks_.show) hooks_.show(text);
}

std::string SettingsPages::ProblemsMessage(const std::vector<std::string>& problems) {
    std::string text = Cp("読み取れない設定値があったため、次の項目には既定値を表示しています。") +
                       "\r\n" + Cp("保存すると表示している値が書き込まれます。");
    constexpr std::size_t kListed = 15;
    for (std::size_t i = 0; i < problems.size() && i < kListed; ++i) text += "\r\n" + problems[i];
    if (problems.size() > kListed)
        text += "\r\n" + Cp("ほか ") + std::to_string(problems.size() - kListed) + Cp(" 項目");
    return text;
}

void SettingsPages::KomokuSet(const SettingsSlot& slot) {
    BusyCursor busy;
    slot_ = slot;
    serverInfo_ = {" " + slot.server_name, " " + slot.ip, " " + slot.version};

    std::vector<std::string> problems;
    grid_.Fill(*slot.users, problems);
    ShowUserGrid(*gridView_, grid_);

    const std::string now = Now().toString(QStringLiteral("yyyy/MM/dd HH:mm:00")).toStdString();
    env_->Fill(EnvFromTable(*slot.env, now, problems), problems);

    messages_->Fill(*slot.msgs, slot.remote, problems, [this]() -> tarvix::TMlb2* {
        const auto current = this->slot();
        return current ? current->msgs : nullptr;
    });
    if (!problems.empty()) Show(ProblemsMessage(problems));
}

std::optional<SettingsSlot> SettingsPages::slot() const {
    if (!slot_ || !hooks_.resolve) return slot_;
    return hooks_.resolve(slot_->id);
}

bool SettingsPages::BtnSaveClick() {
    const auto current = slot();
    if (!current) return false;
    if (current->remote && !VersionAllowsSave(current->version)) {
        Show(VersionRefusedMessage());
        return false;
    }
    return CsvSave();
}

bool SettingsPages::CsvSave() {
    refused_ = false;
    const auto current = slot();
    if (!current) return false;  // the server the pages show is gone: nothing to save to
    BusyCursor busy;
    const SettingsSlot& slot = *current;
    refused_ = true;

    // Everything the pages hold must be storable before anything is written.
    std::vector<std::string> unconvertible;
    EnvValues env;
    env_->Collect(env, unconvertible);
    messages_->StoreShown(unconvertible);
    if (!unconvertible.empty()) {
        Show(UnconvertibleRefusedMessage(unconvertible));
        return false;
    }
    for (const auto& [port, column] :
         {std::pair{&env.smtpPort, "smtp_port"}, std::pair{&env.popPort, "pop_port"}}) {
        if (!IsValidPort(*port)) {
            Show(PortRefusedMessage(EnvFieldCaption(column)));
            return false;
        }
    }

    tarvix::TMlb2 users = *slot.users;
    grid_.BuildTable(users);
    tarvix::TMlb2 env_table = *slot.env;
    EnvToTable(env, env_table);
    const std::vector<std::string> barred = UnsavableFields(users, *slot.msgs, env_table);
    if (!barred.empty()) {
        Show(BarRefusedMessage(barred));
        return false;
    }
    refused_ = false;
    *slot.users = std::move(users);
    *slot.env = std::move(env_table);

    if (!slot.remote) {
        const LocalSaveResult result = WriteLocalSettings(hooks_.root_dir, *slot.users, *slot.msgs,
                                                          *slot.env, hooks_.file_writer);
        if (!result.ok) Show(LocalSaveFailedMessage(result));
        return result.ok;
    }
    const bool sent = hooks_.remote_save && hooks_.remote_save(slot);
    if (!sent) Show(RemoteSaveFailedMessage());
    return sent;
}

void SettingsPages::Forget(std::uint64_t id) {
    if (!slot_ || slot_->id != id) return;
    slot_.reset();
}

}  // namespace console
