#include "service/service_state.h"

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

}  // namespace service
