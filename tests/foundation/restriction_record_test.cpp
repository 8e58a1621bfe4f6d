// The journal of the write restrictions: one writer, a cut last append set aside, a file that
// grows with what changes and is rewritten now and then, and a failed write that counts for
// nothing.
#include "foundation/restriction_record.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "in_child.h"
#include "test_dir.h"

namespace writeright {
namespace {

using posixacl::Tag;

TakenPath Path(const std::string& path, std::uint64_t ino) {
    TakenPath p;
    p.path = path;
    p.dev = 1;
    p.ino = ino;
    p.entries = {{false, Tag::User, 1001}};
    return p;
}

struct Opened {
    explicit Opened(const TestDir& dir) : record(dir.Path().string()) {
        EXPECT_TRUE(record.Lock(std::chrono::milliseconds(0)).ok());
        EXPECT_TRUE(record.Load().ok());
    }
    RestrictionRecord record;
};

TEST(RestrictionRecord, OneWriterAtATime) {
    TestDir dir;
    Opened first(dir);
    RestrictionRecord second(dir.Path().string());
    const Status s = second.Lock(std::chrono::milliseconds(100));
    EXPECT_EQ(s.code(), Status::Code::Failed);
    EXPECT_EQ(s.error(), EWOULDBLOCK);
    EXPECT_NE(s.why().find("service"), std::string::npos);
    RestrictionRecord::Batch batch;
    batch.Ended("bob", "/q");
    EXPECT_EQ(second.Append(batch, true).code(), Status::Code::NotRecorded);
    struct stat st {};
    ASSERT_EQ(::stat(dir.File(kRestrictionLockFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(RestrictionRecord, ACutLastAppendIsSetAside) {
    TestDir dir;
    std::size_t whole = 0;
    {
        Opened o(dir);
        RestrictionRecord::Batch a;
        a.Taken("ann", "/a", Path("/a", 1));
        ASSERT_TRUE(o.record.Append(a, true).ok());
        whole = std::filesystem::file_size(dir.File(kKeptRestrictionsFile));
        RestrictionRecord::Batch b;
        b.Taken("bob", "/b", Path("/b", 2));
        ASSERT_TRUE(o.record.Append(b, true).ok());
    }
    const std::string file = dir.File(kKeptRestrictionsFile);
    const std::string text = TestDir::Read(file);
    // Cut anywhere in the second append: the first still reads, the second is set aside.
    for (std::size_t at : {whole + 1, whole + 10, text.size() - 1}) {
        SCOPED_TRACE(at);
        TestDir::Write(file, text.substr(0, at));
        Opened o(dir);
        EXPECT_TRUE(o.record.Usable());
        EXPECT_TRUE(o.record.Find("ann", "/a"));
        EXPECT_FALSE(o.record.Find("bob", "/b"));
        ASSERT_EQ(o.record.Notes().size(), 1u);
        // Once its first line is whole, the note names whom it was for.
        EXPECT_EQ(o.record.Notes()[0].find("bob on /b") != std::string::npos,
                  at > whole + std::string("U bob /b\n").size() - 1)
            << o.record.Notes()[0];
        // Rewritten at once, so that the next append follows a whole batch.
        EXPECT_EQ(TestDir::Read(file), RecordText(o.record.Kept()));
        RestrictionRecord::Batch c;
        c.Taken("cat", "/c", Path("/c", 3));
        ASSERT_TRUE(o.record.Append(c, true).ok());
    }
    Opened o(dir);
    EXPECT_TRUE(o.record.Find("cat", "/c"));
    EXPECT_TRUE(o.record.Notes().empty());
}

// The file grows with what changes, and is rewritten only once it holds far more than what is in
// force; a load of such a file and the first version are rewritten too.
TEST(RestrictionRecord, GrowsWithTheChangesAndIsRewrittenNowAndThen) {
    TestDir dir;
    const std::string file = dir.File(kKeptRestrictionsFile);
    {
        Opened o(dir);
        const std::string longName(2000, 'n');
        std::uint64_t rewrites = 0, lastSize = 0, appended = 0;
        for (int i = 0; i < 3000; ++i) {
            const std::string user = "u" + std::to_string(i);
            RestrictionRecord::Batch take, end;
            take.Taken(user, "/home/" + user, Path("/home/" + user + "/" + longName, i));
            ASSERT_TRUE(o.record.Append(take, false).ok());
            end.Ended(user, "/home/" + user);
            ASSERT_TRUE(o.record.Append(end, false).ok());
            if (i % 100 == 99) {
                ASSERT_TRUE(o.record.Sync().ok());
            }
            const std::uint64_t size = std::filesystem::file_size(file);
            if (size < lastSize) ++rewrites;
            appended += size > lastSize ? size - lastSize : size;
            lastSize = size;
        }
        // About 6 MB of changes, rewritten every 1 to 2 MB, never once per change.
        EXPECT_GE(rewrites, 2u);
        EXPECT_LE(rewrites, 6u);
        EXPECT_LT(o.record.BytesWritten(), 2 * appended);
        RestrictionRecord::Batch last;
        last.Taken("z", "/z", Path("/z", 9));
        ASSERT_TRUE(o.record.Append(last, true).ok());
        ASSERT_TRUE(o.record.Compact().ok());
        EXPECT_EQ(TestDir::Read(file), RecordText(o.record.Kept()));
    }

    // A first-version file reads, and is written again in the current one.
    TestDir::Write(file, "tarvix kept write restrictions 1\nR bob /q 1\nP 1 2 au1001,dm0 /q\n");
    Opened old(dir);
    ASSERT_TRUE(old.record.Find("bob", "/q"));
    EXPECT_TRUE(old.record.Find("bob", "/q")->releasing);
    EXPECT_EQ(TestDir::Read(file), RecordText(old.record.Kept()));
    EXPECT_EQ(TestDir::Read(file).rfind("tarvix kept write restrictions 2\n", 0), 0u);
}

// A write that fails (the disk full) leaves the file as it was and counts for nothing; the next
// one that can be written follows a whole batch.
TEST(RestrictionRecord, AFailedWriteCountsForNothing) {
    TestDir dir;
    const std::string file = dir.File(kKeptRestrictionsFile);
    const int status = InChild([&] {
        Opened o(dir);
        RestrictionRecord::Batch a;
        a.Taken("ann", "/a", Path("/a", 1));
        if (!o.record.Append(a, true).ok()) return 1;
        const auto size = std::filesystem::file_size(file);
        // Writes past this size fail as on a full disk.
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {size + 40, size + 40};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        RestrictionRecord::Batch big;
        for (int i = 0; i < 20; ++i) big.Taken("bob", "/b", Path("/b/" + std::to_string(i), 10 + i));
        const Status s = o.record.Append(big, true);
        if (s.code() != Status::Code::NotRecorded || s.why().find("large") == std::string::npos)
            return 3;
        if (o.record.Find("bob", "/b")) return 4;
        if (std::filesystem::file_size(file) != size) return 5;
        RestrictionRecord::Batch small;
        small.Ended("ann", "/a");
        if (!o.record.Append(small, true).ok()) return 6;
        return 0;
    });
    ASSERT_EQ(status, 0);
    Opened o(dir);
    EXPECT_TRUE(o.record.Kept().Empty());
    EXPECT_TRUE(o.record.Notes().empty());
}

}  // namespace
}  // namespace writeright
