/*
 * Checks the atomic save helpers. WriteFileAtomically and ReplaceFileAtomically swap in a whole
 * new file through a temporary beside it. StagedFile gathers writes and takes the target's place
 * only on Commit. RemoveStaleTemporaries clears temporaries left behind. Each test works in its
 * own TestDir and counts the entries afterwards, to show that nothing is left over after success,
 * failure or a killed writer.
 */
#include "foundation/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <system_error>

#include "test_dir.h"

namespace {

// Counts every entry, dot files included, so a leftover temporary such as .quota.csv.Ab12Cd raises
// the count.
std::size_t FilesIn(const TestDir& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.Path())) ++n;
    return n;
}

// The old 0644 mode is not kept (0600 results), and a shorter new text leaves no tail of the
// longer old one.
TEST(WriteFileAtomically, ReplacesWholeFileWithMode0600) {
    TestDir dir;
    std::string file = dir.File("env.csv");
    TestDir::Write(file, "old contents that are longer");
    chmod(file.c_str(), 0644);
    tarvix::WriteFileAtomically(file, "new");
    EXPECT_EQ(TestDir::Read(file), "new");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(FilesIn(dir), 1u);
}

// A file someone set up keeps its permission bits, owner and group; a new one gets the mode given.
TEST(ReplaceFileAtomically, KeepsModeAndOwnerOfTheFileItReplaces) {
    TestDir dir;
    const std::string file = dir.File("tarvix.conf");
    TestDir::Write(file, "old");
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    // Changing the owner needs root. Without it the file keeps the test's own uid and gid, and
    // only the mode is checked.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(file.c_str(), 1, 2), 0);
    }
    tarvix::ReplaceFileAtomically(file, "new");
    EXPECT_EQ(TestDir::Read(file), "new");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The 07777 mask also compares the setuid, setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, root ? 1u : geteuid());
    EXPECT_EQ(st.st_gid, root ? 2u : getegid());
    EXPECT_EQ(FilesIn(dir), 1u);

    const std::string fresh = dir.File("fresh.conf");
    tarvix::ReplaceFileAtomically(fresh, "x");
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(WriteFileAtomically, MissingFolderThrowsAndLeavesNothing) {
    TestDir dir;
    EXPECT_THROW(tarvix::WriteFileAtomically(dir.File("missing/quota.csv"), "x"),
                 std::system_error);
    EXPECT_EQ(FilesIn(dir), 0u);
}

// A write that fails half way (here: the file size limit) leaves the old file whole.
TEST(WriteFileAtomically, FailedWriteKeepsOldFile) {
    TestDir dir;
    std::string file = dir.File("quota.csv");
    TestDir::Write(file, "old");
    // Ignoring SIGXFSZ makes a write past the 4096-byte limit fail with an error instead of
    // killing the test, so the 100000-byte save fails part way.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_THROW(tarvix::WriteFileAtomically(file, std::string(100000, 'x')), std::system_error);
    // Restored before the old file is read back, so this read and later tests are not limited.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(TestDir::Read(file), "old");
    EXPECT_EQ(FilesIn(dir), 1u);
}

// A process killed in the middle of a save leaves no temporary file behind.
TEST(WriteFileAtomically, AKilledWriterLeavesNoTemporaryFile) {
    TestDir dir;
    const std::string file = dir.File("quota.csv");
    TestDir::Write(file, "old");
    // Writing 64 MiB takes long enough that a kill after 1, 5 or 20 ms lands mid-save. The file
    // must then hold either the old text or the complete new one.
    const std::string big(64 << 20, 'x');
    for (int delayMs : {1, 5, 20}) {
        SCOPED_TRACE(delayMs);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child saves forever until SIGKILL ends it, so it never returns into the test
            // framework.
            for (;;) tarvix::WriteFileAtomically(file, big);
        }
        usleep(static_cast<useconds_t>(delayMs) * 1000);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        EXPECT_EQ(FilesIn(dir), 1u);
        const std::string left = TestDir::Read(file);
        EXPECT_TRUE(left == "old" || left == big);
    }
}

// Only a dot, the file name, a dot and a six-character suffix match. .quota.csv.x is too short,
// .keep trails the suffix, and .env.csv belongs to another file, so two of the six entries go and
// four remain.
TEST(RemoveStaleTemporaries, RemovesOnlyTheTemporaryFilesOfThatFile) {
    TestDir dir;
    const std::string file = dir.File("quota.csv");
    for (const char* name : {"quota.csv", ".quota.csv.Ab12Cd", ".quota.csv.zzzzzz", ".quota.csv.x",
                             ".env.csv.Ab12Cd", ".quota.csv.Ab12Cd.keep"})
        TestDir::Write(dir.File(name), "x");
    EXPECT_EQ(tarvix::RemoveStaleTemporaries(file), 2);
    EXPECT_FALSE(std::filesystem::exists(dir.File(".quota.csv.Ab12Cd")));
    EXPECT_EQ(FilesIn(dir), 4u);
}

// A file written in pieces replaces the old one only on Commit; one that is dropped, with or
// without a name yet, leaves the old file alone and nothing beside it.
TEST(StagedFile, TakesThePlaceOnlyWhenCommitted) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named);
        TestDir dir;
        const std::string file = dir.File("Tarvix");
        TestDir::Write(file, "old");
        {
            tarvix::StagedFile staged(file, ".selvend-");
            staged.Write("new ");
            if (named) {
                // The temporary sits in the same directory and is named with the prefix, the base
                // name, a dot and a suffix.
                const std::string& temp = staged.Name();
                EXPECT_EQ(temp.rfind(dir.File(".selvend-Tarvix."), 0), 0u) << temp;
                EXPECT_EQ(tarvix::RemoveStaleTemporaries(file), 0);  // another prefix's file
            }
            EXPECT_EQ(TestDir::Read(file), "old");
        }
        EXPECT_EQ(TestDir::Read(file), "old");
        EXPECT_EQ(FilesIn(dir), 1u);

        tarvix::StagedFile staged(file, ".selvend-");
        staged.Write("new ");
        if (named) staged.Name();
        staged.Write("program");
        staged.Commit();
        EXPECT_EQ(TestDir::Read(file), "new program");
        EXPECT_EQ(FilesIn(dir), 1u);
    }
}

}  // namespace
