// How long a settings row can become by the service's own hand: the cells the service rewrites
// (an entry's sizes and notice flags, the schedules' next run times) counted at their widest.
// A write takes a row only when its read-back line stays within the line limit at that width, so
// that no later check or tick can make the table unreadable.
//
//   const service::GrownRow grown(tarvix::SettingsTable::User, table);  // columns found once
//   for (const auto& row : table.Rows()) use(grown.Bytes(row));
#pragma once

#include <cstddef>
#include <vector>

#include "foundation/mlb2.h"
#include "foundation/settings_tables.h"

namespace service {

class GrownRow {
  public:
    // The cells the service writes in `t`'s rows, found by their names.
    GrownRow(tarvix::SettingsTable table, const tarvix::TMlb2& t);

    // Bytes of the row's comma text once every cell the service writes holds its widest value
    // (or keeps its own, when that is wider).
    std::size_t Bytes(const tarvix::TMlb2::Row& row) const;

  private:
    struct Written {
        std::size_t index;   // from 0
        std::size_t widest;  // what the widest value adds to the comma text
    };
    std::vector<Written> written_;
};

}  // namespace service
