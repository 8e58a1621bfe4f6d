#include "service/service_state.h"

#include <unistd.h>

#include <cerrno>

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
    std::string root = sjis::ToUtf8(root_dir);
    if (!root.empty() && root.back() != '/') root += '/';
    return root + name;
}

std::string ServiceState::TableFile(TableId id) const {
    return FilePath(tarvix::SettingsFileName(SettingsKind(id)));
}

void LoadSettingsTables(ServiceState& state, bool sortMessages) {
    std::lock_guard lock(state.tables_mutex);
    for (TableId id : kAllTables) {
        const std::string path = state.TableFile(id);
        const tarvix::SettingsTable kind = SettingsKind(id);
        tarvix::TMlb2& table = state.tables.Table(id);
        state.tables.Replaced(id);
        if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
            // A new installation: the fixed columns and the default rows, written at stop.
            table = tarvix::DefaultSettingsTable(kind);
            continue;
        }
        // The fixed columns first: a file that cannot be read, or that has no header, still
        // leaves a table whose rows keep their cells.
        tarvix::SetFixedColumns(table, kind);
        if (!table.LoadFromFile(path)) {
            state.tables.unreadable[static_cast<int>(id)] = true;
        } else if (table.FieldCount() == 0) {
            tarvix::SetFixedColumns(table, kind);
        }
    }
    if (sortMessages && state.tables.msg.FieldNumber("msg_no") > 0) {
        state.tables.msg.Sort("msg_no", true);
    }
}

void SaveSettingsTables(ServiceState& state,
                        const std::function<void(const std::exception&)>& failed) {
    for (TableId id : kAllTables) {
        if (state.tables.unreadable[static_cast<int>(id)]) continue;
        try {
            state.tables.Table(id).SaveToFile(state.TableFile(id));
        } catch (const std::exception& e) {
            failed(e);
        }
    }
}

}  // namespace service
