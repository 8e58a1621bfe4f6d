// The version files: now.txt beside the updater (what is installed) and latest.txt on the update
// site (what is published). Both are plain settings tables (separator ",", cells in double
// quotes, not enciphered) whose last row counts, with the fields
//   Tarvix, TarvoService   version texts of the console and of the service
//   size1, size2           file sizes in bytes of the console and of the service
//   Infomation             a text shown when an update is available
//   sha256_1, sha256_2     optional: SHA-256 of the console and of the service, in hex
#pragma once

#include <string>
#include <string_view>

#include "foundation/mlb2.h"

namespace updater {

enum class Program { Console, Service };

struct ProgramInfo {
    const char* name;     // file name in the installation folder, and the version field
    const char* urlPath;  // under the update site
    const char* sizeField;
    const char* shaField;
};
const ProgramInfo& Info(Program program);

inline constexpr const char* kLatestPath = "/Tarvix/latest.txt";

// An empty table of the version files' format.
tarvix::TMlb2 NewVersionTable();
// Loads `path`; a missing or unreadable file gives a table without fields and rows.
tarvix::TMlb2 LoadVersionTable(const std::string& path);

// A cell of the table's last row ("" when the field or the row is missing).
std::string LastRowValue(const tarvix::TMlb2& table, std::string_view field);

// A published table the updater can act on: both version fields, and a last row where neither
// is empty. An error page served in place of latest.txt is not one.
bool IsVersionTable(const tarvix::TMlb2& table);

// Version texts compare as byte strings: byte by byte as unsigned values, a prefix being the
// smaller. So "3.6" > "3.51" and "3.100" < "3.99".
bool VersionLess(std::string_view a, std::string_view b);

struct Offer {
    bool upToDate = false;
    bool console = false;  // the published console differs from the installed one
    bool service = false;
};
// Up to date when neither published version is greater than the installed one; otherwise each
// program whose version merely differs (in either direction) is offered.
Offer CompareVersions(const tarvix::TMlb2& now, const tarvix::TMlb2& latest);

// "Tarvix 3.60 (123456 Byte) Update." (CP932 bytes, as the table holds them).
std::string OfferCaption(Program program, const tarvix::TMlb2& latest);

// The expected size from the size cell, when that cell is a decimal number; -1 otherwise.
long long PublishedSize(const tarvix::TMlb2& latest, Program program);
// The published SHA-256 in lower-case hex, "" when the column or the cell is missing.
std::string PublishedSha256(const tarvix::TMlb2& latest, Program program);

// The now.txt to write after an update: one row where the fields of the programs actually
// replaced (version, size, checksum) come from `latest` and those of the others stay as they
// were in `now`; fields that belong to neither program follow `latest`.
tarvix::TMlb2 ComposeNowTable(const tarvix::TMlb2& now, const tarvix::TMlb2& latest,
                              bool consoleReplaced, bool serviceReplaced);

}  // namespace updater
