// How long a settings row can become by the service's own hand: the cells the service rewrites
// (an entry's sizes and notice flags, the schedules' next run times) counted at their widest.
// A write takes a row only when its read-back line stays within the line limit at that width, so
// that no later check or tick can make the table unreadable.
//
//   const std::size_t bytes = service::GrownRowBytes(tarvix::SettingsTable::User, table, row);
#pragma once

#include <cstddef>

#include "foundation/mlb2.h"
#include "foundation/settings_tables.h"

namespace service {

// Bytes of the row's comma text once every cell the service writes holds its widest value (or
// keeps its own, when that is wider).
std::size_t GrownRowBytes(tarvix::SettingsTable table, const tarvix::TMlb2& t,
                          const tarvix::TMlb2::Row& row);

}  // namespace service
