/*
 * Adds each field that a settings kind lists to a table, by name.
 */
#include "console/table_columns.h"

namespace console {

void EnsureColumns(tarvix::TMlb2& table, tarvix::SettingsTable kind) {
    for (const auto& column : tarvix::Columns(kind)) table.AddField(std::string(column.name));
}

}  // namespace console
