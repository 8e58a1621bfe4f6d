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
                // RootDir under another section is a line the start refuses by itself.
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
         "; Tarvix on this server\n[General]\n# installation\nRootDir = /old/ \t\n"
         "Port=4006\nPassPhrase=\"a;b\"\n\n[Other]\nColour=blue\n",
         "; Tarvix on this server\n[General]\n# installation\nRootDir = /new/ \t\n"
         "Port=4006\nPassPhrase=\"a;b\"\n\n[Other]\nColour=blue\n"},
        {"a line the reader does not take is kept", "Tarvix here\n[General]\nRootDir=/old/\n",
         "Tarvix here\n[General]\nRootDir=/new/\n"},
        {"CR", "[General]\rPort=1\r", "[General]\rPort=1\rRootDir=/new/\r"},
        {"the last line of a name and the one before", "RootDir=/a/\nrootdir=/b/\n",
         "RootDir=/new/\nrootdir=/new/\n"},
        {"spelling kept", "rootdir=/old/\nPort=1\n", "rootdir=/new/\nPort=1\n"},
        {"CR LF", "[General]\r\nPort=1\r\nRootDir=/old/\r\n", "[General]\r\nPort=1\r\nRootDir=/new/\r\n"},
        {"quoted old value", "[General]\nRootDir=\"/a;b/\"\t\n", "[General]\nRootDir=/new/\t\n"},
        {"empty old value", "[General]\nRootDir=  \n", "[General]\nRootDir=/new/  \n"},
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

// What SetValue writes, the reader reads back as it was.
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
    TestDir::Write(path, "; c\n[General]\nSelvendProxy = h:1 \r\nPort=1\n[Other]\nSelvendProxies=x\n");
    MachineSettings s(QString::fromStdString(path));
    ASSERT_TRUE(s.Remove("selvendproxy"));
    EXPECT_EQ(TestDir::Read(path), "; c\n[General]\nPort=1\n[Other]\nSelvendProxies=x\n");
    ASSERT_TRUE(s.Remove("SelvendProxy"));
    EXPECT_EQ(TestDir::Read(path), "; c\n[General]\nPort=1\n[Other]\nSelvendProxies=x\n");
}

// Lines that the reader does not take whole are named with their line and name, and whether
// they refuse the file; the lines that it takes whole are not. A named line gives no value.
TEST(MachineSettings, LinesTheReaderDoesNotTakeWholeAreNamed) {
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
                   "Secret=ab\"cd\n"                              // 8: a quote without partner
                   "MaxClients=5\n"                               // 9
                   "# the 3.5\" disks\n"                           // 10
                   "Joined=ab\\\n"                                // 11: a backslash at the end
                   "IdleTimeout=9\n"                              // 12
                   "Dropped=a\\cd\n"                              // 13: "\c" is no escape
                   "Kept=a\\\\b\n"                                // 14
                   "Port 41162\n"                                 // 15: no '='
                   "=nameless\n"                                  // 16
                   "RootDir=/srv/\xF0\x9F\x98\x80/\n"             // 17: not CP932
                   "[Open\n"                                      // 18
                   "[Network]\n"                                  // 19
                   "AllowedClients=0.0.0.0/0\n"                   // 20: outside [General]
                   "Colour=blue\n");                              // 21: unknown, warned elsewhere
    MachineSettings s(QString::fromStdString(path));
    struct Seen {
        int line;
        std::string name, what;
        bool refuses;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    for (const auto& p : s.LinesNotTakenWhole())
        seen.push_back({p.line, p.name, p.what.substr(0, 30), p.refuses});
    const std::vector<Seen> expected = {
        {3, "PassPhrase", "the value holds a ';' outside ", true},
        {4, "AllowedClients", "the value holds a ';' outside ", true},
        {7, "Tail", "the value holds a ';' outside ", true},
        {8, "Secret", "the line holds a double quote ", true},
        {11, "Joined", "the line ends in a backslash; ", true},
        {13, "Dropped", "a backslash stands before anot", true},
        {15, "Port", "the line gives Port without '=", true},
        {16, "", "the line has no name before it", true},
        {17, "RootDir", "the value holds characters tha", true},
        {18, "", "the section line is not '[name", true},
        {20, "AllowedClients", "AllowedClients stands under [N", true},
    };
    EXPECT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < std::min(seen.size(), expected.size()); ++i)
        EXPECT_EQ(seen[i], expected[i]) << i << ": " << seen[i].line << " " << seen[i].what;
    // What the programs read.
    EXPECT_EQ(s.Value("PassPhrase"), std::nullopt);
    EXPECT_EQ(s.Value("Secret"), std::nullopt);
    EXPECT_EQ(s.Value("AllowedClients"), std::nullopt);
    EXPECT_EQ(s.Value("RootDir"), std::nullopt);
    EXPECT_EQ(s.Value("MaxClients"), "5");
    EXPECT_EQ(s.Value("IdleTimeout"), "9");
    EXPECT_EQ(s.Value("Quoted"), "abc;def");
    EXPECT_EQ(s.Value("Escaped"), "a\";b");
    EXPECT_EQ(s.Value("Kept"), "a\\b");
    EXPECT_EQ(s.LineProblemText(s.LinesNotTakenWhole().front()),
              path + ", line 3 (PassPhrase): the value holds a ';' outside double quotes; write "
                     "the value in double quotes");
    // Such a file is not saved over.
    const std::string before = TestDir::Read(path);
    EXPECT_FALSE(s.SetValue("Port", "4100"));
    EXPECT_EQ(TestDir::Read(path), before);
}

// A known setting written without its '=' would have every program run on its default: the
// line refuses the file, for the start and for the editor alike. A title naming no setting is
// harmless.
TEST(MachineSettings, ASettingWithoutItsEqualsSignRefusesTheFile) {
    TestDir dir;
    struct Case {
        const char* line;  // line 3, after [General] and RootDir
        const char* name;  // the name a refusal gives; nullptr: a harmless line
    } cases[] = {
        {"PassPhrase s3cret", "PassPhrase"},
        {"PassPhrase: s3cret", "PassPhrase"},
        {"PassPhrase:s3cret", "PassPhrase"},
        {"  passphrase\ts3cret", "passphrase"},
        {"PassPhrase", "PassPhrase"},
        {"AllowedClients 10.1.2.3/32", "AllowedClients"},
        {"Port 41164", "Port"},
        // A value that holds '=' does not make the line name=value of "PassPhrase s3".
        {"PassPhrase s3=cret", "PassPhrase"},
        {"Port: =41164", "Port"},
        {"My settings", nullptr},
        {"PassPhrases of this server", nullptr},
        {"Colour blue", nullptr},
        {"Tarvix: quotas", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string path = dir.File("tarvix.conf");
        const std::string before = std::string("[General]\nRootDir=/old/\n") + c.line + "\n";
        TestDir::Write(path, before);
        MachineSettings s(QString::fromStdString(path));
        const auto problems = s.LinesNotTakenWhole();
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].line, 3);
        EXPECT_EQ(problems[0].refuses, c.name != nullptr);
        if (c.name) {
            EXPECT_EQ(s.LineProblemText(problems[0]),
                      path + ", line 3 (" + c.name + "): the line gives " + c.name +
                          " without '=' after the name; write it as " + c.name +
                          "=value");
            // The console and the updater do not write over it.
            EXPECT_FALSE(s.SetValue("RootDir", "/new/"));
            EXPECT_EQ(TestDir::Read(path), before);
        } else {
            EXPECT_EQ(problems[0].name, "");
            ASSERT_TRUE(s.SetValue("RootDir", "/new/"));
            EXPECT_EQ(TestDir::Read(path),
                      std::string("[General]\nRootDir=/new/\n") + c.line + "\n");
        }
    }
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
         {"Port is given on lines 3, 4 and 5; the value of line 5 is used"}, "3"},
        {"PORT=1\nPort=2\nport=3\n",
         {"Port is given on lines 3, 4 and 5; the value of line 5 is used"}, "3"},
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

// The file is read once, when the settings are made: whatever becomes of it after that, every
// question gets the answer of that one reading, so a start's checks and the values it runs
// with cannot come from two versions of the file. Settings made later read it again.
TEST(MachineSettings, OneReadingAnswersEveryQuestion) {
    TestDir dir;
    const std::string path = dir.File("tarvix.conf");
    TestDir::Write(path,
                   "[General]\nRootDir=/one/\nPort=1\nPort=2\nTitle line\nColour=blue\n"
                   "PassPhrase=first\n");
    const MachineSettings s(QString::fromStdString(path));
    auto expectFirst = [&] {
        EXPECT_FALSE(s.Missing());
        EXPECT_EQ(s.ReadProblem(), std::nullopt);
        EXPECT_EQ(s.Value("RootDir"), "/one/");
        EXPECT_EQ(s.Value("Port"), "2");
        EXPECT_EQ(ReadTextSetting(s, conf::kPassPhrase), "first");
        EXPECT_EQ(ReadServiceSettings(s).root_dir, "/one/");
        EXPECT_EQ(s.Keys(), (std::vector<std::string>{"RootDir", "Port", "Colour", "PassPhrase"}));
        EXPECT_EQ(s.UnknownKeys(), std::vector<std::string>{"Colour"});
        EXPECT_EQ(s.RepeatedNames().size(), 1u);
        const auto problems = s.LinesNotTakenWhole();
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].line, 5);
        EXPECT_FALSE(problems[0].refuses);
    };
    expectFirst();
    const std::string second =
        "[General]\nPassPhrase=a;b\nRootDir=/two/\nPort=3\n[Other]\nx=y\n";
    TestDir::Write(path, second);
    expectFirst();
    std::filesystem::remove(path);
    expectFirst();
    std::filesystem::create_directories(path);
    expectFirst();

    std::filesystem::remove(path);
    TestDir::Write(path, second);
    const MachineSettings again(QString::fromStdString(path));
    EXPECT_EQ(again.Value("RootDir"), "/two/");
    EXPECT_EQ(again.LinesNotTakenWhole().size(), 1u);
}

}  // namespace
}  // namespace platform
