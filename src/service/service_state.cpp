/*
 * Maps the three table identifiers to their settings kinds, tables and generation counters, builds
 * paths under root_dir, and loads and saves the settings files. Loading reads every file without
 * tables_mutex, then swaps all three tables in at once under it. Saving expects the caller to hold
 * the lock.
 */
#include "service/service_state.h"

#include "foundation/settings_rows.h"
#include "foundation/sjis.h"

namespace service {

tarvix::SettingsTable SettingsKind(TableId id) {
    switch (id) {
        case TableId::User:
            return tarvix::SettingsTable::User;
        case TableId::Env:
            return tarvix::SettingsTable::Environment;
        case TableId::Msg:
            return tarvix::SettingsTable::Message;
    }
    // Reached only for a value outside the enumeration. It falls back to the user table, as Table
    // and Generation do.
    return tarvix::SettingsTable::User;
}

tarvix::TMlb2& SettingsTables::Table(TableId id) {
    switch (id) {
        case TableId::User:
            return user;
        case TableId::Env:
            return env;
        case TableId::Msg:
            return msg;
    }
    return user;
}

std::uint64_t& SettingsTables::Generation(TableId id) {
    switch (id) {
        case TableId::User:
            return user_generation;
        case TableId::Env:
            return env_generation;
        case TableId::Msg:
            return msg_generation;
    }
    return user_generation;
}

std::string ServiceState::FilePath(const std::string& name) const {
    // Converting the CP932 root may throw sjis::ConversionError to the caller. An empty root
    // yields the bare name, a relative path.
    std::string root = sjis::ToUtf8(root_dir);
    if (!root.empty() && root.back() != '/') root += '/';
    return root + name;
}

std::string ServiceState::TableFile(TableId id) const {
    return FilePath(tarvix::SettingsFileName(SettingsKind(id)));
}

namespace {

// What an unreadable user table means for the quotas and for the restrictions already set.
const char kUnreadableUserTableText[] =
    ": no quota of it is enforced, and the write restrictions the service had set are given "
    "back at its next check (each logged as released); they are set again once the file is "
    "mended and the users are still over their maximum";

}  // namespace

std::vector<std::string> LoadSettingsTables(ServiceState& state, bool sortMessages,
                                            std::chrono::milliseconds lockWait) {
    std::vector<std::string> refused;
    // Read without the lock: a file locked by another program may take a while.
    tarvix::TMlb2 loaded[3];
    bool unreadable[3] = {false, false, false};
    for (TableId id : kAllTables) {
        // The enumeration values 0, 1 and 2 index these local arrays in the same order as
        // unreadable and save_pending.
        const int i = static_cast<int>(id);
        const std::string path = state.TableFile(id);
        const tarvix::SettingsTable kind = SettingsKind(id);
        const tarvix::SettingsFileLoad result =
            tarvix::LoadSettingsFile(loaded[i], kind, path, lockWait);
        switch (result.state) {
            case tarvix::SettingsFileState::Loaded:
                break;
            case tarvix::SettingsFileState::Missing:
                // A new installation: the fixed columns and the default rows, written at stop.
                loaded[i] = tarvix::DefaultSettingsTable(kind);
                break;
            case tarvix::SettingsFileState::Refused: {
                unreadable[i] = true;
                std::string name;
                // The message names the file in CP932. A path that does not convert falls back to
                // the bare file name.
                if (!sjis::TryFromUtf8(path, name)) name = tarvix::SettingsFileName(kind);
                refused.push_back(name + ": " + result.reason +
                                  "; the file is kept as it stands and its table starts empty" +
                                  (id == TableId::User ? kUnreadableUserTableText : ""));
                break;
            }
        }
    }
    // Nothing is swapped in until every file has been read, so a conversion error from TableFile
    // leaves all three tables as they were.
    std::lock_guard lock(state.tables_mutex);
    for (TableId id : kAllTables) {
        const int i = static_cast<int>(id);
        state.tables.Table(id) = std::move(loaded[i]);
        // Replaced bumps the generation and clears unreadable, so this load's flag must be set
        // after it.
        state.tables.Replaced(id);
        state.tables.unreadable[i] = unreadable[i];
    }
    // Sorting happens under the same lock, so no reader sees the new message table unsorted.
    if (sortMessages) tarvix::SortMessageSets(state.tables.msg);
    return refused;
}

void SaveSettingsTables(ServiceState& state,
                        const std::function<void(const std::exception&)>& failed,
                        bool pendingOnly) {
    for (TableId id : kAllTables) {
        const int i = static_cast<int>(id);
        // A file that was never read is never overwritten, whatever pendingOnly says.
        if (state.tables.unreadable[i]) continue;
        if (pendingOnly && !state.tables.save_pending[i]) continue;
        try {
            state.tables.Table(id).SaveToFile(state.TableFile(id));
            // The pending flag is cleared only on success. A failure marks the table for the next
            // save and goes to `failed`, and the loop continues with the next table.
            state.tables.save_pending[i] = false;
        } catch (const std::exception& e) {
            state.tables.save_pending[i] = true;
            failed(e);
        }
    }
}

}  // namespace service
