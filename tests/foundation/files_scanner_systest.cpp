// Totals of trees whose files have huge apparent sizes (sparse files on a tmpfs, root only): every
// way of scanning saturates at the largest value instead of wrapping.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "foundation/files_scanner.h"
#include "foundation/saturating.h"
#include "temp_tree.h"
#include "tmpfs_mount.h"

namespace {

// Names the test's own files' owner "alice".
class Alice : public ownerfilter::AccountSource {
  public:
    // Names only the effective user, which owns every file the test creates; any other id has no
    // account.
    bool UserName(uid_t uid, std::string& name) override {
        if (uid != ::geteuid()) return false;
        name = "alice";
        return true;
    }
    // Reporting no groups leaves "alice" to match the account name alone.
    bool GroupUsers(const std::string&, std::vector<std::string>&) override { return false; }
};

TEST(FilesScannerSaturation, HugeSparseFilesSaturateEveryTotal) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    TempTree tree;
    const TmpfsMount mnt(tree.Path("mnt"));
    ASSERT_TRUE(mnt.ok());
    ::mkdir((mnt.path() + "/a").c_str(), 0755);
    ::mkdir((mnt.path() + "/a/b").c_str(), 0755);
    ::mkdir((mnt.path() + "/c").c_str(), 0755);
    // kS1 is INT64_MAX; adding kS2 and the 3 MiB file takes the total past the saturation limit.
    constexpr std::uint64_t kS1 = 9223372036854775807u, kS2 = 9223372036851630081u;
    ASSERT_TRUE(mnt.Sparse("a/s1", kS1));
    ASSERT_TRUE(mnt.Sparse("a/b/s2", kS2));
    ASSERT_TRUE(mnt.Sparse("c/small", 3u << 20));  // with it, a wrapping total is exactly 0

    struct Case {
        const char* name;
        unsigned workers;
        // owner_only turns on the owner filter for "alice", owner_totals keeps per-owner sizes,
        // and events keeps the file list, which walks on the caller's thread.
        bool owner_only, owner_totals, events;
    } cases[] = {
        {"one walker", 1, false, false, false},
        {"four walkers", 4, false, false, false},
        {"owner filter", 4, true, false, false},
        {"owner totals", 4, false, true, false},
        {"walk in listing order", 1, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFilesScanner scan;
        SetUpFolderTotal(scan, mnt.path(), c.owner_only, "alice");
        scan.SetAccountSource(std::make_shared<Alice>());
        scan.SetWorkerCount(c.workers);
        scan.SetOwnerTotals(c.owner_totals);
        scan.SetUpdateList(c.events);
        // Two levels make a, a/b and c branches.
        scan.SetBranchLevels(2);
        ASSERT_TRUE(scan.Execute());
        // Every way of scanning must end at kSaturatedBytes rather than a wrapped value.
        EXPECT_EQ(scan.FilesSize(), tarvix::kSaturatedBytes);
        const auto& branches = scan.BranchSizes();
        ASSERT_EQ(branches.count("a"), 1u);
        EXPECT_EQ(branches.at("a"), tarvix::kSaturatedBytes - 3145727);  // below the limit: exact
        EXPECT_EQ(branches.at("a/b"), kS2);
        EXPECT_EQ(branches.at("c"), 3u << 20);
        if (c.owner_totals) {
            ASSERT_EQ(scan.OwnerSizes().count(::geteuid()), 1u);
            // The per-owner total for the test's own user saturates the same way.
            EXPECT_EQ(scan.OwnerSizes().at(::geteuid()), tarvix::kSaturatedBytes);
        }
        // Converted with unit 1, the saturated total shows as INT64_MAX.
        EXPECT_EQ(SizeInUnit(scan.FilesSize(), 1), INT64_MAX);
    }
}

}  // namespace
