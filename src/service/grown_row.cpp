#include "service/grown_row.h"

#include <span>
#include <string_view>

#include "foundation/comma_text.h"

namespace service {

namespace {

struct WidestCell {
    std::string_view column;
    std::string_view text;
};

// A size the check writes is a whole number of the unit, never negative.
constexpr std::string_view kWidestSize = "9223372036854775807";
// A next run time is written "yyyy/mm/dd hh:mm:00" and always lies within a step of now.
constexpr std::string_view kWidestTime = "9999/12/31 23:59:00";

constexpr WidestCell kUserCells[] = {
    {"dir_max", kWidestSize},  {"dir_keikoku", kWidestSize}, {"dir_now", kWidestSize},
    {"keikoku_flg", "1"},      {"over_flg", "1"},
};
constexpr WidestCell kEnvironmentCells[] = {
    {"mail_interval_time", kWidestTime},
    {"report_interval_time", kWidestTime},
    {"check_interval_time", kWidestTime},
};

std::span<const WidestCell> WrittenCells(tarvix::SettingsTable table) {
    switch (table) {
        case tarvix::SettingsTable::User:
            return kUserCells;
        case tarvix::SettingsTable::Environment:
            return kEnvironmentCells;
        case tarvix::SettingsTable::Message:
            break;
    }
    return {};
}

// What a cell adds to the comma text, quotes included (an empty cell adds nothing).
std::size_t CommaBytes(std::string_view cell) {
    return cell.empty() ? 0 : tarvix::CommaCellSize(cell);
}

}  // namespace

GrownRow::GrownRow(tarvix::SettingsTable table, const tarvix::TMlb2& t) {
    for (const WidestCell& cell : WrittenCells(table)) {
        const int column = t.FieldNumber(cell.column);
        if (column < 1) continue;
        written_.push_back({static_cast<std::size_t>(column) - 1, CommaBytes(cell.text)});
    }
}

std::size_t GrownRow::Bytes(const tarvix::TMlb2::Row& row) const {
    std::size_t bytes = tarvix::CommaTextSize(row);
    for (const Written& cell : written_) {
        if (cell.index >= row.size()) continue;
        const std::size_t now = CommaBytes(row[cell.index]);
        if (cell.widest > now) bytes += cell.widest - now;
    }
    return bytes;
}

}  // namespace service
