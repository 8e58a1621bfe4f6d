// Mardle's local report and import of folders whose files' apparent sizes pass 2^63 bytes (sparse
// files on a tmpfs, root only): sizes and percentages stop at the largest value.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "foundation/settings_tables.h"
#include "foundation/sjis.h"
#include "installation.h"
#include "run_captured.h"
#include "tmpfs_mount.h"

namespace {

TEST(SparseReport, SizesAbove2To63BytesAreTheLargestValue) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    Installation inst;
    // Mardle runs from its own copy in bin, with work as its working directory, so report.csv and
    // in.csv are resolved there.
    const std::string bin = inst.dir().File("bin"), work = inst.dir().File("work");
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(work);
    std::filesystem::copy_file(MARDLE, bin + "/Mardle");
    const TmpfsMount mnt(inst.dir().File("mnt"));
    ASSERT_TRUE(mnt.ok());
    // "two": 2^64 - 2 bytes, which a signed 64-bit size took as -2; "three": past 2^64 bytes.
    const std::string two = mnt.path() + "/two", three = mnt.path() + "/three";
    std::filesystem::create_directories(two);
    std::filesystem::create_directories(three);
    // Each file gets an apparent size of 2^63 - 1 bytes, the most a signed 64-bit size holds, so
    // any sum of two or more files exceeds it.
    for (const char* f : {"two/a", "two/b", "three/a", "three/b", "three/c"})
        ASSERT_TRUE(mnt.Sparse(f, 9223372036854775807u)) << f;

    const std::string largest = "9223372036854775807";
    // Each row is one quota entry, followed by the four cells its report line must show after the
    // path: three quoted sizes in the unit, then the percentage.
    struct Row {
        std::string dir;
        // With tani 0 the unit is GByte, yet the size still shows as 9223372036854775807GByte, and
        // against a maximum of 5 the percentage is 100.00.
        const char *max, *tani, *cells;
    } rows[] = {
        {two, "100", "3", "\"9223372036854775807Byte\",\"100Byte\",\"1Byte\",\"100.00\""},
        {three, "5", "0", "\"9223372036854775807GByte\",\"5GByte\",\"1GByte\",\"100.00\""},
        {three, "9223372036854775807", "3",
         "\"9223372036854775807Byte\",\"9223372036854775807Byte\",\"1Byte\",\"100.00\""},
    };
    tarvix::TMlb2 quota;
    tarvix::SetFixedColumns(quota, tarvix::SettingsTable::User);
    for (const Row& r : rows) {
        quota.AppendRow();
        const std::string cells[] = {"root", "alias", r.dir, r.max, "1", "0", r.tani,
                                     "",     "0",     "0",   "0",   "0", "1"};
        // Fields are numbered from 1, so cells[0] goes to field 1. The fifth value, 1, comes back
        // in the report as the third size cell.
        for (int i = 0; i < 13; ++i) quota.SetField(i + 1, cells[i]);
    }
    inst.Save("quota.csv", quota);
    // The service stays up from here until StopForeground at the end, across both Mardle runs.
    inst.StartForeground();

    // With two arguments and no server name, Mardle runs in local mode.
    Outcome o = RunCaptured(bin + "/Mardle", {"-r", "report.csv"}, work, true);
    ASSERT_EQ(o.exit, 0) << o.out;
    const std::string report = TestDir::Read(work + "/report.csv");
    // at moves past each match, so the rows must appear in the report in the order of rows. The
    // two rows for three are told apart by their cells.
    std::size_t at = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.dir + " " + r.tani);
        // The match includes the closing CRLF, so no further cell may follow the percentage.
        const std::string line = "\"root\",\"alias\",\"" + r.dir + "\"," + r.cells + "\r\n";
        const std::size_t found = report.find(line, at);
        ASSERT_NE(found, std::string::npos) << report;
        at = found + line.size();
    }

    // An import in local mode measures the folder: the cell holds the largest value.
    TestDir::Write(work + "/in.csv",
                   "\"User_Name\",\"User_Alias\",\"Dir_Name\",\"Dir_Max\",\"Dir_Keikoku\",\"Tani\","
                   "\"Mail_Address\",\"Flg_Security\",\"Flg_User\",\"Msg_No\"\r\n"
                   "\"root\",\"\",\"" + two + "\",\"10\",\"5\",\"3\",\"\",\"0\",\"0\",\"1\"\r\n");
    o = RunCaptured(bin + "/Mardle", {"-i", "in.csv"}, work, true);
    ASSERT_EQ(o.exit, 0) << o.out;
    tarvix::TMlb2 users;
    tarvix::SetFixedColumns(users, tarvix::SettingsTable::User);
    ASSERT_TRUE(inst.Load("quota.csv", users));
    // A single row shows that the import replaced the three entries saved earlier instead of
    // adding to them.
    ASSERT_EQ(users.RowCount(), 1);
    EXPECT_EQ(users.GetCell(6, 1), largest);
    inst.StopForeground();
}

}  // namespace
