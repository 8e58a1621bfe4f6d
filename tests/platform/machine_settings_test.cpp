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
        {"[General]\nRootDri=/opt/tarvix/\n", false, "", ""},
        {"[Genral]\nRootDir=/opt/tarvix/\n", false, "", ""},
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
                // A misspelt name or section is named with it.
                std::string expected = c.content ? "RootDir is not set in " + path
                                                 : path + " does not exist; it must set RootDir";
                if (c.content && std::string(c.content).find("RootDri") != std::string::npos)
                    expected += "; RootDri is not a known setting";
                if (c.content && std::string(c.content).find("Genral") != std::string::npos)
                    expected += "; Genral/RootDir is not a known setting (settings stand under "
                                "[General], not [Genral])";
                EXPECT_EQ(e.what(), expected);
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

// Lines that the INI reader would not take as written are named with their line and name; the
// lines that it takes whole are not. The reader's own result shows what each named line loses.
TEST(MachineSettings, LinesTheReaderWouldNotTakeWholeAreNamed) {
    TestDir dir;
    const std::string path = dir.File("tarvix.conf");
    TestDir::Write(path,
                   "\xEF\xBB\xBF[General]\n"                      // 1
                   "; a comment line\n"                           // 2
                   "PassPhrase=abc;def\n"                         // 3: cut at ';'
                   "AllowedClients=127.0.0.1; 10.0.0.0/8\n"       // 4: cut at ';'
                   "Quoted=\"abc;def\"\n"                         // 5
                   "Escaped=\"a\\\";b\"\n"                         // 6
                   "Tail=\"x\" ; y\n"                              // 7: a comment after it
                   "Secret=ab\"cd\n"                              // 8: swallows 9 and 10
                   "MaxClients=5\n"                               // 9
                   "Port=41161\n"                                 // 10
                   "\"\n"                                         // 11: closes the quote of 8
                   "Joined=ab\\\n"                                // 12: swallows 13
                   "IdleTimeout=9\n"                              // 13
                   "Dropped=a\\cd\n"                              // 14: "\c" is no escape
                   "Kept=a\\\\b\\tc\\x41\n"                        // 15: escapes of the reader
                   "Port 41162\n"                                 // 16: no '='
                   "=nameless\n"                                  // 17
                   "  # a comment\n"                              // 18
                   "\n"                                           // 19
                   "[Open\n");                                    // 20
    MachineSettings s(QString::fromStdString(path));
    struct Seen {
        int line;
        std::string name, what;
    };
    std::vector<Seen> seen;
    for (const auto& p : s.LinesNotTakenWhole())
        seen.push_back({p.line, p.name, p.what.substr(0, 30)});
    const std::vector<Seen> expected = {
        {3, "PassPhrase", "the value holds a ';' outside "},
        {4, "AllowedClients", "the value holds a ';' outside "},
        {7, "Tail", "the value holds a ';' outside "},
        {8, "Secret", "the line holds a double quote "},
        {11, "", "the line holds a double quote "},
        {12, "Joined", "the line ends in a backslash, "},
        {14, "Dropped", "a backslash that starts no esc"},
        {16, "", "the line is no section, commen"},
        {17, "", "the line has no name before it"},
        {20, "", "the section header has no clos"},
    };
    EXPECT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < std::min(seen.size(), expected.size()); ++i) {
        EXPECT_EQ(seen[i].line, expected[i].line) << i;
        EXPECT_EQ(seen[i].name, expected[i].name) << i;
        EXPECT_EQ(seen[i].what, expected[i].what) << i;
    }
    // What the reader makes of the named lines, and of the ones it takes whole.
    EXPECT_EQ(s.Value("PassPhrase"), "abc");
    EXPECT_NE(s.Value("Secret"), "ab\"cd");
    EXPECT_EQ(s.Value("MaxClients"), std::nullopt);
    EXPECT_EQ(s.Value("IdleTimeout"), std::nullopt);
    EXPECT_EQ(s.Value("Dropped"), "ad");
    EXPECT_EQ(s.Value("Quoted"), "abc;def");
    EXPECT_EQ(s.Value("Escaped"), "a\";b");
    EXPECT_EQ(s.Value("Kept"), "a\\b\tcA");
    EXPECT_EQ(s.LineProblemText(s.LinesNotTakenWhole().front()),
              path + ", line 3 (PassPhrase): the value holds a ';' outside double quotes, which "
                     "would cut it short; write the value in double quotes");
}

// A name given twice: the warning names the line whose value the programs read.
TEST(MachineSettings, ANameGivenTwiceNamesTheLineUsed) {
    TestDir dir;
    struct Case {
        const char* lines;  // after [General] and RootDir (lines 1 and 2)
        std::vector<std::string> told;
        const char* used;  // Port as the programs read it
    } cases[] = {
        {"Port=1\nPort=2\n", {"Port is given on lines 3 and 4; the value of line 4 is used"}, "2"},
        {"port=1\nPORT=2\nport=3\n",
         {"Port is given on lines 3, 4 and 5; the value of line 4 is used"}, "2"},
        {"PORT=1\nPort=2\nport=3\n",
         {"Port is given on lines 3, 4 and 5; the value of line 4 is used"}, "2"},
        {"Port=1\n[Extra]\nPort=2\n", {}, "1"},
        {"Port=1\n[general]\nPort=2\n",
         {"Port is given on lines 3 and 5; the value of line 5 is used"}, "2"},
        {"Port=1\nMaxClients=4\n", {}, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        const std::string path = dir.File("tarvix.conf");
        TestDir::Write(path, std::string("[General]\nRootDir=/opt/tarvix/\n") + c.lines);
        MachineSettings s(QString::fromStdString(path));
        EXPECT_EQ(s.RepeatedNames(), c.told);
        EXPECT_EQ(s.Value("Port"), c.used);
    }
}

}  // namespace
}  // namespace platform
