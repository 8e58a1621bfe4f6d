/*
 * Tests the folder walker TSearchDir, the entry describer FindDataToSearchFileData and the lister
 * TSearchFile on real trees built by TempTree. Walk and Lister wrap one walker or lister and
 * record, in call order, every name or event their callbacks see. Each call is passed on to a hook
 * the test may set, so a test can prune or stop from inside the run. Failure cases run in a child
 * process, as another user or with one system call made to fail, and report through the exit code.
 */
#include "foundation/search_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "foundation/file_date.h"
#include "foundation/sjis.h"
#include "in_child.h"
#include "temp_tree.h"

namespace {

// A with subfolders 1 and 2, and 1/x; plus a file, a link to a folder and a link loop, which the
// walker neither reports nor follows.
void MakeWalkTree(const TempTree& t) {
    t.Dir("A");
    t.Dir("A/2");
    t.Dir("A/1");
    t.Dir("A/1/x");
    t.File("A/file", 3);
    t.Symlink("1", "A/0link");
    t.Symlink("loop", "A/loop");
}

// The walker's handler captures this, so a Walk must stay where it was built. names grows before
// the hook runs.
struct Walk {
    TSearchDir walker;
    std::vector<std::string> names;
    std::function<void(const std::string&, TSearchFileData&, bool&, bool&)> hook;

    explicit Walk(const std::string& base) {
        walker.SetBaseDir(base);
        walker.SetOnFind([this](TSearchDir&, const std::string& name, TSearchFileData& d, bool& ign, bool& cont) {
            names.push_back(name);
            if (hook) hook(name, d, ign, cont);
        });
    }
};

// Reports go level by level: the base, then every folder directly under it, then 1/x. Within a
// level "b" precedes "B2", so case is ignored, and "10" falls between "1" and "2" as text. The
// file and both links never appear.
TEST(SearchDir, ReportsBaseThenEachLevelInNameOrder) {
    TempTree t;
    MakeWalkTree(t);
    t.Dir("A/10");
    t.Dir("A/.hidden");
    t.Dir("A/b");
    t.Dir("A/B2");
    Walk w(t.Path("A"));
    EXPECT_TRUE(w.walker.Execute());
    const std::string a = t.Path("A");
    EXPECT_EQ(w.names, (std::vector<std::string>{a, a + "/.hidden", a + "/1", a + "/10", a + "/2", a + "/b",
                                                 a + "/B2", a + "/1/x"}));
}

// IgnoreSubDir keeps a folder's subfolders from being reported, so ignoring the base reports it
// alone. Clearing Continue ends the walk after that call and makes Execute return false.
TEST(SearchDir, HandlersPruneAndStop) {
    TempTree t;
    MakeWalkTree(t);
    const std::string a = t.Path("A");
    struct Case {
        const char* what;
        std::string ignoreAt;  // set IgnoreSubDir for this folder
        std::size_t stopAtCall;  // clear Continue in this call (0: never)
        bool result;
        std::vector<std::string> names;
    } cases[] = {
        {"ignore 1", a + "/1", 0, true, {a, a + "/1", a + "/2"}},
        {"ignore the base", a, 0, true, {a}},
        {"stop in the second call", "", 2, false, {a, a + "/1"}},
        {"stop at the base", "", 1, false, {a}},
    };
    for (const auto& c : cases) {
        Walk w(a);
        w.hook = [&](const std::string& name, TSearchFileData&, bool& ign, bool& cont) {
            if (name == c.ignoreAt) ign = true;
            // names already holds the current name, so a stopAtCall of 2 stops while a/1 is
            // reported.
            if (w.names.size() == c.stopAtCall) cont = false;
        };
        EXPECT_EQ(w.walker.Execute(), c.result) << c.what;
        EXPECT_EQ(w.names, c.names) << c.what;
    }
}

// A missing base or a missing handler makes Execute return false without any call. A nested
// Execute from a handler returns false and leaves the outer walk running.
TEST(SearchDir, WalksThatDoNotRun) {
    TempTree t;
    t.File("f", 12);
    {
        Walk w(t.Path("missing"));
        EXPECT_FALSE(w.walker.Execute());
        EXPECT_TRUE(w.names.empty());
    }
    {
        TSearchDir d;
        d.SetBaseDir(t.root());
        EXPECT_FALSE(d.Execute());  // no handler
    }
    {
        // A file as the base is reported once, with its own entry.
        Walk w(t.Path("f"));
        std::uint64_t size = 0;
        w.hook = [&](const std::string&, TSearchFileData& d, bool&, bool&) { size = d.Size; };
        EXPECT_TRUE(w.walker.Execute());
        EXPECT_EQ(w.names, std::vector<std::string>{t.Path("f")});
        EXPECT_EQ(size, 12u);
    }
    {
        // A handler that starts the walk again gets False; the outer walk goes on.
        Walk w(t.root());
        bool inner = true;
        w.hook = [&](const std::string&, TSearchFileData&, bool&, bool&) { inner = w.walker.Execute(); };
        EXPECT_TRUE(w.walker.Execute());
        EXPECT_FALSE(inner);
    }
    {
        // A handler's exception reaches the caller and leaves the walker usable.
        Walk w(t.root());
        w.hook = [](const std::string&, TSearchFileData&, bool&, bool&) { throw std::runtime_error("x"); };
        EXPECT_THROW(w.walker.Execute(), std::runtime_error);
        w.hook = nullptr;
        EXPECT_TRUE(w.walker.Execute());
    }
}

TEST(SearchDir, RelativeBaseIsExpanded) {
    TempTree t;
    MakeWalkTree(t);
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(t.root().c_str()), 0);
    // The base is made absolute and its . and .. parts are resolved, so the names come out as full
    // paths under A/1.
    Walk w("./A/1/../1");
    const bool ok = w.walker.Execute();
    ASSERT_EQ(chdir(old), 0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(w.names, (std::vector<std::string>{t.Path("A/1"), t.Path("A/1/x")}));
}

// As another user, a folder it cannot open is still reported, but nothing under it is, and the
// walk still succeeds.
TEST(SearchDir, UnreadableFolderHasNoSubfolders) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
    TempTree t;
    t.Dir("A");
    t.Dir("A/closed", 0700);
    t.Dir("A/closed/in");
    t.Dir("A/open");
    const int rc = AsNobody([&] {
        Walk w(t.Path("A"));
        const bool ok = w.walker.Execute();
        return ok && w.names == std::vector<std::string>{t.Path("A"), t.Path("A/closed"), t.Path("A/open")} ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
}

// The entry is looked up by name relative to an open folder descriptor. A write time of 09:10:11
// comes back as 09:10:10. A leading dot marks hidden and mode 0444 marks read-only. A folder has
// no size and no archive mark. FileName for the four-byte name comes back as "?", while SysPath
// keeps its bytes, and a missing entry gives false.
TEST(SearchFileData, DescribesTheEntryItself) {
    TempTree t;
    t.File("f.txt", 1234);
    t.Dir("d");
    t.File(".h", 1);
    chmod(t.Path(".h").c_str(), 0444);
    t.Symlink("d", "l");
    t.File("\xF0\x9F\x98\x80", 1);
    const std::time_t when = LocalTime(2015, 7, 8, 9, 10, 11);
    t.SetTime("f.txt", when);
    t.SetTime("l", LocalTime(1975, 1, 1, 0, 0, 0));
    const int fd = open(t.root().c_str(), O_RDONLY | O_DIRECTORY);
    TSearchFileData d;
    ASSERT_TRUE(FindDataToSearchFileData(fd, "f.txt", t.Path("f.txt"), d));
    EXPECT_EQ(d.FileName, "f.txt");
    EXPECT_EQ(d.ShortName, "f.txt");
    EXPECT_EQ(d.Size, 1234u);
    EXPECT_TRUE(d.LastWriteTime.Valid);
    EXPECT_DOUBLE_EQ(d.LastWriteTime.Value, filedate::EncodeDateTime(2015, 7, 8, 9, 10, 10));
    EXPECT_TRUE(d.LastAccessTime.Valid);
    EXPECT_TRUE(d.IsArchive);
    EXPECT_FALSE(d.IsDirectory || d.IsHidden || d.IsReadOnly || d.IsSystem);
    ASSERT_TRUE(FindDataToSearchFileData(fd, "d", t.Path("d"), d));
    EXPECT_TRUE(d.IsDirectory);
    EXPECT_FALSE(d.IsArchive);
    EXPECT_EQ(d.Size, 0u);
    ASSERT_TRUE(FindDataToSearchFileData(fd, ".h", t.Path(".h"), d));
    EXPECT_TRUE(d.IsHidden && d.IsReadOnly);
    ASSERT_TRUE(FindDataToSearchFileData(fd, "l", t.Path("l"), d));
    EXPECT_FALSE(d.IsDirectory);  // the link itself
    EXPECT_FALSE(d.LastWriteTime.Valid);  // before 1980
    ASSERT_TRUE(FindDataToSearchFileData(fd, "\xF0\x9F\x98\x80", t.Path("\xF0\x9F\x98\x80"), d));
    EXPECT_EQ(d.FileName, "?");
    EXPECT_EQ(d.SysPath, t.Path("\xF0\x9F\x98\x80"));
    EXPECT_FALSE(FindDataToSearchFileData(fd, "gone", t.Path("gone"), d));
    close(fd);
}

// onDir gets the folder callback's skip and ign flags, so a test can set them.
struct Lister {
    TSearchFile lister;
    std::vector<std::string> events;  // "dir NAME" or "file NAME"
    std::function<void(const std::string&, bool&)> onFile;
    std::function<void(const std::string&, bool&, bool&)> onDir;

    Lister(const std::string& dir, bool recursive) {
        lister.SetDirectory(dir);
        lister.SetRecursive(recursive);
        lister.SetSearchName("*.*");
        lister.SetOnFind([this](TSearchFile&, const std::string& name, TSearchFileData&, bool& cont) {
            events.push_back("file " + name);
            if (onFile) onFile(name, cont);
        });
        lister.SetOnFindDir([this](TSearchFile&, const std::string& name, TSearchFileData&, bool& skip, bool& ign) {
            events.push_back("dir " + name);
            if (onDir) onDir(name, skip, ign);
        });
    }
};

// Every folder event comes first, in level order. Then come the entries of each folder in
// Folders() order, each by name. Subfolders and links are listed among their parent's files.
TEST(SearchFile, RecursiveListingReportsFoldersFirstThenTheirEntries) {
    TempTree t;
    MakeWalkTree(t);
    const std::string a = t.Path("A");
    Lister l(a, true);
    EXPECT_TRUE(l.lister.Execute());
    EXPECT_EQ(l.events, (std::vector<std::string>{
                            "dir " + a, "dir " + a + "/1", "dir " + a + "/2", "dir " + a + "/1/x",
                            "file " + a + "/0link", "file " + a + "/1", "file " + a + "/2", "file " + a + "/file",
                            "file " + a + "/loop", "file " + a + "/1/x"}));
    EXPECT_EQ(l.lister.Folders(), (std::vector<std::string>{a, a + "/1", a + "/2", a + "/1/x"}));
}

TEST(SearchFile, SkipAndIgnoreSubDir) {
    TempTree t;
    MakeWalkTree(t);
    t.File("A/1/in1", 1);
    t.File("A/1/x/inx", 1);
    t.File("A/2/in2", 1);
    const std::string a = t.Path("A");
    Lister l(a, true);
    l.onDir = [&](const std::string& name, bool& skip, bool& ign) {
        if (name == a + "/1") ign = true;  // listed, but x is not visited
        if (name == a + "/2") skip = true;  // visited, not listed
    };
    EXPECT_TRUE(l.lister.Execute());
    std::vector<std::string> files;
    // Keeps the file events at least two levels below A, the ones the flags can hide. Of in1, inx,
    // in2 and x, only in1 and x remain.
    for (const auto& e : l.events)
        if (e.rfind("file ", 0) == 0 && e.find("/A/", 0) != std::string::npos &&
            e.find('/', e.find("/A/") + 3) != std::string::npos)
            files.push_back(e);
    EXPECT_EQ(files, (std::vector<std::string>{"file " + a + "/1/in1", "file " + a + "/1/x"}));
    // Neither the skipped 2 nor x, which is under the ignored 1, was visited.
    EXPECT_EQ(l.lister.Folders(), (std::vector<std::string>{a, a + "/1"}));
}

TEST(SearchFile, FlatListingAndMasks) {
    TempTree t;
    t.File("b.txt", 1);
    t.File("a.doc", 1);
    t.File("noext", 1);
    t.Dir("sub");
    t.File("sub/deeper.txt", 1);
    // With or without a trailing slash, names carry a single slash. A flat listing has no folder
    // events and reports sub as an entry without going in.
    for (const std::string& dir : {t.root(), t.root() + "/"}) {
        Lister l(dir, false);
        EXPECT_TRUE(l.lister.Execute());
        const std::string r = t.root();
        EXPECT_EQ(l.events, (std::vector<std::string>{"file " + r + "/a.doc", "file " + r + "/b.txt",
                                                      "file " + r + "/noext", "file " + r + "/sub"}))
            << dir;
    }
    Lister l(t.root(), true);
    // The mask matches b.txt despite its case and leaves out a.doc and noext. Every folder entered
    // still gets a folder event.
    l.lister.SetSearchName("*.TXT");
    EXPECT_TRUE(l.lister.Execute());
    EXPECT_EQ(l.events, (std::vector<std::string>{"dir " + t.root(), "dir " + t.root() + "/sub",
                                                  "file " + t.root() + "/b.txt",
                                                  "file " + t.root() + "/sub/deeper.txt"}));
}

TEST(SearchFile, StoppingAndNotStarting) {
    TempTree t;
    t.File("1", 1);
    t.File("2", 1);
    t.File("3", 1);
    {
        Lister l(t.root(), false);
        // Execute returns false once the handler clears Continue after /2. The same lister then
        // runs again in full.
        l.onFile = [&](const std::string& name, bool& cont) {
            if (name == t.root() + "/2") cont = false;
        };
        EXPECT_FALSE(l.lister.Execute());
        EXPECT_EQ(l.events, (std::vector<std::string>{"file " + t.root() + "/1", "file " + t.root() + "/2"}));
        l.onFile = nullptr;
        l.events.clear();
        EXPECT_TRUE(l.lister.Execute());
        EXPECT_EQ(l.events.size(), 3u);
    }
    {
        Lister l(t.root(), true);
        l.lister.SetOnFind(nullptr);
        EXPECT_FALSE(l.lister.Execute());
        EXPECT_TRUE(l.events.empty());  // not even the folder events
    }
    {
        // Unlike a walker with a missing base, a lister with a missing folder returns true.
        Lister l(t.Path("missing"), true);
        EXPECT_TRUE(l.lister.Execute());
        EXPECT_TRUE(l.events.empty());
    }
}

TEST(SearchFile, TreesDeeperThanThePathLimit) {
    TempTree t;
    const std::string comp(200, 'n');
    std::string rel;
    int dfd = open(t.root().c_str(), O_RDONLY | O_DIRECTORY);
    // Each level is made and opened relative to the previous descriptor, since the full path is
    // too long to pass. The lister must still visit all 26 folders, the root and 25 below it.
    for (int i = 0; i < 25; ++i) {  // 25 x 201 bytes: longer than PATH_MAX
        rel += (rel.empty() ? "" : "/") + comp;
        ASSERT_EQ(mkdirat(dfd, comp.c_str(), 0755), 0);
        const int next = openat(dfd, comp.c_str(), O_RDONLY | O_DIRECTORY);
        close(dfd);
        dfd = next;
    }
    close(openat(dfd, "leaf", O_WRONLY | O_CREAT, 0644));
    close(dfd);
    Lister l(t.root(), true);
    EXPECT_TRUE(l.lister.Execute());
    EXPECT_EQ(l.lister.Folders().size(), 26u);
    ASSERT_FALSE(l.events.empty());
    EXPECT_EQ(l.events.back(), "file " + t.Path(rel) + "/leaf");
}

TEST(SearchFile, AFolderSwappedForALinkIsNotListedThroughIt) {
    TempTree t;
    t.Dir("base");
    t.Dir("base/sub");
    t.File("base/sub/inside", 1);
    t.Dir("outside");
    t.File("outside/secret", 1);
    Lister l(t.Path("base"), true);
    l.onDir = [&](const std::string& name, bool&, bool&) {
        // Once the walk has seen base/sub, replace it by a link to a folder outside the tree.
        if (name == t.Path("base/sub")) {
            ASSERT_EQ(rename(t.Path("base/sub").c_str(), t.Path("moved").c_str()), 0);
            ASSERT_EQ(symlink(t.Path("outside").c_str(), t.Path("base/sub").c_str()), 0);
        }
    };
    // The listing still succeeds, and no event names the file that lies only behind the link.
    EXPECT_TRUE(l.lister.Execute());
    for (const auto& e : l.events) EXPECT_EQ(e.find("secret"), std::string::npos) << e;
}

// Opening or listing folders failing with a given error: a folder that cannot be listed in itself
// is passed over, any other failure leaves the walk or listing incomplete.
TEST(SearchFile, OnlyUnlistableFoldersArePassedOverSilently) {
    TempTree t;
    MakeWalkTree(t);
    const std::string base = t.Path("A");
    // EMFILE, ENOMEM and EIO must end the run with false and that error in ErrorCode. EACCES,
    // ENOENT and ELOOP, and ENOENT from listing, treat the folder as one that cannot be listed.
    struct Case {
        long nr;  // opening a folder below the base, or listing one
        int err;
        bool fails;
    } cases[] = {
        {SYS_openat2, EMFILE, true},    {SYS_openat2, ENOMEM, true},    {SYS_openat2, EIO, true},
        {SYS_openat2, EACCES, false},   {SYS_openat2, ENOENT, false},   {SYS_openat2, ELOOP, false},
        {SYS_getdents64, EIO, true},    {SYS_getdents64, ENOENT, false},
    };
    enum Who { Walker, RecursiveLister, FlatLister };
    for (const auto& c : cases) {
        for (Who who : {Walker, RecursiveLister, FlatLister}) {
            const int rc = InChild([&] {
                Walk w(base);
                Lister l(base, who == RecursiveLister);
                // The failure is set up after Walk and Lister are built, so only the run below
                // meets it. 99 marks that it could not be set up.
                if (!FailSyscall(c.nr, c.err)) return 99;
                const bool ok = who == Walker ? w.walker.Execute() : l.lister.Execute();
                const int code = who == Walker ? w.walker.ErrorCode() : l.lister.ErrorCode();
                if (c.fails) return !ok && code == c.err ? 0 : 1;
                // The base's own listing fails too: it has no subfolders and no entries.
                if (!ok || code != 0) return 2;
                // Since even the base cannot be listed, the walker reports only the base, the
                // recursive lister only the base's folder event, and the flat lister nothing.
                if (who == Walker) return w.names == std::vector<std::string>{base} ? 0 : 3;
                return l.events == (who == RecursiveLister ? std::vector<std::string>{"dir " + base}
                                                           : std::vector<std::string>{})
                           ? 0
                           : 4;
            });
            EXPECT_EQ(rc, 0) << c.nr << " " << c.err << " " << who;
        }
    }
}

}  // namespace
