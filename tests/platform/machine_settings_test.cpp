#include "platform/machine_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Not Found RootDir Registry");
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

TEST(MachineSettings, ParsePortTakesOnlyADecimalPortNumber) {
    struct Case {
        const char* text;
        int port;  // 0: rejected
    } cases[] = {{"4006", 4006}, {" 80 ", 80}, {"65535", 65535}, {"0", 0},
                 {"65536", 0},   {"-1", 0},    {"abc", 0},       {"", 0},
                 {"40 06", 0},   {"4006x", 0}, {"0x10", 0},      {"999999", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = ParsePort(c.text);
        EXPECT_EQ(got.value_or(0), c.port);
    }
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
