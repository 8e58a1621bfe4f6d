// Where an export may not go: onto the settings files of an installation. Written over with an
// exchange file, quota.csv would be refused by the service as no settings table, and no quota
// would be enforced; env.csv and msg.csv likewise.
//
//   if (const auto refusal = ExportTargetRefusal(path)) { tell(*refusal); return; }
#pragma once

#include <optional>
#include <string>

namespace console {

// The message (CP932) when `path` (an operating-system path) names a settings file of an
// installation, letter case ignored; nullopt when the export may go there.
std::optional<std::string> ExportTargetRefusal(const std::string& path);

}  // namespace console
