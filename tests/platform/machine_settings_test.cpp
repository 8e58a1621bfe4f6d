#include "platform/machine_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/sjis.h"
#include "test_dir.h"

namespace platform {
namespace {

TEST(MachineSettings, ConfPathComesFromTheEnvironment) {
    ::setenv("TARVIX_CONF", "/tmp/x/tarvix.conf", 1);
    EXPECT_EQ(MachineSettingsPath(), "/tmp/x/tarvix.conf");
    ::unsetenv("TARVIX_CONF");
    EXPECT_EQ(MachineSettingsPath(), "/etc/tarvix/tarvix.conf");
}

TEST(MachineSettings, ServiceSettingsNeedRootDirAndDefaultThePort) {
    TestDir dir;
    struct Case {
        const char* content;  // nullptr: no file at all
        bool ok;
        const char* root;
        const char* port;
    } cases[] = {
        {"[General]\nRootDir=/opt/tarvix/\nPort=5000\n", true, "/opt/tarvix/", "5000"},
        {"[General]\nRootDir=/opt/tarvix/\n", true, "/opt/tarvix/", "4006"},
        {"[General]\nrootdir=/opt/a,b/\nPORT=abc\n", true, "/opt/a,b/", "abc"},
        {"[General]\nPort=5000\n", false, "", ""},
        {"", false, "", ""},
        {nullptr, false, "", ""},
        {"\x01\x02 not an ini file", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(missing)");
        const std::string path = dir.File("tarvix.conf");
        std::filesystem::remove(path);
        if (c.content) TestDir::Write(path, c.content);
        MachineSettings s(QString::fromStdString(path));
        if (!c.ok) {
            try {
                ReadServiceSettings(s);
                ADD_FAILURE() << "no exception";
            } catch (const RootDirMissing& e) {
                EXPECT_EQ(e.what(), c.content ? "RootDir is not set in " + path
                                              : path + " does not exist; it must set RootDir");
            }
            continue;
        }
        const ServiceSettings got = ReadServiceSettings(s);
        EXPECT_EQ(got.root_dir, c.root);
        EXPECT_EQ(got.port, c.port);
    }
}

TEST(MachineSettings, UnreadableFileCountsAsMissing) {
    TestDir dir;
    // A folder in the file's place cannot be read as a file, even by root.
    const std::string path = dir.File("tarvix.conf");
    std::filesystem::create_directories(path + "/RootDir=x");
    EXPECT_THROW(ReadServiceSettings(MachineSettings(QString::fromStdString(path))),
                 std::runtime_error);
    if (::geteuid() != 0) {
        const std::string file = dir.File("locked.conf");
        TestDir::Write(file, "[General]\nRootDir=/opt/tarvix/\n");
        ::chmod(file.c_str(), 0);
        EXPECT_THROW(ReadServiceSettings(MachineSettings(QString::fromStdString(file))),
                     std::runtime_error);
    }
}

TEST(MachineSettings, ValuesAreCp932InsideAndUtf8InTheFile) {
    TestDir dir;
    const std::string path = dir.File("sub/tarvix.conf");
    std::filesystem::create_directories(dir.File("sub"));
    MachineSettings s(QString::fromStdString(path));
    const std::string root = sjis::FromUtf8("/srv/容量/");
    ASSERT_TRUE(s.SetValue("RootDir", root));
    ASSERT_TRUE(s.SetValue("Port", "4100"));
    EXPECT_EQ(s.Value("RootDir"), root);
    EXPECT_EQ(s.Value("rootDIR"), root);
    EXPECT_NE(TestDir::Read(path).find("容量"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(s.Remove("port"));
    EXPECT_FALSE(s.Value("Port").has_value());
    EXPECT_EQ(ReadServiceSettings(s).port, "4006");
}

// A value is changed where it stands: comments, the order of the keys, other sections, spacing
// and line ends stay byte for byte.
TEST(MachineSettings, SetValueChangesOnlyItsOwnValueInPlace) {
    TestDir dir;
    struct Case {
        const char* name;
        const char* before;  // nullptr: no file
        const char* after;
    } cases[] = {
        {"commented file",
         "; Tarvix on this server\n[General]\n# installation\nRootDir = /old/ ; by hand\n"
         "Port=4006\nPassPhrase=\"a;b\"\n\n[Other]\nRootDir=/x/\n",
         "; Tarvix on this server\n[General]\n# installation\nRootDir = /new/ ; by hand\n"
         "Port=4006\nPassPhrase=\"a;b\"\n\n[Other]\nRootDir=/x/\n"},
        {"spelling kept", "rootdir=/old/\nPort=1\n", "rootdir=/new/\nPort=1\n"},
        {"CR LF", "[General]\r\nPort=1\r\nRootDir=/old/\r\n", "[General]\r\nPort=1\r\nRootDir=/new/\r\n"},
        {"quoted old value", "[General]\nRootDir=\"/a;b/\"\t; c\n", "[General]\nRootDir=/new/\t; c\n"},
        {"added to General", "[General]\nPort=1\n\n[Other]\nA=1\n",
         "[General]\nPort=1\nRootDir=/new/\n\n[Other]\nA=1\n"},
        {"added with CR LF", "[General]\r\nPort=1\r\n", "[General]\r\nPort=1\r\nRootDir=/new/\r\n"},
        {"added before the first section", "; c\n[Other]\nA=1\n", "; c\nRootDir=/new/\n[Other]\nA=1\n"},
        {"no line end at the end", "[General]\nPort=1", "[General]\nPort=1\nRootDir=/new/\n"},
        {"empty file", "", "[General]\nRootDir=/new/\n"},
        {"no file", nullptr, "[General]\nRootDir=/new/\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("tarvix.conf");
        std::filesystem::remove(path);
        if (c.before) TestDir::Write(path, c.before);
        MachineSettings s(QString::fromStdString(path));
        ASSERT_TRUE(s.SetValue("RootDir", "/new/"));
        EXPECT_EQ(TestDir::Read(path), c.after);
        EXPECT_EQ(s.Value("RootDir"), "/new/");
    }
}

// What SetValue writes, the INI reader reads back as it was.
TEST(MachineSettings, ValuesReadBackAsWritten) {
    TestDir dir;
    const std::string path = dir.File("tarvix.conf");
    TestDir::Write(path, "[General]\n; kept\nRootDir=/old/\n");
    MachineSettings s(QString::fromStdString(path));
    // Of different lengths: a reader takes a file of the same size and time as unchanged.
    for (const char* utf8 : {"/srv/容量/", "/srv/a;b/", "/srv/a,bc/", " lead and tail ", "a\"b",
                             "a\\bcdef", "@at", "x=yz", "", "tab\there"}) {
        SCOPED_TRACE(utf8);
        const std::string value = sjis::FromUtf8(utf8);
        ASSERT_TRUE(s.SetValue("RootDir", value));
        EXPECT_EQ(s.Value("RootDir"), value);
        EXPECT_EQ(TestDir::Read(path).rfind("[General]\n; kept\nRootDir=", 0), 0u);
    }
    ASSERT_TRUE(s.SetValue("Port", "4100"));
    EXPECT_EQ(s.Value("Port"), "4100");
}

// The file is replaced in one step and keeps its mode, owner and group; an unchanged value
// writes nothing.
TEST(MachineSettings, SetValueKeepsTheFilesModeAndOwner) {
    TestDir dir;
    const std::string path = dir.File("tarvix.conf");
    TestDir::Write(path, "[General]\nRootDir=/old/\n");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(path.c_str(), 1, 2), 0);
    }
    MachineSettings s(QString::fromStdString(path));
    ASSERT_TRUE(s.SetValue("RootDir", "/new/"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, root ? 1u : ::geteuid());
    EXPECT_EQ(st.st_gid, root ? 2u : ::getegid());
    const ino_t inode = st.st_ino;
    ASSERT_TRUE(s.SetValue("rootdir", "/new/"));
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inode);

    // A conf that is a link: the link stays, its target changes.
    const std::string target = dir.File("real.conf");
    std::filesystem::rename(path, target);
    std::filesystem::create_symlink(target, path);
    ASSERT_TRUE(s.SetValue("RootDir", "/third/"));
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(TestDir::Read(target), "[General]\nRootDir=/third/\n");
}

TEST(MachineSettings, RemoveTakesOnlyItsOwnLine) {
    TestDir dir;
    const std::string path = dir.File("tarvix.conf");
    TestDir::Write(path, "; c\n[General]\nSelvendProxy = h:1 ; via\r\nPort=1\n[Other]\nSelvendProxy=x\n");
    MachineSettings s(QString::fromStdString(path));
    ASSERT_TRUE(s.Remove("selvendproxy"));
    EXPECT_EQ(TestDir::Read(path), "; c\n[General]\nPort=1\n[Other]\nSelvendProxy=x\n");
    ASSERT_TRUE(s.Remove("SelvendProxy"));
    EXPECT_EQ(TestDir::Read(path), "; c\n[General]\nPort=1\n[Other]\nSelvendProxy=x\n");
}

// The INI reader takes a ';' outside double quotes for the start of a comment.
TEST(MachineSettings, ValuesThatTheReaderWouldCutAreNamed) {
    TestDir dir;
    const std::string path = dir.File("tarvix.conf");
    TestDir::Write(path,
                   "[General]\n"
                   "; a comment line\n"
                   "PassPhrase=abc;def\n"
                   "AllowedClients=127.0.0.1; 10.0.0.0/8\n"
                   "Quoted=\"abc;def\"\n"
                   "Escaped=\"a\\\";b\"\n"
                   "Port=4006\n"
                   "Tail=\"x\" ; y\n");
    MachineSettings s(QString::fromStdString(path));
    EXPECT_EQ(s.CutValues(), (std::vector<std::string>{"PassPhrase", "AllowedClients", "Tail"}));
    EXPECT_EQ(s.Value("Quoted"), "abc;def");
}

}  // namespace
}  // namespace platform
