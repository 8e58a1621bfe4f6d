// Gives a settings table the fields it lacks, in the binding order, before a save fills it; and
// reads a row of cells in that order (a default row) as its view.
#pragma once

#include "foundation/mlb2.h"
#include "foundation/settings_rows.h"
#include "foundation/settings_tables.h"

namespace console {

// Adds every field of `kind` that `table` lacks (existing fields and rows stay). A table read
// from a missing file has no fields at all, and setting a cell by name would then write nothing.
void EnsureColumns(tarvix::TMlb2& table, tarvix::SettingsTable kind);

// `cells`, in the binding order of `kind` (as tarvix::DefaultRow gives them), as a view.
template <class View>
View ViewOfCells(tarvix::SettingsTable kind, const tarvix::TMlb2::Row& cells) {
    tarvix::TMlb2 columns;
    tarvix::SetFixedColumns(columns, kind);
    return tarvix::RowBinding<View>(columns).Read(cells);
}

}  // namespace console
