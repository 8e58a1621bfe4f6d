// The file of kept write restrictions: any name comes back as it went in, a damaged file is
// refused whole, and what a pass takes adds up per file.
#include "foundation/kept_restrictions.h"

#include <gtest/gtest.h>

#include "test_dir.h"

namespace writeright {
namespace {

using posixacl::Tag;

TakenPath Path(std::string path, std::uint64_t ino, std::vector<TakenEntry> entries) {
    TakenPath p;
    p.path = std::move(path);
    p.dev = 2049;
    p.ino = ino;
    p.entries = std::move(entries);
    return p;
}

TEST(KeptRestrictions, AnyNameComesBackAsItWentIn) {
    TestDir dir;
    const std::string file = dir.File("restrictions.dat");
    KeptRestrictions kept;
    EXPECT_EQ(kept.LoadFrom(file, nullptr), KeptRestrictions::Load::Missing);
    KeptRestriction& r = kept.Get("bob", "/srv/q dir/%41\t\x82\xa0");
    Merge(r, Path("/srv/q dir/new\nline %", 7, {{false, Tag::UserObj, 1001}, {true, Tag::User, 1001}}));
    Merge(r, Path("/srv/q dir/\xff\x7f", 8, {{false, Tag::Group, 4294967295u}}));
    kept.Get("DOM ann", "/srv/a").releasing = true;
    TakenPath identified = Path("/srv/a", 9, {{false, Tag::Other, 0}});
    identified.fsid = 0xFFFFFFFFFFFFFFFFull;
    identified.has_btime = true;
    identified.btime_sec = 1700000000;
    identified.btime_nsec = 999999999;
    identified.handle = "00000001ab00";
    Merge(kept.Get("DOM ann", "/srv/a"), identified);
    kept.SaveTo(file);

    KeptRestrictions back;
    ASSERT_EQ(back.LoadFrom(file, nullptr), KeptRestrictions::Load::Loaded);
    ASSERT_EQ(back.All().size(), 2u);
    const KeptRestriction* bob = back.Find("bob", "/srv/q dir/%41\t\x82\xa0");
    ASSERT_TRUE(bob);
    EXPECT_FALSE(bob->releasing);
    ASSERT_EQ(bob->paths.size(), 2u);
    EXPECT_EQ(bob->paths[0].path, "/srv/q dir/new\nline %");
    EXPECT_EQ(bob->paths[0].entries, r.paths[0].entries);
    EXPECT_EQ(bob->paths[1].path, "/srv/q dir/\xff\x7f");
    EXPECT_EQ(bob->paths[1].entries[0].id, 4294967295u);
    EXPECT_TRUE(back.Find("DOM ann", "/srv/a")->releasing);
    const TakenPath& a = back.Find("DOM ann", "/srv/a")->paths.at(0);
    EXPECT_EQ(a.fsid, identified.fsid);
    EXPECT_TRUE(a.has_btime);
    EXPECT_EQ(a.btime_sec, 1700000000);
    EXPECT_EQ(a.btime_nsec, 999999999u);
    EXPECT_EQ(a.handle, identified.handle);
    EXPECT_FALSE(bob->paths[0].has_btime);
    EXPECT_FALSE(back.Find("bob", "/srv/a"));
    EXPECT_EQ(back.Text(), kept.Text());
}

TEST(KeptRestrictions, ADamagedFileIsRefusedWhole) {
    const std::string head = "tarvix kept write restrictions 1\n";
    const std::string good = head + "R bob /q 0\nP 1 2 au1001 /q\n";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"another file", "\"user_name\",\"dir_name\"\r\n"},
        {"cut short", good.substr(0, good.size() - 3)},
        {"a path before any restriction", head + "P 1 2 au1001 /q\n"},
        {"an unknown line", good + "X y\n"},
        {"a bad entry", head + "R bob /q 0\nP 1 2 xu1001 /q\n"},
        {"no entries", head + "R bob /q 0\nP 1 2  /q\n"},
        {"an id past 32 bits", head + "R bob /q 0\nP 1 2 au4294967296 /q\n"},
        {"a bad escape", head + "R bob /q%4 0\n"},
        {"a bad flag", head + "R bob /q 2\n"},
        {"a space too many", head + "R bob /q  0\n"},
        {"a device that is no number", head + "R bob /q 0\nP -1 2 au1 /q\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KeptRestrictions kept;
        kept.Get("old", "/kept");
        std::string reason;
        EXPECT_FALSE(kept.FromText(c.text, &reason));
        EXPECT_FALSE(reason.empty());
        EXPECT_TRUE(kept.Find("old", "/kept"));  // nothing half read
    }
    KeptRestrictions kept;
    EXPECT_TRUE(kept.FromText(good, nullptr));
    EXPECT_TRUE(kept.FromText(head, nullptr));
    EXPECT_TRUE(kept.Empty());
}

TEST(KeptRestrictions, WhatPassesTakeAddsUpPerFile) {
    KeptRestriction r;
    Merge(r, Path("/q", 5, {{false, Tag::User, 1}}));
    Merge(r, Path("/q", 5, {{false, Tag::User, 1}, {true, Tag::User, 1}}));
    Merge(r, Path("/q/f", 6, {}));  // nothing taken: nothing kept
    ASSERT_EQ(r.paths.size(), 1u);
    EXPECT_EQ(r.paths[0].entries.size(), 2u);
    // Another file under the same name: what the old one lost is no longer to be given back there.
    Merge(r, Path("/q", 9, {{false, Tag::UserObj, 1}}));
    ASSERT_EQ(r.paths.size(), 1u);
    EXPECT_EQ(r.paths[0].ino, 9u);
    EXPECT_EQ(r.paths[0].entries.size(), 1u);
}

}  // namespace
}  // namespace writeright
