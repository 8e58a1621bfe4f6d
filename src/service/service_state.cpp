#include "service/service_state.h"

#include <unistd.h>

#include <cerrno>

#include "foundation/settings_tables.h"
#include "foundation/sjis.h"

namespace service {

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

void LoadSettingsTables(ServiceState& state, bool sortMessages) {
    struct File {
        TableId id;
        tarvix::SettingsTable table;
        std::string path;
    };
    const File files[] = {
        {TableId::User, tarvix::SettingsTable::User, state.UserFile()},
        {TableId::Env, tarvix::SettingsTable::Environment, state.EnvFile()},
        {TableId::Msg, tarvix::SettingsTable::Message, state.MsgFile()},
    };
    std::lock_guard lock(state.tables_mutex);
    for (const File& f : files) {
        tarvix::TMlb2& table = state.tables.Table(f.id);
        state.tables.Replaced(f.id);
        if (::access(f.path.c_str(), F_OK) != 0 && errno == ENOENT) {
            // A new installation: the fixed columns and the default rows, written at stop.
            table = tarvix::DefaultSettingsTable(f.table);
            continue;
        }
        // The fixed columns first: a file that cannot be read, or that has no header, still
        // leaves a table whose rows keep their cells.
        tarvix::SetFixedColumns(table, f.table);
        if (!table.LoadFromFile(f.path)) {
            state.tables.unreadable[static_cast<int>(f.id)] = true;
        } else if (table.FieldCount() == 0) {
            tarvix::SetFixedColumns(table, f.table);
        }
    }
    if (sortMessages && state.tables.msg.FieldNumber("msg_no") > 0) {
        state.tables.msg.Sort("msg_no", true);
    }
}

}  // namespace service
