/*
 * Reads and compares the version files (now.txt and latest.txt), builds the offer captions, reads
 * published sizes and checksums, and composes the now.txt written after a swap. Every lookup goes
 * through LastRowValue, so only the last row of either table counts, and a missing field or row
 * reads as an empty text. An empty text sorts below every non-empty version in VersionLess.
 */
#include "updater/version_table.h"

#include <algorithm>

#include "foundation/sjis.h"
#include "foundation/whole_number.h"

namespace updater {

// Any value other than Console yields the service's record; both records are built once and then
// live for the rest of the run.
const ProgramInfo& Info(Program program) {
    static const ProgramInfo console{"Tarvix", "/Tarvix/Tarvix.exe", "size1", "sha256_1"};
    static const ProgramInfo service{"TarvoService", "/Tarvix/TarvoService.exe", "size2",
                                     "sha256_2"};
    return program == Program::Console ? console : service;
}

tarvix::TMlb2 NewVersionTable() {
    tarvix::TMlb2 table;
    table.Separator = ',';
    table.QuoteChar = '"';
    table.Encrypted = false;
    return table;
}

tarvix::TMlb2 LoadVersionTable(const std::string& path) {
    tarvix::TMlb2 table = NewVersionTable();
    table.LoadFromFile(path);
    return table;
}

std::string LastRowValue(const tarvix::TMlb2& table, std::string_view field) {
    const int column = table.FieldNumber(field);
    // FieldNumber gives 0 for a field the table lacks, so columns count from 1; the last row's
    // index is RowCount().
    if (column == 0 || table.IsEmpty()) return {};
    return table.GetCell(column, table.RowCount());
}

bool IsVersionTable(const tarvix::TMlb2& table) {
    return table.FieldNumber(Info(Program::Console).name) != 0 &&
           table.FieldNumber(Info(Program::Service).name) != 0 &&
           !LastRowValue(table, Info(Program::Console).name).empty() &&
           !LastRowValue(table, Info(Program::Service).name).empty();
}

bool VersionLess(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

Offer CompareVersions(const tarvix::TMlb2& now, const tarvix::TMlb2& latest) {
    Offer offer;
    bool anyNewer = false;
    for (Program p : {Program::Console, Program::Service}) {
        const std::string installed = LastRowValue(now, Info(p).name);
        const std::string published = LastRowValue(latest, Info(p).name);
        // Example: an installed console "3.6" against a published "3.51" differs but is not newer,
        // so on its own it gives upToDate and no offers. If the service also goes from "1.0" to
        // "1.1", both programs are offered, the console as a downgrade. An empty installed version
        // is below any published one.
        anyNewer = anyNewer || VersionLess(installed, published);
        (p == Program::Console ? offer.console : offer.service) = installed != published;
    }
    offer.upToDate = !anyNewer;
    if (offer.upToDate) offer.console = offer.service = false;
    return offer;
}

std::string OfferCaption(Program program, const tarvix::TMlb2& latest) {
    const ProgramInfo& info = Info(program);
    return std::string(info.name) + " " + LastRowValue(latest, info.name) + " (" +
           LastRowValue(latest, info.sizeField) + " Byte) Update.";
}

// Spaces are allowed as blanks, and the value must be at least 0 with at most 18 digits, which
// always fits a long long; any cell the parser refuses gives -1.
long long PublishedSize(const tarvix::TMlb2& latest, Program program) {
    return tarvix::ParseWholeNumber(LastRowValue(latest, Info(program).sizeField),
                                    {.blanks = tarvix::WholeNumberPolicy::Blanks::Spaces,
                                     .low = 0,
                                     .max_digits = 18})
        .value_or(-1);
}

std::string PublishedSha256(const tarvix::TMlb2& latest, Program program) {
    return sjis::LowerAscii(tarvix::TrimSpaces(LastRowValue(latest, Info(program).shaField)));
}

tarvix::TMlb2 ComposeNowTable(const tarvix::TMlb2& now, const tarvix::TMlb2& latest,
                              bool consoleReplaced, bool serviceReplaced) {
    tarvix::TMlb2 out = NewVersionTable();
    for (const std::string& name : now.FieldNames()) out.AddField(name);
    for (const std::string& name : latest.FieldNames()) out.AddField(name);
    out.AppendRow();

    auto belongsTo = [](Program p, std::string_view field) {
        const ProgramInfo& info = Info(p);
        return sjis::EqualsIgnoreCase(field, info.name) ||
               sjis::EqualsIgnoreCase(field, info.sizeField) ||
               sjis::EqualsIgnoreCase(field, info.shaField);
    };
    // Fields match a program case-insensitively. A program's fields take latest's values only when
    // that program was replaced; if latest lacks such a field, its cell becomes empty. Any other
    // field takes latest's value when latest has that field and keeps now's value otherwise.
    for (const std::string& field : out.FieldNames()) {
        bool fromLatest;
        if (belongsTo(Program::Console, field))
            fromLatest = consoleReplaced;
        else if (belongsTo(Program::Service, field))
            fromLatest = serviceReplaced;
        else
            fromLatest = latest.FieldNumber(field) != 0;
        out.SetFieldByName(field, LastRowValue(fromLatest ? latest : now, field));
    }
    return out;
}

}  // namespace updater
