// Mardle run as root must not write through a symbolic link that another account planted in a
// world-writable sticky folder such as /tmp: the link and its target stay as they are.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDate>
#include <filesystem>
#include <string>

#include "installation.h"
#include "run_captured.h"
#include "test_accounts.h"

namespace {

TEST(PlantedLink, OutputsAreNeverWrittenThroughALinkOfAnotherAccount) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    TestAccount planter("tvxlink" + std::to_string(::getpid() % 100000), 61500);
    ASSERT_TRUE(planter.ok());

    Installation inst;
    const std::string bin = inst.dir().File("bin");
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(MARDLE, bin + "/Mardle");
    inst.StartForeground();

    // A sticky folder everyone may write, as /tmp is, and a file only root may write.
    const std::string shared = inst.dir().File("shared");
    std::filesystem::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string target = inst.dir().File("root-only.txt");
    TestDir::Write(target, "root:secret\n");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);

    const std::string kError = "エラーが発生いたしました。\n";
    for (const char* option : {"-e", "-r"}) {
        SCOPED_TRACE(option);
        const std::string link = shared + "/out.csv";
        std::filesystem::remove(link);
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), planter.uid(), planter.uid()), 0);

        const Outcome o = RunCaptured(bin + "/Mardle", {"127.0.0.1", option, link}, shared, true);
        EXPECT_EQ(o.exit, 1);
        EXPECT_EQ(
            o.out,
            kError + link +
                " 指定されたファイルはシンボリックリンクです。リンク先には書き込みません。\n");
        EXPECT_EQ(TestDir::Read(target), "root:secret\n");
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(st.st_uid, planter.uid());
        EXPECT_EQ(std::filesystem::read_symlink(link), target);
    }

    // The daily log is no way through either.
    const std::string log = bin + "/Log";
    std::filesystem::create_directories(log);
    ASSERT_EQ(::chmod(log.c_str(), 01777), 0);
    const std::string logName =
        log + "/mardle" + QDate::currentDate().toString("yyyyMMdd").toStdString() + ".log";
    std::filesystem::remove(logName);  // the runs above made it
    ASSERT_EQ(::symlink(target.c_str(), logName.c_str()), 0);
    ASSERT_EQ(::lchown(logName.c_str(), planter.uid(), planter.uid()), 0);
    const Outcome o = RunCaptured(bin + "/Mardle", {"127.0.0.1", "-e", "fresh.csv"}, shared, true);
    EXPECT_EQ(o.exit, 1);
    EXPECT_EQ(o.out,
              kError + logName +
                  " 指定されたファイルはシンボリックリンクです。リンク先には書き込みません。\n");
    EXPECT_EQ(TestDir::Read(target), "root:secret\n");
    EXPECT_FALSE(std::filesystem::exists(shared + "/fresh.csv"));
}

}  // namespace
