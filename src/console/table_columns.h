// Gives a settings table the fields it lacks, in the binding order, before a save fills it.
#pragma once

#include "foundation/mlb2.h"
#include "foundation/settings_tables.h"

namespace console {

// Adds every field of `kind` that `table` lacks (existing fields and rows stay). A table read
// from a missing file has no fields at all, and setting a cell by name would then write nothing.
void EnsureColumns(tarvix::TMlb2& table, tarvix::SettingsTable kind);

}  // namespace console
