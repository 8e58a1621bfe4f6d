// The record of kept write restrictions: any name comes back as it went in, a damaged file is
// refused whole (each rule by a case that only it refuses), and what a pass takes adds up per
// file.
#include "foundation/kept_restrictions.h"

#include <gtest/gtest.h>

#include "foundation/restriction_record.h"
#include "test_dir.h"

namespace writeright {
namespace {

using posixacl::Tag;

// Builds a taken path on one fixed device, so the cases here tell paths apart only by name, inode
// and entries.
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
    // The folder name holds a space, a percent sign, a tab and bytes above 0x7F, all of which must
    // survive the record's escaping unchanged.
    const std::string bobFolder = "/srv/q dir/%41\t\x82\xa0";
    // The path holds a newline, which a line-based record must escape so that it cannot split the
    // line.
    TakenPath odd = Path("/srv/q dir/new\nline %", 7,
                         {{false, Tag::UserObj, 1001}, {true, Tag::User, 1001}, {false, Tag::Mask, 0}});
    odd.fsid = 0xfedcba9876543210ull;
    odd.has_btime = true;
    // A negative second and the largest nanosecond below a full second test both ends of the
    // birth-time fields.
    odd.btime_sec = -5;
    odd.btime_nsec = 999999999;
    odd.handle = "1:00ff%20";
    // The group id is the largest that fits in 32 bits; the damaged-file test refuses one more
    // than this.
    const TakenPath wide = Path("/srv/q dir/\xff\x7f", 8, {{false, Tag::Group, 4294967295u}});
    // The handle "-" is also how the record text marks an empty field, so it must still come back
    // as "-" and not as the empty handle that wide gets.
    const TakenPath dash = [] {
        TakenPath p = Path("/srv/a", 9, {{false, Tag::Other, 0}});
        p.handle = "-";
        return p;
    }();
    // This is filled inside the block below, so the final check can compare the record as written
    // with the record as read back.
    KeptRestrictions written;
    {
        // The block ends record's life before back locks with a zero wait.
        RestrictionRecord record(dir.Path().string());
        ASSERT_TRUE(record.Lock(std::chrono::milliseconds(0)).ok());
        ASSERT_TRUE(record.Load().ok());  // no file: nothing recorded
        EXPECT_TRUE(record.Kept().Empty());
        RestrictionRecord::Batch batch;
        batch.Taken("bob", bobFolder, odd);
        batch.Taken("bob", bobFolder, wide);
        batch.Taken("DOM ann", "/srv/a", dash);
        batch.Releasing("DOM ann", "/srv/a", true);
        // One append carries both restrictions, three taken paths and ann's release mark.
        ASSERT_TRUE(record.Append(batch, true).ok());
        written = record.Kept();
    }
    RestrictionRecord back(dir.Path().string());
    ASSERT_TRUE(back.Lock(std::chrono::milliseconds(0)).ok());
    ASSERT_TRUE(back.Load().ok());
    // Bob's two paths fall under one restriction because they share a name and a folder, so there
    // are two restrictions and not three.
    ASSERT_EQ(back.Kept().All().size(), 2u);
    const KeptRestriction* bob = back.Find("bob", bobFolder);
    ASSERT_TRUE(bob);
    EXPECT_FALSE(bob->releasing);
    ASSERT_EQ(bob->paths.size(), 2u);
    EXPECT_EQ(bob->paths[0].path, odd.path);
    EXPECT_EQ(bob->paths[0].entries, odd.entries);
    EXPECT_EQ(bob->paths[0].fsid, odd.fsid);
    EXPECT_TRUE(bob->paths[0].has_btime);
    EXPECT_EQ(bob->paths[0].btime_sec, -5);
    EXPECT_EQ(bob->paths[0].btime_nsec, 999999999u);
    EXPECT_EQ(bob->paths[0].handle, odd.handle);
    EXPECT_EQ(bob->paths[1].path, wide.path);
    EXPECT_EQ(bob->paths[1].entries, wide.entries);
    EXPECT_FALSE(bob->paths[1].has_btime);
    EXPECT_EQ(bob->paths[1].handle, "");
    const KeptRestriction* ann = back.Find("DOM ann", "/srv/a");
    ASSERT_TRUE(ann);
    EXPECT_TRUE(ann->releasing);
    EXPECT_EQ(ann->paths.at(0).handle, "-");
    // Find matches on name and folder together, so bob with ann's folder finds nothing.
    EXPECT_FALSE(back.Find("bob", "/srv/a"));
    // Writing both records back out to text and comparing them shows that nothing was lost or
    // reordered.
    EXPECT_EQ(RecordText(back.Kept()), RecordText(written));
}

// Each case breaks one rule of a file that reads (`good1`, `good2`), so that only that rule can
// refuse it.
TEST(KeptRestrictions, ADamagedFileIsRefusedWhole) {
    const std::string head1 = "tarvix kept write restrictions 1\n";
    const std::string good1 = head1 + "R bob /q 0\nP 1 2 au1001 /q\n";
    // The B line gives a count of what was written whole, and 0 means nothing was.
    const std::string head2 = "tarvix kept write restrictions 2\nB 0\n";
    // This appends a commit line "C count sum" to the given lines. By default the count is the
    // number of newlines, so take gives "C 2", and the sum folds each byte into a 64-bit value by
    // XOR and multiply, printed as 16 hex digits.
    auto batch = [](const std::string& lines, int count = -1, std::string sum = {}) {
        std::size_t n = 0;
        for (char c : lines) n += c == '\n';
        if (sum.empty()) {
            KeptRestrictions none;
            std::uint64_t h = 14695981039346656037ull;
            for (unsigned char c : lines) h = (h ^ c) * 1099511628211ull;
            char buf[17];
            std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
            sum = buf;
        }
        return lines + "C " + std::to_string(count < 0 ? n : static_cast<std::size_t>(count)) +
               " " + sum + "\n";
    };
    const std::string take = "U bob /q\nT 1 2 0 - - au1001 /q\n";
    // The second batch's "R 1" marks bob's /q restriction as releasing, which the last check below
    // reads back.
    const std::string good2 = head2 + batch(take) + batch("U bob /q\nR 1\n");
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"another file", "\"user_name\",\"dir_name\"\r\n"},
        {"another version", "tarvix kept write restrictions 3\n"},
        // The first version.
        {"1: no line end at the end", good1.substr(0, good1.size() - 1)},
        {"1: a path before any restriction", head1 + "P 1 2 au1001 /q\n"},
        {"1: an unknown line", good1 + "X y\n"},
        {"1: a bad entry", head1 + "R bob /q 0\nP 1 2 xu1001 /q\n"},
        {"1: no entries", head1 + "R bob /q 0\nP 1 2  /q\n"},
        {"1: an id past 32 bits", head1 + "R bob /q 0\nP 1 2 au4294967296 /q\n"},
        {"1: a bad escape", head1 + "R bob /q%4 0\n"},
        {"1: a bad flag", head1 + "R bob /q 2\n"},
        {"1: a space too many", head1 + "R bob /q  0\n"},
        {"1: a device that is no number", head1 + "R bob /q 0\nP -1 2 au1 /q\n"},
        {"1: a restriction named twice", good1 + "R bob /q 1\n"},
        // The journal: what is committed must read whole.
        {"2: a line lost from a committed batch", head2 + "U bob /q\nC 2 " + batch(take).substr(batch(take).size() - 17)},
        {"2: a changed byte", head2 + batch(take).replace(batch(take).find("1001"), 4, "1002") + batch("U bob /q\nR 1\n")},
        {"2: a bad commit line", head2 + take + "C 2 xyz\n" + batch("U bob /q\nR 1\n")},
        {"2: an unknown line", head2 + batch("U bob /q\nX 1\n")},
        {"2: a change before its restriction", head2 + batch("T 1 2 0 - - au1001 /q\n")},
        {"2: a bad entry", head2 + batch("U bob /q\nT 1 2 0 - - qu1001 /q\n")},
        {"2: a bad birth time", head2 + batch("U bob /q\nT 1 2 0 5.1000000000 - au1001 /q\n")},
        {"2: a bad escape", head2 + batch("U bob /q%4\nR 0\n")},
        {"2: a field too many", head2 + batch("U bob /q\nE x\n")},
        {"2: no count of what was written whole", "tarvix kept write restrictions 2\n" + batch(take)},
        {"2: cut inside what was written whole",
         "tarvix kept write restrictions 2\nB " + std::to_string(batch(take).size()) + "\n" +
             batch(take).substr(0, 12)},
        {"2: what was written whole lost its commit line",
         "tarvix kept write restrictions 2\nB " + std::to_string(take.size()) + "\n" + take},
    };
    // All cases share one directory, and each one overwrites the file before loading it.
    TestDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestDir::Write(dir.File(kKeptRestrictionsFile), c.text);
        RestrictionRecord record(dir.Path().string());
        ASSERT_TRUE(record.Lock(std::chrono::milliseconds(0)).ok());
        // The load must fail with a reason and leave nothing half read.
        const Status s = record.Load();
        EXPECT_FALSE(s.ok());
        EXPECT_FALSE(s.why().empty());
        EXPECT_TRUE(record.Kept().Empty());  // nothing half read
        EXPECT_FALSE(record.Usable());
        RestrictionRecord::Batch more;
        more.Ended("bob", "/q");
        // Once a load has failed, the record refuses any append, so the damaged file stays exactly
        // as it was.
        EXPECT_EQ(record.Append(more, true).code(), Status::Code::NotRecorded);
        EXPECT_EQ(TestDir::Read(dir.File(kKeptRestrictionsFile)), c.text);  // kept as it stands
    }
    // The good texts and the bare headers must read, which shows that each case above is refused
    // only for the rule it breaks.
    for (const std::string& good : {good1, good2, head1, head2}) {
        KeptRestrictions kept;
        std::string reason;
        EXPECT_TRUE(ReadRecordText(good, kept, &reason)) << good << reason;
    }
    KeptRestrictions kept;
    // A null reason pointer is accepted.
    ASSERT_TRUE(ReadRecordText(good2, kept, nullptr));
    ASSERT_TRUE(kept.Find("bob", "/q"));
    EXPECT_TRUE(kept.Find("bob", "/q")->releasing);
}

TEST(KeptRestrictions, WhatPassesTakeAddsUpPerFile) {
    KeptRestriction r;
    Merge(r, Path("/q", 5, {{false, Tag::User, 1}}));
    // The same inode adds only the new entry, since the first entry is already there, leaving two
    // entries and not three.
    Merge(r, Path("/q", 5, {{false, Tag::User, 1}, {true, Tag::User, 1}}));
    // A pass that took no entries leaves no path behind.
    Merge(r, Path("/q/f", 6, {}));  // nothing taken: nothing kept
    ASSERT_EQ(r.paths.size(), 1u);
    EXPECT_EQ(r.paths[0].entries.size(), 2u);
    // Another file under the same name: what the old one lost is no longer to be given back there.
    Merge(r, Path("/q", 9, {{false, Tag::UserObj, 1}}));
    ASSERT_EQ(r.paths.size(), 1u);
    // Only the new inode and its single entry remain, and the old file's two entries are dropped.
    EXPECT_EQ(r.paths[0].ino, 9u);
    EXPECT_EQ(r.paths[0].entries.size(), 1u);
}

}  // namespace
}  // namespace writeright
