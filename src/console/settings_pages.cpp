#include "console/settings_pages.h"

#include <filesystem>

#include "console/background_work.h"
#include "console/cp932_text.h"
#include "console/message_sets.h"

namespace console {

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

std::array<bool, 3> SettingsPages::Unloaded() const {
    if (!slot_) return {};
    const auto it = unloaded_.find(ReadingOf(*slot_));
    return it == unloaded_.end() ? std::array<bool, 3>{} : it->second;
}

KeptFiles SettingsPages::KeptNow() const {
    if (!slot_ || slot_->remote) return {};
    return KeptTables(UnreadLocalFiles(hooks_.root_dir, Unloaded()));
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
    HourglassCursor busy;
    slot_ = slot;
    unloaded_.try_emplace(ReadingOf(slot), std::array<bool, 3>{slot.users->FieldCount() == 0,
                                                               slot.msgs->FieldCount() == 0,
                                                               slot.env->FieldCount() == 0});
    serverInfo_ = {" " + slot.server_name, " " + slot.ip, " " + slot.version};

    // A file a save will keep as it stands was named when the console opened: its page is no
    // promise of what a save writes.
    const KeptFiles kept = KeptNow();
    // user, message, environment
    std::array<std::vector<std::string>, 3> problems;
    grid_.Fill(*slot.users, problems[0]);
    ShowUserGrid(*gridView_, grid_);

    const std::string now = Now().toString(QStringLiteral("yyyy/MM/dd HH:mm:00")).toStdString();
    env_->Fill(EnvFromTable(*slot.env, now, problems[2]), problems[2]);

    // The sets of a message file that could not be read hold no text: the service has none.
    if (kept[1]) CompleteMessageTable(*slot.msgs, false);
    messages_->Fill(*slot.msgs, slot.remote, problems[1], [this]() -> tarvix::TMlb2* {
        const auto current = this->slot();
        return current ? current->msgs : nullptr;
    });
    Remember();
    std::vector<std::string> told;
    for (std::size_t i = 0; i < problems.size(); ++i)
        if (!kept[i]) told.insert(told.end(), problems[i].begin(), problems[i].end());
    // The tables of a server are read once per slot: their cells are told once, not every time
    // the server is shown again.
    if (!told.empty() && told_.insert(ReadingOf(slot)).second) Show(ProblemsMessage(told));
}

bool SettingsPages::Shown::operator==(const Shown& o) const {
    if (!(env == o.env) || msgs.Rows() != o.msgs.Rows() || users.size() != o.users.size())
        return false;
    for (std::size_t i = 0; i < users.size(); ++i)
        if (!users[i].SameEntry(o.users[i])) return false;
    return true;
}

std::optional<SettingsPages::Shown> SettingsPages::Showing() const {
    const auto current = slot();
    if (!current) return std::nullopt;
    Shown now;
    now.users = grid_.rows();
    std::vector<std::string> unconvertible;
    env_->Collect(now.env, unconvertible);
    now.msgs = *current->msgs;
    const MsgSetValues set = messages_->Collect(unconvertible);
    // A text that cannot be stored is an edit all the same.
    if (!unconvertible.empty()) return std::nullopt;
    if (const int row = SetRow(now.msgs, messages_->shownSet()); row > 0)
        MsgToRow(set, now.msgs, row);
    return now;
}

void SettingsPages::Remember() {
    shown_ = Showing();
    const auto current = slot();
    if (current) kept_msgs_ = *current->msgs;
}

bool SettingsPages::HasUnsavedEdits() const {
    if (!slot()) return false;
    const auto now = Showing();
    return !now || !shown_ || !(*now == *shown_);
}

void SettingsPages::DiscardEdits() {
    if (const auto current = slot()) *current->msgs = kept_msgs_;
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
    lastSaveKept_.clear();
    const auto current = slot();
    if (!current) return false;  // the server the pages show is gone: nothing to save to
    HourglassCursor busy;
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
    // However a one-line text got in (typed, pasted, the dialogs, an import), it is stored only
    // as the mail path can send it: trimmed the one way, or refused saying why.
    const std::vector<std::string> badTexts = StoreOneLineTexts(users, *slot.msgs, env_table);
    if (!badTexts.empty()) {
        Show(OneLineRefusedMessage(badTexts));
        return false;
    }
    refused_ = false;
    *slot.users = std::move(users);
    *slot.env = std::move(env_table);

    if (!slot.remote) {
        // A file of this computer that is there but gave nothing could not be read: it is kept
        // as it stands rather than replaced by what the pages show in its place, and the files
        // that were read are saved.
        std::array<bool, 3>& unloaded = unloaded_[ReadingOf(slot)];
        const std::vector<std::string> unread = UnreadLocalFiles(hooks_.root_dir, unloaded);
        const KeptFiles kept = KeptTables(unread);
        lastSaveKept_.clear();
        for (const std::string& file : unread)
            lastSaveKept_.push_back(std::filesystem::path(file).filename().string());
        const LocalSaveResult result = WriteLocalSettings(
            hooks_.root_dir, *slot.users, *slot.msgs, *slot.env, hooks_.file_writer, kept);
        // The files written now hold what the pages showed.
        const std::size_t written = result.ok ? std::size(kLocalSaveOrder) : result.written;
        const std::size_t last[] = {1, 3, 4};  // quota.csv, msg.csv, env.csv in the save order
        for (std::size_t i = 0; i < kept.size(); ++i)
            if (!kept[i] && written >= last[i]) unloaded[i] = false;
        if (!result.ok) Show(LocalSaveFailedMessage(result));
        if (result.ok && !unread.empty()) Show(KeptFilesMessage(unread));
        if (result.ok) Remember();
        return result.ok;
    }
    const SaveResult result = hooks_.remote_save ? hooks_.remote_save(slot) : SaveResult::UserFailed;
    const bool sent = result == SaveResult::Saved || result == SaveResult::NotRead;
    if (!sent && !SaveFailureTold(result)) Show(RemoteSaveFailedMessage());
    if (sent) Remember();
    return sent;
}

void SettingsPages::Forget(std::uint64_t id) {
    if (!slot_ || slot_->id != id) return;
    slot_.reset();
}

}  // namespace console
