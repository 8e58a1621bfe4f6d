/*
 * Checks WriteOutputFile and OpenOutputForAppend, which refuse symbolic links, dangling ones
 * included, as well as folders and FIFOs, throwing std::system_error with the errno. A file
 * reached through a link is never written.
 */
#include "foundation/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "test_dir.h"

namespace tarvix {
namespace {

// Returns the error code of a std::system_error thrown by f, or 0 if f returns normally; other
// exceptions pass through.
int ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::system_error& e) {
        return e.code().value();
    }
    return 0;
}

TEST(WriteOutputFile, RefusesALinkAndLeavesItAndItsTargetAlone) {
    TestDir dir;
    const std::string target = dir.File("target"), link = dir.File("out.csv");
    TestDir::Write(target, "kept");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    try {
        WriteOutputFile(link, "new");
        FAIL() << "written through the link";
    } catch (const std::system_error& e) {
        EXPECT_TRUE(IsRefusedLink(e));
    }
    EXPECT_EQ(TestDir::Read(target), "kept");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // A dangling link is refused too, rather than creating its target.
    ASSERT_EQ(::symlink(dir.File("nothing").c_str(), dir.File("dangling").c_str()), 0);
    EXPECT_EQ(ErrorOf([&] { WriteOutputFile(dir.File("dangling"), "new"); }), ELOOP);
    EXPECT_FALSE(std::filesystem::exists(dir.File("nothing")));
}

// The name is replaced by a new 0600 file instead of being written in place, so the hard-linked
// file keeps its text and the output has one link.
TEST(WriteOutputFile, ReplacesAFileAndNeverWritesIntoAHardLink) {
    TestDir dir;
    const std::string other = dir.File("other"), out = dir.File("out.csv");
    TestDir::Write(other, "kept");
    ASSERT_EQ(::link(other.c_str(), out.c_str()), 0);
    WriteOutputFile(out, "new");
    EXPECT_EQ(TestDir::Read(out), "new");
    EXPECT_EQ(TestDir::Read(other), "kept");
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_nlink, 1u);

    std::filesystem::create_directories(dir.File("folder"));
    EXPECT_EQ(ErrorOf([&] { WriteOutputFile(dir.File("folder"), "x"); }), EISDIR);
}

TEST(OpenOutputForAppend, AppendsToARegularFileOnly) {
    TestDir dir;
    const std::string log = dir.File("log");
    // Each pass opens the file anew; "ab" shows the second write was appended, not truncated.
    for (const char* text : {"a", "b"}) {
        const int fd = OpenOutputForAppend(log);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text, 1), 1);
        ::close(fd);
    }
    EXPECT_EQ(TestDir::Read(log), "ab");

    ASSERT_EQ(::symlink(log.c_str(), dir.File("link").c_str()), 0);
    EXPECT_EQ(ErrorOf([&] { ::close(OpenOutputForAppend(dir.File("link"))); }), ELOOP);
    // A FIFO without a reader neither blocks nor is taken.
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    // The FIFO is refused at once instead of waiting for a reader, and the refused link open left
    // the log untouched.
    EXPECT_EQ(ErrorOf([&] { ::close(OpenOutputForAppend(dir.File("fifo"))); }), EINVAL);
    EXPECT_EQ(TestDir::Read(log), "ab");
}

}  // namespace
}  // namespace tarvix
