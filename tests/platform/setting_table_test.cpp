/*
 * Checks the setting table kSettings against the README's configuration reference, and checks
 * ParseNumberSetting against each setting's number rule. ReadmeReference reads the reference
 * section into rows keyed by the name in backticks. The first test walks every table entry and
 * matches its default and, for bounded whole numbers, its range. It erases each matched row, so
 * any rows left over are reported as README-only.
 */
#include "platform/setting_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace platform {
namespace {

// The default and range cells as written in the README, trimmed of spaces.
struct ReadmeRow {
    std::string default_text, range;
};

// The rows of the README's configuration reference by name: "| `Name` | default | range | ... |".
std::map<std::string, ReadmeRow> ReadmeReference() {
    // A missing README yields an empty text, then no section and an empty map, which the test's
    // ASSERT_FALSE turns into a failure.
    std::ifstream in(TEST_SOURCE_DIR "/../../README.md");
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    const std::size_t start = text.find("### Configuration reference");
    std::map<std::string, ReadmeRow> rows;
    if (start == std::string::npos) return rows;
    // When no later "## " heading follows, find gives npos and substr clamps the length, so the
    // section runs to the end of the text.
    std::istringstream lines(text.substr(start, text.find("\n## ", start) - start));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("| `", 0) != 0) continue;
        std::vector<std::string> cells;
        // Dropping the leading '|' makes the first cell the name; getline then splits on each
        // remaining '|'.
        std::istringstream parts(line.substr(1));
        for (std::string cell; std::getline(parts, cell, '|');) {
            const std::size_t b = cell.find_first_not_of(' ');
            const std::size_t e = cell.find_last_not_of(' ');
            // A cell of only spaces becomes "" instead of substr with npos bounds.
            cells.push_back(b == std::string::npos ? "" : cell.substr(b, e - b + 1));
        }
        if (cells.size() < 3) continue;
        // Strips the first and last character, the backticks: "`Port`" becomes "Port".
        rows[cells[0].substr(1, cells[0].size() - 2)] = {cells[1], cells[2]};
    }
    return rows;
}

TEST(SettingTable, TheReadmeReferenceListsEverySettingWithItsDefaultAndRange) {
    auto readme = ReadmeReference();
    ASSERT_FALSE(readme.empty());
    for (const Setting* s : kSettings) {
        const std::string name(s->name);
        SCOPED_TRACE(name);
        const auto row = readme.find(name);
        ASSERT_NE(row, readme.end()) << "not in the README";
        // Numeric types compare their decimal default and the others their text default.
        const std::string def =
            s->type == SettingType::kWholeNumber || s->type == SettingType::kPort
                ? std::to_string(s->default_number)
                : std::string(s->default_text);
        if (!def.empty()) {
            // The README cell may begin with the bare value or the value in backticks, so a
            // default of 32 matches "32" or "`32`".
            EXPECT_EQ(row->second.default_text.rfind(def, 0) == 0 ||
                          row->second.default_text.rfind("`" + def + "`", 0) == 0,
                      true)
                << row->second.default_text;
        }
        // Only whole numbers with a finite upper bound are checked; low 1 and high 100000 would
        // need a range cell starting "1 to 100000".
        if (s->type == SettingType::kWholeNumber && s->high != LLONG_MAX) {
            EXPECT_EQ(row->second.range.rfind(
                          std::to_string(s->low) + " to " + std::to_string(s->high), 0),
                      0u)
                << row->second.range;
        }
        // Erasing the matched row leaves, after the loop, only the rows the table lacks.
        readme.erase(row);
    }
    for (const auto& [name, row] : readme) ADD_FAILURE() << name << " is in the README only";
}

// The rules of today: the protocol's numbers trim spaces and take no '+'; CommandTimeout trims
// tabs too and takes one.
TEST(SettingTable, NumbersParseByTheirSettingsRule) {
    struct Case {
        const Setting& setting;
        const char* text;
        long long want;  // -1: rejected
    } cases[] = {
        {conf::kMaxClients, "32", 32},
        {conf::kMaxClients, " 7 ", 7},
        {conf::kMaxClients, "0", -1},
        {conf::kMaxClients, "100001", -1},
        {conf::kMaxClients, "+5", -1},
        {conf::kMaxClients, "\t5", -1},
        {conf::kMaxClients, "", -1},
        {conf::kMaxClients, "5x", -1},
        {conf::kMaxWriteBytes, "17179869184", 17179869184LL},
        {conf::kCommandTimeout, "0", 0},
        {conf::kCommandTimeout, "\t+60 ", 60},
        {conf::kCommandTimeout, "-5", -1},
        {conf::kCommandTimeout, "+-5", -1},
        {conf::kCommandTimeout, "99999999999999999999", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.setting.name) + " '" + c.text + "'");
        // value_or(-1) turns a rejection into -1, the want value of the rejected cases.
        EXPECT_EQ(ParseNumberSetting(c.setting, c.text).value_or(-1), c.want);
    }
}

}  // namespace
}  // namespace platform
