/*
 * Tests TFilesScanner, which walks the tree below a start folder and reports how many entries pass
 * its mask, attribute and owner filters. It also reports their byte total, the newest entry, and
 * optional per-branch and per-owner sizes. The Scanner helper applies the usual settings; each
 * test builds a tree with TempTree, runs Execute and compares the results with hand-counted
 * numbers. A scan walks on worker threads, or on the caller's thread once OnProcess is set or the
 * file list is kept, and many tests repeat across these ways and several worker counts. Tests that
 * exhaust descriptors, fail system calls or lower limits run inside InChild and report success by
 * returning 0.
 */
#include "foundation/files_scanner.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <thread>

#include "foundation/file_date.h"
#include "foundation/sjis.h"
#include "in_child.h"
#include "temp_tree.h"

namespace {

// Configured as every program configures its scanner.
struct Scanner : TFilesScanner {
    // Mask "*" with attributes 0 lets every entry through, so the whole tree is counted unless a
    // test narrows it with its own setters afterwards.
    explicit Scanner(const std::string& dir, unsigned workers = 0) {
        SetFileMask("*");
        SetAttributes(0);
        SetUpdateList(false);
        SetScanOptions(soSpecifiedDir);
        SetProcessMsg(false);
        SetScanDir(dir);
        SetWorkerCount(workers);
    }
    // Any OnProcess handler makes the scan walk on the caller's thread, in listing order.
    void WalkInOrder() {
        // The handler does nothing; only its presence matters, because it moves the walk onto the
        // caller's thread.
        SetOnProcess([](TFilesScan&, const std::string&, std::int64_t, std::uint64_t, const std::string&, double) {});
    }
};

// a.txt 100, b.bin 2000, hard.txt (a hard link to a.txt), sub/c.txt 300, sub/deep/d.txt 4000,
// a link to sub, a loop of two links, a link to the tree itself.
void MakeMixedTree(const TempTree& t) {
    // Expected totals for this tree are 11 entries and 6500 bytes. hard.txt counts its 100 bytes a
    // second time. The four symbolic links add entries but no bytes, and they are never followed,
    // so loop1, loop2 and self cannot make the walk recurse.
    t.File("a.txt", 100);
    t.File("b.bin", 2000);
    t.Link("a.txt", "hard.txt");
    t.Dir("sub");
    t.File("sub/c.txt", 300);
    t.Dir("sub/deep");
    t.File("sub/deep/d.txt", 4000);
    t.Symlink("sub", "link_to_sub");
    t.Symlink("loop2", "loop1");
    t.Symlink("loop1", "loop2");
    t.Symlink(".", "self");
}

TEST(FilesScanner, CountsEveryEntryBelowTheFolderAndSumsFileSizes) {
    TempTree t;
    MakeMixedTree(t);
    // Walk counts the same tree independently; asserting 11 and 6500 first pins the fixture before
    // the scanner is compared with it.
    const auto ref = t.Walk();
    ASSERT_EQ(ref.count, 11);
    ASSERT_EQ(ref.size, 6500u);
    for (unsigned workers : {1u, 3u, 8u}) {
        Scanner s(t.root(), workers);
        int changed = 0;
        // OnChanged must fire exactly once, at the end, with the same totals that FilesCount and
        // FilesSize report afterwards.
        s.SetOnChanged([&](TFilesScan&, std::int64_t c, std::uint64_t z, const std::string&, double) {
            ++changed;
            EXPECT_EQ(c, ref.count);
            EXPECT_EQ(z, ref.size);
        });
        EXPECT_TRUE(s.Execute());
        EXPECT_FALSE(s.Stopped());
        EXPECT_EQ(s.FilesCount(), ref.count) << workers;
        EXPECT_EQ(s.FilesSize(), ref.size) << workers;
        EXPECT_EQ(changed, 1);
    }
}

TEST(FilesScanner, SmallTreesAndStartPaths) {
    struct Case {
        const char* what;
        std::function<std::string(const TempTree&)> make;  // returns the folder to scan
        std::int64_t count;
        std::uint64_t size;
    } cases[] = {
        {"empty folder", [](const TempTree& t) { return t.root(); }, 0, 0},
        {"two files and a subfolder with one file",
         [](const TempTree& t) {
             t.File("x", 10);
             t.File("y", 20);
             t.Dir("s");
             t.File("s/z", 30);
             return t.root();
         },
         4, 60},
        {"file above 4 GiB",
         [](const TempTree& t) {
             // 5 GiB does not fit in 32 bits, so this case checks that sizes are summed in 64
             // bits.
             t.File("big", 5ull << 30);
             return t.root();
         },
         1, 5ull << 30},
        {"missing folder", [](const TempTree& t) { return t.Path("nothing-here"); }, 0, 0},
        {"a file as the folder",
         [](const TempTree& t) {
             t.File("f", 10);
             return t.Path("f");
         },
         0, 0},
        {"trailing slash",
         [](const TempTree& t) {
             t.File("x", 5);
             return t.root() + "/";
         },
         1, 5},
    };
    for (const auto& c : cases) {
        TempTree t;
        Scanner s(c.make(t));
        bool changed = false;
        s.SetOnChanged([&](TFilesScan&, std::int64_t, std::uint64_t, const std::string&, double) { changed = true; });
        // A missing start folder and a file given as the folder both count nothing, yet Execute
        // still returns true and OnChanged still fires. A trailing slash on the start path changes
        // nothing.
        EXPECT_TRUE(s.Execute()) << c.what;
        EXPECT_TRUE(changed) << c.what;
        EXPECT_EQ(s.FilesCount(), c.count) << c.what;
        EXPECT_EQ(s.FilesSize(), c.size) << c.what;
    }
}

TEST(FilesScanner, AttributesAndMasksFilterButNeverStopTheDescent) {
    TempTree t;
    MakeMixedTree(t);
    t.File(".hidden", 7);
    t.Dir(".hdir");
    t.File(".hdir/e.txt", 9);
    struct Case {
        const char* mask;
        TFileAttributes attrs;
        bool recursive;
        std::int64_t count;
        std::uint64_t size;
    } cases[] = {
        // Files and links carry the archive bit, folders do not.
        {"*", faArchive, true, 11, 6516},
        {"*", faDirectory, true, 3, 0},
        {"*", faHidden, true, 2, 7},
        {"*", faDirectory | faHidden, true, 1, 0},
        {"*", faSysFile, true, 0, 0},
        {"*.txt", 0, true, 5, 4509},
        {"*.TXT, *.bin ", 0, true, 6, 6509},
        {"?.txt", 0, true, 4, 4409},
        {"[ab]*", 0, true, 2, 2100},
        {"[!a-c]*", 0, true, 11, 4116},
        {"", 0, true, 0, 0},
        {"*", 0, false, 10, 2207},
    };
    // With .hidden (7), .hdir and .hdir/e.txt (9) added there are 14 entries. faDirectory|faHidden
    // gives 1 (.hdir only), so every requested bit must be set. "[!a-c]*" keeps 11 entries of 4116
    // bytes (hard.txt 100, d.txt 4000, .hidden 7, e.txt 9). "?.txt" still reaches sub/c.txt
    // although sub fails the mask. Non-recursive "*" sees the 10 top-level entries, 2207 bytes.
    for (const auto& c : cases) {
        Scanner s(t.root());
        s.SetFileMask(c.mask);
        s.SetAttributes(c.attrs);
        s.SetRecursive(c.recursive);
        // The return value is ignored; only the totals are checked here.
        s.Execute();
        EXPECT_EQ(s.FilesCount(), c.count) << "mask '" << c.mask << "' attrs " << int(c.attrs);
        EXPECT_EQ(s.FilesSize(), c.size) << "mask '" << c.mask << "' attrs " << int(c.attrs);
    }
}

TEST(FilesScanner, ReadOnlyAttributeFollowsTheOwnersWriteBit) {
    TempTree t;
    t.File("rw", 1);
    t.File("ro", 2);
    // 0444 clears the owner's write bit, which is what the scanner reports as faReadOnly.
    chmod(t.Path("ro").c_str(), 0444);
    Scanner s(t.root());
    // Both bits are required, so rw, which carries only the archive bit, is left out and just ro's
    // 2 bytes are counted.
    s.SetAttributes(faReadOnly | faArchive);
    s.Execute();
    EXPECT_EQ(s.FilesCount(), 1);
    EXPECT_EQ(s.FilesSize(), 2u);
}

TEST(FileMasks, MatchAsFileNameWildcards) {
    const std::string kanji = sjis::FromUtf8("漢字");
    struct Case {
        std::string mask;
        std::string name;  // as the file system holds it (UTF-8)
        bool match;
    } cases[] = {
        {"*", "anything", true},
        {"*.*", "noext", true},
        {"*.*", "a.b", true},
        {"a.*", "a", true},
        {"a.*", "ab", false},
        {"*.txt", "X.TXT", true},
        {"*.txt", "x.txt.bak", false},
        {"?", "ab", false},
        {"??", "漢字", true},
        {kanji + "*", "漢字.txt", true},
        {kanji + "*", "漢.txt", false},
        {"[a-c]x", "Bx", true},
        {"[!a-c]x", "dx", true},
        {"[!a-c]x", "ax", false},
        {"[x", "[x", true},
        {"*a*b", "xxaxxb", true},
        {"*a*b", "xxbxxa", false},
        {"?.txt", "\xff.txt", true},
    };
    for (const auto& c : cases) EXPECT_EQ(TMultiMask(c.mask).Matches(c.name), c.match) << c.mask << " / " << c.name;
}

TEST(FileMasks, SplitAtCommasAndTrimSpaces) {
    struct Case {
        const char* text;
        std::vector<std::string> masks;
    } cases[] = {
        {"*.txt, *.doc ", {"*.txt", "*.doc"}},
        {"*", {"*"}},
        {"", {}},
        {"a,", {"a"}},
        {"a,,b", {"a", "b"}},
        {" ,  , c d ", {"c d"}},
    };
    // Empty pieces from doubled or trailing commas are dropped and outer spaces are trimmed, while
    // a space inside a mask ("c d") is kept. Empty text gives no masks at all, which is why the ""
    // mask above counts nothing.
    for (const auto& c : cases) EXPECT_EQ(SplitFileMask(c.text), c.masks) << c.text;
}

// The newest entry: later wins, at two-second resolution; a tie goes to the entry a depth-first
// walk in name order meets first, whatever the schedule.
TEST(FilesScanner, NewestEntryIsDeterministic) {
    // t0 falls on an even second, so t0 and t0+1 share one two-second step while t0+2 starts the
    // next one.
    const std::time_t old = LocalTime(2001, 1, 1, 0, 0, 0);
    const std::time_t t0 = LocalTime(2020, 6, 1, 12, 0, 10);  // even second
    // The expected winners fix the walk order: a folder comes before its contents, and contents
    // come before later siblings. a comes before B, which comes before c.txt, so the name order is
    // not plain byte order, where 'B' sorts before 'a'.
    struct Case {
        const char* what;
        std::map<std::string, std::time_t> times;  // every other entry is `old`
        std::string newest;
    } cases[] = {
        {"one later file", {{"B/y", t0}}, "B/y"},
        {"same second pair: first in walk order", {{"c.txt", t0}, {"B/y", t0}}, "B/y"},
        {"two-second granularity ties", {{"a/x", t0 + 1}, {"c.txt", t0}}, "a/x"},
        {"later by two seconds wins", {{"a/x", t0}, {"c.txt", t0 + 2}}, "c.txt"},
        {"a folder counts too", {{"B", t0 + 4}, {"B/y", t0}}, "B"},
        {"folder before its contents", {{"B", t0}, {"B/y", t0}}, "B"},
        {"contents before later siblings", {{"a/x", t0}, {"B", t0}}, "a/x"},
        {"nothing after 1980", {}, ""},
    };
    for (const auto& c : cases) {
        TempTree t;
        t.Dir("a");
        t.File("a/x", 1);
        t.Dir("B");
        t.File("B/y", 2);
        t.File("c.txt", 3);
        // Entries named in the case get its time and all others get `old`. When the case names
        // none, every entry gets 0, before 1980, so no entry can be newest.
        for (const char* rel : {"a/x", "B/y", "c.txt", "a", "B"}) {
            auto it = c.times.find(rel);
            t.SetTime(rel, it == c.times.end() ? (c.times.empty() ? 0 : old) : it->second);
        }
        std::vector<std::string> seen;
        // Modes 0 to 3 are one worker, eight workers, the in-order walk for OnProcess, and the
        // file-list walk; each must pick the same winner.
        for (int mode = 0; mode < 4; ++mode) {
            Scanner s(t.root(), mode == 0 ? 1 : 8);
            s.SetFilesFlg(true);
            if (mode == 2) s.WalkInOrder();
            if (mode == 3) s.SetUpdateList(true);
            s.Execute();
            // FilesName holds the full path and stays empty when no entry qualifies.
            const std::string expect = c.newest.empty() ? "" : t.root() + "/" + c.newest;
            EXPECT_EQ(s.FilesName(), expect) << c.what << " mode " << mode;
            if (!c.newest.empty()) {
                std::uint32_t fd;
                // The expected time passes through a file date, which drops the odd second, so a
                // winner at t0+1 is compared as t0.
                ASSERT_TRUE(filedate::UnixToFileDate(c.times.at(c.newest), fd));
                EXPECT_DOUBLE_EQ(s.FilesTime(), filedate::FileDateToDateTime(fd)) << c.what;
            } else {
                // With no winner, FilesTime keeps the value FilesTimeStart gives.
                EXPECT_DOUBLE_EQ(s.FilesTime(), FilesTimeStart());
            }
        }
    }
}

TEST(FilesScanner, NewestEntryAmongManyTiesMatchesTheSingleThreadedWalk) {
    TempTree t;
    // Every file is at t0 or t0+1, so all 600 files tie, and the folders, set to t0-100, never
    // win.
    const std::time_t t0 = LocalTime(2022, 3, 4, 5, 6, 8);
    for (int d = 0; d < 30; ++d) {
        // Folder names such as d0_0, d0_7 and d0_14 and files created as F0, F7, F14, F1 and so on
        // keep creation order apart from name order. d0_0/F0 is therefore first only by name.
        const std::string dir = "d" + std::to_string(d % 7) + "_" + std::to_string(d);
        t.Dir(dir);
        for (int f = 0; f < 20; ++f) {
            const std::string rel = dir + "/F" + std::to_string((f * 7) % 20);
            t.File(rel, f);
            t.SetTime(rel, t0 + (f % 2));
        }
        t.SetTime(dir, t0 - 100);
    }
    Scanner one(t.root(), 1);
    one.SetFilesFlg(true);
    one.WalkInOrder();
    one.Execute();
    EXPECT_EQ(one.FilesName(), t.root() + "/d0_0/F0");
    // Repeated eight-worker runs give different schedules a chance to pick another of the tied
    // files; each must match the single-threaded answer.
    for (int round = 0; round < 5; ++round) {
        Scanner many(t.root(), 8);
        many.SetFilesFlg(true);
        many.Execute();
        EXPECT_EQ(many.FilesName(), one.FilesName());
        EXPECT_EQ(many.FilesCount(), one.FilesCount());
    }
}

TEST(FilesScanner, StopFromOnProcessReportsPartialTotals) {
    TempTree t;
    MakeMixedTree(t);
    Scanner s(t.root());
    std::vector<std::string> dirs;
    // OnProcess fires before each folder is opened, so stopping at the second event, sub, leaves
    // everything inside sub uncounted.
    s.SetOnProcess([&](TFilesScan& sender, const std::string& dir, std::int64_t, std::uint64_t, const std::string&,
                       double) {
        dirs.push_back(dir);
        if (dirs.size() == 2) sender.Stop();
    });
    std::int64_t reported = -1;
    s.SetOnChanged([&](TFilesScan&, std::int64_t c, std::uint64_t, const std::string&, double) { reported = c; });
    // A stopped scan returns false, yet OnChanged still fires with the partial count.
    EXPECT_FALSE(s.Execute());
    EXPECT_TRUE(s.Stopped());
    EXPECT_EQ(dirs, (std::vector<std::string>{t.root(), t.root() + "/sub"}));
    // In name order "sub" comes last of the top folder's eight entries, all counted by then.
    EXPECT_EQ(reported, 8);
    EXPECT_EQ(s.FilesCount(), 8);

    // The next run starts afresh.
    s.SetOnProcess(nullptr);
    // A new Execute clears the stop and the totals; 11 is the whole tree.
    EXPECT_TRUE(s.Execute());
    EXPECT_FALSE(s.Stopped());
    EXPECT_EQ(s.FilesCount(), 11);
}

// 20 folders of 20 one-byte files give 420 entries, the count the exception test's final scan
// expects.
void MakeWideTree(const TempTree& t) {
    for (int d = 0; d < 20; ++d) {
        t.Dir("d" + std::to_string(d));
        for (int f = 0; f < 20; ++f) t.File("d" + std::to_string(d) + "/f" + std::to_string(f), 1);
    }
}

// A scanner on worker threads whose walk waits at its first folder until the test lets it go.
struct HeldScanner : Scanner {
    // entered tells the test that a worker has reached its first folder; released lets that worker
    // go on.
    std::atomic<bool> entered{false}, released{false};
    explicit HeldScanner(const std::string& dir) : Scanner(dir, 4) {}
    // Blocking in this hook holds a worker at its first folder, so Stop or the exception always
    // arrives before the wide tree has been walked.
    void FolderReached() override {
        entered = true;
        while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

TEST(FilesScanner, StopFromTheEventLoopWhileThreadsWalk) {
    TempTree t;
    MakeWideTree(t);
    HeldScanner s(t.root());
    // With ProcessMsg on, Execute keeps calling the message pump while workers walk. The pump
    // waits until a worker is held, then stops the scan and releases the worker.
    s.SetProcessMsg(true);
    s.SetMessagePump([&] {
        if (!s.entered) return;
        s.Stop();
        s.released = true;
    });
    bool changed = false;
    s.SetOnChanged([&](TFilesScan&, std::int64_t, std::uint64_t, const std::string&, double) { changed = true; });
    EXPECT_FALSE(s.Execute());
    EXPECT_TRUE(s.Stopped());
    // OnChanged still fires after a stop, unlike after the exception in the next test.
    EXPECT_TRUE(changed);
    // Every thread ends before its next entry.
    EXPECT_LE(s.FilesCount(), 4);
}

TEST(FilesScanner, StopFromAnotherThreadWhileThreadsWalk) {
    TempTree t;
    MakeWideTree(t);
    HeldScanner s(t.root());
    // The other thread stops the scan only once a worker is held, so Stop lands in the middle of
    // the walk without any message pump.
    std::thread other([&] {
        while (!s.entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s.Stop();
        s.released = true;
    });
    EXPECT_FALSE(s.Execute());
    other.join();
    EXPECT_TRUE(s.Stopped());
    EXPECT_LE(s.FilesCount(), 4);
}

TEST(FilesScanner, EventLoopExceptionEndsTheScanWithoutOnChanged) {
    TempTree t;
    MakeWideTree(t);
    HeldScanner s(t.root());
    s.SetProcessMsg(true);
    s.SetMessagePump([&] {
        if (!s.entered) return;
        // released is set before throwing, so the held worker can finish while the exception
        // leaves Execute.
        s.released = true;
        throw std::runtime_error("handler failed");
    });
    bool changed = false;
    s.SetOnChanged([&](TFilesScan&, std::int64_t, std::uint64_t, const std::string&, double) { changed = true; });
    EXPECT_THROW(s.Execute(), std::runtime_error);
    EXPECT_FALSE(changed);
    // After the failure the same scanner object must scan the whole tree again: all 420 entries.
    s.SetMessagePump(nullptr);
    EXPECT_TRUE(s.Execute());
    EXPECT_EQ(s.FilesCount(), 420);
}

TEST(FilesScanner, StopFromAnotherThread) {
    TempTree t;
    MakeWideTree(t);
    Scanner s(t.root(), 2);
    std::atomic<bool> entered{false};
    // The scan waits in its first folder event until the other thread has asked it to stop.
    std::atomic<bool> stopAsked{false};
    // The handler blocks in the first folder event, before the start folder is opened, so the stop
    // comes with nothing counted; 0 is exact here, not a bound.
    s.SetOnProcess([&](TFilesScan&, const std::string&, std::int64_t, std::uint64_t, const std::string&, double) {
        entered = true;
        while (!stopAsked) std::this_thread::yield();
    });
    std::thread other([&] {
        while (!entered) std::this_thread::yield();
        // Stop is requested before stopAsked frees the handler, so the scan sees the stop as soon
        // as the handler returns.
        s.Stop();
        stopAsked = true;
    });
    EXPECT_FALSE(s.Execute());
    other.join();
    EXPECT_TRUE(s.Stopped());
    EXPECT_EQ(s.FilesCount(), 0);
}

TEST(FilesScanner, AFolderSwappedForALinkIsNotFollowed) {
    TempTree t;
    t.Dir("base");
    t.Dir("base/sub");
    t.File("base/sub/inside", 1);
    t.Dir("outside");
    t.File("outside/secret", 1000);
    Scanner s(t.Path("base"));
    // Folder events come before the folder is opened: swap it for a link to a folder outside.
    s.SetOnProcess([&](TFilesScan&, const std::string& dir, std::int64_t, std::uint64_t, const std::string&, double) {
        if (dir != t.Path("base/sub")) return;
        // A walk that followed the link would count secret's 1000 bytes. The expected 1 entry and
        // 0 bytes show the swapped-in link is not entered at all, so base/sub/inside, now under
        // moved, is not counted either.
        ASSERT_EQ(rename(t.Path("base/sub").c_str(), t.Path("moved").c_str()), 0);
        ASSERT_EQ(symlink(t.Path("outside").c_str(), t.Path("base/sub").c_str()), 0);
    });
    EXPECT_TRUE(s.Execute());
    EXPECT_EQ(s.FilesCount(), 1);  // sub itself
    EXPECT_EQ(s.FilesSize(), 0u);
}

// Kernels without openat2, and containers that filter it: folders are then opened one name at a
// time, still refusing every link.
TEST(FilesScanner, WithoutOpenat2LinksAreStillRefused) {
    TempTree t, outside;
    MakeMixedTree(t);
    const auto ref = t.Walk();
    outside.File("secret", 1000);
    // 25 folders of 200-byte names below "deep", a 7-byte file at the bottom: deeper than PATH_MAX.
    t.Dir("deep");
    const std::string comp(200, 'n');
    // Each level is created and opened relative to its parent's descriptor because the full path
    // soon passes PATH_MAX: 25 names of 200 bytes plus separators exceed 5000 bytes.
    int dfd = open(t.Path("deep").c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(mkdirat(dfd, comp.c_str(), 0755), 0);
        const int next = openat(dfd, comp.c_str(), O_RDONLY | O_DIRECTORY);
        close(dfd);
        dfd = next;
    }
    const int leaf = openat(dfd, "leaf", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(ftruncate(leaf, 7), 0);
    close(leaf);
    close(dfd);
    const int rc = InChild([&] {
        // 99 means the failing openat2 could not be set up; 1, 2 and 3 name the check that failed.
        if (!FailSyscall(SYS_openat2, ENOSYS)) return 99;
        for (unsigned workers : {1u, 4u}) {
            Scanner s(t.root(), workers);
            // The 27 extra entries are deep, its 25 nested folders and leaf; the 7 extra bytes are
            // leaf's.
            if (!s.Execute() || s.FilesCount() != ref.count + 27 || s.FilesSize() != ref.size + 7) return 1;
        }
        // sub swapped for a link to a folder outside once its folder event has come.
        Scanner s(t.root());
        s.SetOnProcess([&](TFilesScan&, const std::string& dir, std::int64_t, std::uint64_t, const std::string&,
                           double) {
            if (dir != t.Path("sub")) return;
            if (rename(t.Path("sub").c_str(), t.Path("moved").c_str()) != 0 ||
                symlink(outside.root().c_str(), t.Path("sub").c_str()) != 0)
                _exit(2);
        });
        s.Execute();
        // Neither the secret nor what sub held (sub/c.txt 300, sub/deep/d.txt 4000).
        return s.FilesSize() == ref.size + 7 - 4300 ? 0 : 3;
    });
    EXPECT_EQ(rc, 0);
}

TEST(FilesScanner, TreesDeeperThanThePathLimit) {
    TempTree t;
    // 2100 copies of "dd/" make 6300 bytes, past PATH_MAX, so this tree cannot be walked through
    // full path strings.
    const int depth = 2100;  // "dd/" x 2100 is longer than PATH_MAX
    int fd = open(t.root().c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(mkdirat(fd, "dd", 0755), 0);
        const int next = openat(fd, "dd", O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    const int f = openat(fd, "leaf", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(ftruncate(f, 7), 0);
    close(f);
    close(fd);
    for (unsigned workers : {1u, 8u}) {
        Scanner s(t.root(), workers);
        s.SetFilesFlg(true);
        EXPECT_TRUE(s.Execute());
        // 2100 folders plus leaf.
        EXPECT_EQ(s.FilesCount(), depth + 1);
        EXPECT_EQ(s.FilesSize(), 7u);
    }
}

TEST(FilesScanner, NamesWithoutCp932FormStillCount) {
    TempTree t;
    // These names are raw bytes: one is not valid UTF-8 and one has no CP932 form. All three files
    // still count, 11 + 13 + 17 = 41 bytes.
    t.File("\xff\xfe.bin", 11);   // not UTF-8
    t.File("\xF0\x9F\x98\x80", 13);  // no CP932 form
    t.SetTime("\xff\xfe.bin", LocalTime(2000, 1, 1, 0, 0, 0));
    t.SetTime("\xF0\x9F\x98\x80", LocalTime(2010, 1, 1, 0, 0, 0));
    t.File("日本語.txt", 17);
    t.SetTime("日本語.txt", LocalTime(2005, 1, 1, 0, 0, 0));
    Scanner s(t.root());
    s.SetFilesFlg(true);
    s.Execute();
    EXPECT_EQ(s.FilesCount(), 3);
    EXPECT_EQ(s.FilesSize(), 41u);
    // The emoji file is newest (2010), and since its name has no CP932 form FilesName shows it as
    // "?".
    EXPECT_EQ(s.FilesName(), t.root() + "/?");
    t.SetTime("\xF0\x9F\x98\x80", LocalTime(2001, 1, 1, 0, 0, 0));
    s.Execute();
    // Once the emoji file is dated 2001, 日本語.txt (2005) is newest and is reported in CP932.
    EXPECT_EQ(s.FilesName(), t.root() + "/" + sjis::FromUtf8("日本語.txt"));
}

TEST(FilesScanner, UnreadableFolderContributesOnlyItsOwnEntry) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
    TempTree t;
    t.File("a", 5);
    // A folder owned by root with mode 0700 cannot be listed by nobody: it counts itself, and
    // secret and inner are never seen.
    t.Dir("closed", 0700);
    t.File("closed/secret", 1000);
    t.Dir("closed/inner");
    t.Dir("noexec", 0744);  // listable, but its entries cannot be examined
    t.File("noexec/f", 50);
    const int rc = AsNobody([&] {
        for (unsigned workers : {1u, 4u}) {
            Scanner s(t.root(), workers);
            if (!s.Execute()) return 1;
            // a, closed, noexec; noexec/f is named but cannot be measured.
            if (s.FilesCount() != 3 || s.FilesSize() != 5) return 2;
        }
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

TEST(FilesScanner, OneScanHoldsFewDescriptors) {
    TempTree t;
    std::string rel;
    // Builds n/n/... 200 levels deep with a file f at each level: 400 entries.
    for (int i = 0; i < 200; ++i) {
        rel += (rel.empty() ? "" : "/") + std::string("n");
        t.Dir(rel);
        t.File(rel + "/f", 1);
    }
    for (bool inOrder : {false, true}) {  // on worker threads; on the caller's thread for OnProcess
        const int rc = InChild([&] {
            // Twenty descriptors are far fewer than the tree is deep.
            struct rlimit rl{20, 20};
            // The limit is lowered inside the child, so the test process keeps its own.
            setrlimit(RLIMIT_NOFILE, &rl);
            Scanner s(t.root(), 4);
            if (inOrder) s.WalkInOrder();
            s.Execute();
            // All 400 entries are counted only if the walk does not keep one descriptor open per
            // level.
            return s.FilesCount() == 400 ? 0 : 1;
        });
        EXPECT_EQ(rc, 0) << inOrder;
    }
}

// The ways a scan may run: on worker threads, or on the caller's thread for OnProcess or for the
// file list.
enum class Walk { Threads, OnProcess, UpdateList };

// Scans a small tree (MakeSmallTree) in the child after `prepare`; exit 0 when the outcome is
// `wantErr` (0: complete, totals right; else: incomplete with that error, no OnChanged).
int ScanOutcome(const TempTree& t, Walk walk, int wantErr, const std::function<void()>& prepare) {
    Scanner s(t.root(), 4);
    if (walk == Walk::OnProcess) s.WalkInOrder();
    if (walk == Walk::UpdateList) s.SetUpdateList(true);
    int changed = 0;
    s.SetOnChanged([&](TFilesScan&, std::int64_t, std::uint64_t, const std::string&, double) { ++changed; });
    // prepare runs after the scanner is set up, so only Execute runs under whatever prepare
    // changes.
    prepare();
    const bool complete = s.Execute();
    // Codes 10 to 14 tell which check failed: a stop, a wrong error code, wrong totals for a
    // complete scan, a failed scan that claimed completion or fired OnChanged, or a re-sort that
    // reported the failed scan's list.
    if (s.Stopped()) return 10;
    if (s.ErrorCode() != wantErr) return 11;
    // 5 entries and 123 bytes are MakeSmallTree's a.txt 100, sub, sub/b.txt 20, sub/inner and
    // sub/inner/c.txt 3.
    if (wantErr == 0) return complete && changed == 1 && s.FilesCount() == 5 && s.FilesSize() == 123 ? 0 : 12;
    if (complete || changed != 0) return 13;
    s.SetSorted(soByName);  // would report the partial list
    return changed == 0 ? 0 : 14;
}

void MakeSmallTree(const TempTree& t) {
    t.File("a.txt", 100);
    t.Dir("sub");
    t.File("sub/b.txt", 20);
    t.Dir("sub/inner");
    t.File("sub/inner/c.txt", 3);
}

// Too few descriptors to open the start folder, to list it, or (opening one name at a time) to
// reach sub/inner after the rest is counted: the scan is incomplete, not a smaller total; with
// descriptors back the next scan is whole.
TEST(FilesScanner, RunningOutOfDescriptorsFailsTheScan) {
    TempTree t;
    MakeSmallTree(t);
    for (Walk walk : {Walk::Threads, Walk::OnProcess, Walk::UpdateList}) {
        for (int allowed : {0, 1, 2}) {
            const int rc = InChild([&] {
                // Without openat2 a folder is reached one name at a time, one descriptor each.
                if (allowed == 2 && !FailSyscall(SYS_openat2, ENOSYS)) return 99;
                // Text conversion loads what it needs once per process, with descriptors to spare.
                std::string warm;
                sjis::TryToUtf8("x", warm);
                sjis::TryFromUtf8("x", warm);
                struct rlimit old;
                getrlimit(RLIMIT_NOFILE, &old);
                const int r = ScanOutcome(t, walk, EMFILE, [&] {
                    // The lowest free descriptors; the limit lets exactly `allowed` of them open.
                    int fds[3];
                    // dup(0) returns the lowest free descriptor, so fds holds the three lowest
                    // free numbers. After closing them, a soft limit of fds[allowed] admits only
                    // descriptors below that number. For example, if 3, 4 and 5 are free, allowed
                    // 1 sets the limit to 4, and only descriptor 3 can be opened.
                    for (int& fd : fds) fd = dup(0);
                    for (int fd : fds) close(fd);
                    struct rlimit rl{static_cast<rlim_t>(fds[allowed]), old.rlim_max};
                    setrlimit(RLIMIT_NOFILE, &rl);
                });
                if (r != 0) return r;
                // With the old limit back, the same child must then scan the whole tree.
                setrlimit(RLIMIT_NOFILE, &old);
                return ScanOutcome(t, walk, 0, [] {});
            });
            EXPECT_EQ(rc, 0) << static_cast<int>(walk) << " allowed " << allowed;
        }
    }
}

// Listing or opening folders failing with a given error: those that say the folder cannot be
// listed leave it out silently, the others leave the scan incomplete.
TEST(FilesScanner, OnlyUnlistableFoldersAreLeftOutSilently) {
    TempTree t;
    MakeSmallTree(t);
    struct Case {
        long nr;  // the system call that fails: listing, or opening a folder below the start
        int err;
        bool fails;
    } cases[] = {
        {SYS_getdents64, EIO, true},     {SYS_getdents64, ENOMEM, true}, {SYS_getdents64, ENOENT, false},
        {SYS_openat2, EMFILE, true},     {SYS_openat2, ENFILE, true},    {SYS_openat2, ENOMEM, true},
        {SYS_openat2, EIO, true},        {SYS_openat2, EACCES, false},   {SYS_openat2, ENOENT, false},
        {SYS_openat2, ENOTDIR, false},   {SYS_openat2, ELOOP, false},
    };
    for (const auto& c : cases) {
        for (Walk walk : {Walk::Threads, Walk::OnProcess}) {
            const int rc = InChild([&] {
                // The start folder's own listing fails too, so a complete scan counts nothing.
                Scanner s(t.root(), 4);
                if (walk == Walk::OnProcess) s.WalkInOrder();
                int changed = 0;
                s.SetOnChanged([&](TFilesScan&, std::int64_t, std::uint64_t, const std::string&, double) { ++changed; });
                // The failing call is set up after the scanner is configured, so only Execute
                // meets it; 99 means it could not be set up.
                if (!FailSyscall(c.nr, c.err)) return 99;
                const bool complete = s.Execute();
                // Errors that fail the scan make Execute return false with that exact error, leave
                // it not stopped, and skip OnChanged. The silent ones give a complete scan with
                // error 0, one OnChanged and nothing counted.
                if (c.fails) return !complete && s.ErrorCode() == c.err && !s.Stopped() && changed == 0 ? 0 : 1;
                return complete && s.ErrorCode() == 0 && changed == 1 && s.FilesCount() == 0 ? 0 : 2;
            });
            EXPECT_EQ(rc, 0) << c.nr << " " << c.err << " " << static_cast<int>(walk);
        }
    }
}

// The threads a scan wants may be refused (a process or task limit): it still ends with the
// right totals.
TEST(FilesScanner, ScansWhenNoThreadCanBeStarted) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
    TempTree t;
    MakeMixedTree(t);
    const auto ref = t.Walk();
    const int rc = AsNobody([&] {
        // As nobody, a process limit of 0 refuses new threads; the scan must still produce the
        // reference totals, 11 entries and 6500 bytes.
        struct rlimit rl{0, 0};
        if (setrlimit(RLIMIT_NPROC, &rl) != 0) return 3;
        Scanner s(t.root(), 4);
        if (!s.Execute()) return 1;
        return s.FilesCount() == ref.count && s.FilesSize() == ref.size ? 0 : 2;
    });
    EXPECT_EQ(rc, 0);
}

// The count includes ".", ".." and the descriptor of this listing, so it is only meaningful when
// compared with another call's count.
int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

// Accounts for the owner filter, counting how often they are asked.
class FakeAccounts : public ownerfilter::AccountSource {
public:
    // users maps owner ids to account names; groups maps group names to member names and is
    // searched ignoring letter case.
    std::map<uid_t, std::string> users;
    std::map<std::string, std::vector<std::string>> groups;
    bool failGroups = false;
    // Atomic because lookups may come from several worker threads at once.
    std::atomic<int> userCalls{0}, groupCalls{0};

    bool UserName(uid_t uid, std::string& name) override {
        ++userCalls;
        auto it = users.find(uid);
        if (it == users.end()) return false;
        name = it->second;
        return true;
    }
    bool GroupUsers(const std::string& name, std::vector<std::string>& out) override {
        ++groupCalls;
        // The exception stands for a lookup that cannot answer; the tests expect it to leave
        // Execute unchanged.
        if (failGroups) throw std::runtime_error("directory service down");
        for (const auto& [g, m] : groups)
            if (sjis::EqualsIgnoreCase(g, name)) {
                out = m;
                return true;
            }
        return false;
    }
};

TEST(FilesScanner, OwnerFilterCountsAnAccountsEntriesOrAGroupsMembers) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    TempTree t;
    // lchown changes the owner of a link itself, not of the file it points to.
    auto own = [&](const std::string& rel, uid_t uid) { ASSERT_EQ(lchown(t.Path(rel).c_str(), uid, 0), 0); };
    t.File("alice1", 10);
    own("alice1", 41001);
    t.Dir("adir");
    own("adir", 41001);
    t.File("adir/alice2", 20);
    own("adir/alice2", 41001);
    t.File("adir/bob1", 40);
    own("adir/bob1", 41002);
    t.Symlink("alice1", "bob-link");
    own("bob-link", 41002);
    t.File("orphan", 80);
    own("orphan", 41003);
    struct Case {
        const char* user;
        std::int64_t count;
        std::uint64_t size;
    } cases[] = {
        {"alice", 3, 30},    // alice1, adir, adir/alice2
        {"LIC", 3, 30},      // a case-insensitive substring
        {"bob", 2, 40},      // bob1 and the link
        {"staff", 5, 70},    // members: alice and bob
        {"Admins", 3, 30},   // members: alice
        {"carol", 0, 0},
        {"", 0, 0},
    };
    // Worked counts: "bob" matches the account "Bob" and counts bob1 (40) and the link (0 bytes).
    // "staff" lists ALICE and bob, giving 3 + 2 = 5 entries and 30 + 40 = 70 bytes. orphan's
    // owner, 41003, has no account, so no case counts it, and an empty name matches nothing.
    for (const auto& c : cases) {
        for (unsigned workers : {1u, 8u}) {
            auto acc = std::make_shared<FakeAccounts>();
            acc->users = {{41001, "alice"}, {41002, "Bob"}};
            acc->groups = {{"staff", {"ALICE", "bob"}}, {"admins", {"alice"}}};
            Scanner s(t.root(), workers);
            s.SetAccountSource(acc);
            s.SetFileOwner(true);
            s.SetUserName(c.user);
            s.Execute();
            EXPECT_EQ(s.FilesCount(), c.count) << c.user;
            EXPECT_EQ(s.FilesSize(), c.size) << c.user;
            // Asked once per owner and, at most, once for the group in one scan.
            EXPECT_LE(acc->userCalls.load(), 3) << c.user;
            EXPECT_LE(acc->groupCalls.load(), 1) << c.user;
        }
    }
}

TEST(FilesScanner, FailingGroupLookupEndsTheScanWithoutOnChanged) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    TempTree t;
    t.File("x", 1);
    // alice's user lookup succeeds; the filter name "staff" is not her account name, and the test
    // expects the throwing group lookup to be reached.
    ASSERT_EQ(lchown(t.Path("x").c_str(), 41001, 0), 0);
    auto acc = std::make_shared<FakeAccounts>();
    acc->users = {{41001, "alice"}};
    acc->failGroups = true;
    Scanner s(t.root(), 4);
    s.SetAccountSource(acc);
    s.SetFileOwner(true);
    s.SetUserName("staff");
    bool changed = false;
    s.SetOnChanged([&](TFilesScan&, std::int64_t, std::uint64_t, const std::string&, double) { changed = true; });
    EXPECT_THROW(s.Execute(), std::runtime_error);
    EXPECT_FALSE(changed);
}

TEST(FilesScanner, FailingGroupLookupLeavesNoFolderOpen) {
    TempTree t;
    MakeWideTree(t);
    for (bool inOrder : {false, true}) {
        auto acc = std::make_shared<FakeAccounts>();
        acc->users = {{geteuid(), "alice"}};
        acc->failGroups = true;
        Scanner s(t.root(), 4);
        if (inOrder) s.WalkInOrder();
        s.SetAccountSource(acc);
        s.SetFileOwner(true);
        s.SetUserName("staff");
        // Counted before Execute, so any folder left open after the exception shows up as a
        // difference, in both ways of walking.
        const int before = OpenDescriptors();
        EXPECT_THROW(s.Execute(), std::runtime_error);
        EXPECT_EQ(OpenDescriptors(), before) << inOrder;
    }
}

TEST(FilesScanner, OnProcessSeesRunningTotalsInWalkOrder) {
    TempTree t;
    MakeMixedTree(t);
    Scanner s(t.root());
    std::vector<std::pair<std::string, std::int64_t>> seen;
    // Each call receives the running count when its folder is reached: 0 at the start, 8 at sub
    // after the top folder's eight entries, and 10 at sub/deep after c.txt and deep.
    s.SetOnProcess([&](TFilesScan&, const std::string& dir, std::int64_t c, std::uint64_t, const std::string&,
                       double) { seen.emplace_back(dir, c); });
    s.Execute();
    const std::vector<std::pair<std::string, std::int64_t>> expect = {
        {t.root(), 0}, {t.root() + "/sub", 8}, {t.root() + "/sub/deep", 10}};
    EXPECT_EQ(seen, expect);
    EXPECT_EQ(s.FilesCount(), 11);
}

TEST(FilesScanner, UpdateListCollectsEveryPassingEntry) {
    TempTree t;
    t.File("b", 300);
    t.File("A", 100);
    t.Dir("c");
    t.File("c/d", 200);
    t.SetTime("b", LocalTime(2011, 1, 1, 0, 0, 0));
    t.SetTime("A", LocalTime(2012, 1, 1, 0, 0, 0));
    t.SetTime("c/d", LocalTime(2013, 1, 1, 0, 0, 0));
    t.SetTime("c", LocalTime(2010, 1, 1, 0, 0, 0));
    Scanner s(t.root());
    s.SetUpdateList(true);
    // "?" passes only one-character names: A, b, the folder c and c's d, 4 entries.
    s.SetFileMask("?");
    int changed = 0;
    s.Execute();
    auto names = [&] {
        std::vector<std::string> v;
        for (std::size_t i = 0; i < s.FileList().Count(); ++i) v.push_back(s.FileList()[i].Name);
        return v;
    };
    ASSERT_EQ(s.FileList().Count(), 4u);
    // Each entry's Path is its folder with a trailing slash; d, found in c, comes last in name
    // order.
    EXPECT_EQ(s.FileList()[3].Path, t.root() + "/c/");
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "b", "c", "d"}));
    // OnChanged is set after the scan, so only the three re-sorts below are counted.
    s.SetOnChanged([&](TFilesScan&, std::int64_t, std::uint64_t, const std::string&, double) { ++changed; });
    // By size the largest comes first (b 300, d 200, A 100, c 0); by time the newest comes first
    // (d 2013, A 2012, b 2011, c 2010).
    s.SetSorted(soBySize);
    EXPECT_EQ(names(), (std::vector<std::string>{"b", "d", "A", "c"}));
    s.SetSorted(soByTime);
    EXPECT_EQ(names(), (std::vector<std::string>{"d", "A", "b", "c"}));
    s.SetSorted(soByName);
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "b", "c", "d"}));
    EXPECT_EQ(changed, 3);
    // Sorted lists insert in order as the next scan fills them.
    s.SetSorted(soBySize);
    s.Execute();
    EXPECT_EQ(names(), (std::vector<std::string>{"b", "d", "A", "c"}));
}

}  // namespace

// The extra folders bring the total to 6507 bytes. With two branch levels the branches are the
// four real folders at depths one and two: sub 4300, sub/deep 4000, sub/empty 0 and other 7. The
// links link_to_sub and self add no branches.
TEST(FilesScanner, BranchSizesEqualScansOfEachFolder) {
    TempTree t;
    MakeMixedTree(t);
    t.Dir("sub/empty");
    t.Dir("other");
    t.File("other/e.txt", 7);
    const std::map<std::string, std::uint64_t> expected = {
        {"sub", 4300}, {"sub/deep", 4000}, {"sub/empty", 0}, {"other", 7}};
    for (unsigned workers : {1u, 4u}) {
        for (bool inOrder : {false, true}) {
            SCOPED_TRACE(std::to_string(workers) + (inOrder ? " in order" : " threads"));
            Scanner s(t.root(), workers);
            if (inOrder) s.WalkInOrder();
            s.SetBranchLevels(2);
            ASSERT_TRUE(s.Execute());
            EXPECT_EQ(s.FilesSize(), 6507u);
            // Copied into a std::map so the comparison does not depend on the order BranchSizes
            // keeps.
            const std::map<std::string, std::uint64_t> got(s.BranchSizes().begin(), s.BranchSizes().end());
            EXPECT_EQ(got, expected);
            // Each branch total must equal a separate scan started at that folder.
            for (const auto& [rel, size] : expected) {
                Scanner one(t.Path(rel), workers);
                ASSERT_TRUE(one.Execute());
                EXPECT_EQ(one.FilesSize(), size) << rel;
            }
            // One level: the folders right below the start only.
            s.SetBranchLevels(1);
            ASSERT_TRUE(s.Execute());
            // sub and other.
            EXPECT_EQ(s.BranchSizes().size(), 2u);
            EXPECT_EQ(s.BranchSizes().at("sub"), 4300u);
        }
    }
}
