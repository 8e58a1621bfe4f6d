// Conf files as administrators write them, through the real service's start: each either runs
// with exactly the values a reader of the file sees (the port, the pass phrase, who may connect)
// or refuses to start and names the line. Clients connect from 127.0.0.2 (allowed) and
// 127.0.0.3 (outside AllowedClients).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/protocol_line.h"
#include "installation.h"

namespace {

// What a client from `from` meets on `port` when it asks for the version in `phrase`:
// "answered", "no answer" (the line was no command in the service's pass phrase), "denied"
// (closed without a banner) or "nothing listens".
std::string Ask(int port, const char* from, const std::string& phrase) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval wait{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return "nothing listens";
    }
    tarvix::LineFramer framer;
    bool banner = false, answered = false;
    auto readUntil = [&](const bool& done) {
        char buffer[4096];
        for (ssize_t n; !done && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            framer.Feed(std::string_view(buffer, std::size_t(n)), [&](std::string line) {
                if (line == tarvix::kServerBanner) banner = true;
                else if (tarvix::DecodeLine(line, phrase).find("read ver end") != std::string::npos)
                    answered = true;
            });
        }
    };
    readUntil(banner);
    if (banner) {
        // Three times: the service closes after three lines that are no command in its phrase.
        std::string wire;
        for (int i = 0; i < 3; ++i) wire += tarvix::EncodeLine("PC|read ver", phrase);
        (void)!::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL);
        readUntil(answered);
    }
    ::close(fd);
    return answered ? "answered" : banner ? "no answer" : "denied";
}

struct Case {
    const char* what;
    // The conf file; "@R" stands for RootDir, "@P" for the port.
    std::string conf;
    // Refused: what the start names after the conf file's path. Else the pass phrase the
    // service runs with (its port and AllowedClients=127.0.0.2/32 are those of the file) and a
    // warning it must give ("" for none).
    std::string refused;
    std::string phrase;
    std::string warning = "";
};

std::string Filled(std::string text, const Installation& inst) {
    for (auto [mark, value] : {std::pair<std::string, std::string>{"@R", inst.root()},
                               {"@P", std::to_string(inst.port())}}) {
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
            text.replace(at, mark.size(), value);
    }
    return text;
}

const std::string kHead = "[General]\nRootDir=@R\nPort=@P\n";
const std::string kAllowed = "AllowedClients=127.0.0.2/32\n";

TEST(ConfFile, TheServiceRunsWithWhatTheFileSaysOrNamesTheLine) {
    using namespace std::string_literals;
    const Case cases[] = {
        // Comment lines hold any text: quotes, a backslash at the end.
        {"a comment with one double quote",
         kHead + "# the 3.5\" disk array\nPassPhrase=secret\n" + kAllowed, "", "secret"},
        {"a comment ending in a backslash",
         kHead + "# old install: C:\\Tarvix\\\nPassPhrase=secret\n" + kAllowed, "", "secret"},
        {"two comments that pair their quotes",
         kHead + "# a \"quote\nPassPhrase=secret\n" + kAllowed + "; and its \"partner\n", "",
         "secret"},
        {"a section line with a quote",
         "[General]\"\nRootDir=@R\nPort=@P\nPassPhrase=secret\n" + kAllowed + "[General]\"\n",
         ", line 1: ", ""},
        {"CR line ends and a quote",
         "[General]\rRootDir=@R\rPort=@P\r# the 3.5\" disks\rPassPhrase=secret\r"
         "AllowedClients=127.0.0.2/32\r",
         "", "secret"},
        {"a percent escape in a name",
         kHead + "PassPhrase=secret\n" + kAllowed + "Allowed%43lients=0.0.0.0/0\n", "", "secret",
         "Allowed%43lients is not a known setting; it is ignored"},
        {"a value starting with @@", kHead + "PassPhrase=@@x\n" + kAllowed, "", "@@x"},
        {"a value that looks typed", kHead + "PassPhrase=@String(abc)\n" + kAllowed, "",
         "@String(abc)"},
        {"commas and a blank", kHead + "PassPhrase=ab, cd\n" + kAllowed, "", "ab, cd"},
        {"a NUL inside a value", "[General]\nRootDir=@R\nPort=@P\0" "00\n"s + kAllowed,
         ", line 3 (Port): ", ""},
        {"AllowedClients under another section",
         kHead + "PassPhrase=secret\n[Network]\nAllowedClients=127.0.0.2/32\n",
         ", line 6 (AllowedClients): ", ""},
        {"a title line without a comment mark",
         "Tarvix on this server\n" + kHead + "PassPhrase=secret\n" + kAllowed, "", "secret",
         "line 1: the line is no section, comment or name=value; it is ignored"},
        // A known setting's name without its '=' would run on its default (the built-in pass
        // phrase, every local subnet, another port); a title naming no setting is harmless.
        {"a pass phrase after a blank", kHead + "PassPhrase s3cret\n" + kAllowed,
         ", line 4 (PassPhrase): ", ""},
        {"a pass phrase after ':'", kHead + "PassPhrase: s3cret\n" + kAllowed,
         ", line 4 (PassPhrase): ", ""},
        {"a pass phrase holding '='", kHead + "PassPhrase s3=cret\n" + kAllowed,
         ", line 4 (PassPhrase): ", ""},
        {"a bare name in another case", kHead + "passphrase\n" + kAllowed,
         ", line 4 (passphrase): ", ""},
        {"clients after a blank", kHead + "PassPhrase=secret\nAllowedClients 10.1.2.3/32\n",
         ", line 5 (AllowedClients): ", ""},
        {"a port after a tab", kHead + "PassPhrase=secret\n" + kAllowed + "Port\t41164\n",
         ", line 6 (Port): ", ""},
        {"RootDir after a blank", "[General]\nRootDir @R\nPort=@P\nPassPhrase=secret\n" + kAllowed,
         ", line 2 (RootDir): ", ""},
        {"a title line", "My settings\n" + kHead + "PassPhrase=secret\n" + kAllowed, "", "secret",
         "line 1: the line is no section, comment or name=value; it is ignored"},
        {"a title line that begins like a setting",
         kHead + "PassPhrase=secret\n" + kAllowed + "Ports of this server: 41164\n", "", "secret",
         "line 6: the line is no section, comment or name=value; it is ignored"},
        {"an unbalanced quote",
         kHead + "PassPhrase=ab\"cd\n" + kAllowed, ", line 4 (PassPhrase): ", ""},
        {"a ';' outside quotes", kHead + "PassPhrase=abc;def\n" + kAllowed,
         ", line 4 (PassPhrase): ", ""},
        // What starts today keeps its values.
        {"CR LF and a byte-order mark",
         "\xEF\xBB\xBF[General]\r\nRootDir=@R\r\nPort=@P\r\nPassPhrase=secret\r\n"
         "AllowedClients=127.0.0.2/32\r\n",
         "", "secret"},
        {"blanks around '=', comments, trailing blanks",
         "; settings\n[General]\n# root\nRootDir \t= @R\nPort= @P  \n  PassPhrase\t=\tsecret \t\n"
         "AllowedClients = 127.0.0.2/32\nDiscoveryTarget=\n",
         "", "secret"},
        {"'=' and '#' inside a value", kHead + "PassPhrase=a=b#c\n" + kAllowed, "", "a=b#c"},
        {"quoted blanks and ';'", kHead + "PassPhrase=\" se cret;1 \"\n" + kAllowed, "",
         " se cret;1 "},
        {"an escaped quote", kHead + "PassPhrase=\"a\\\"b\\\\\"\n" + kAllowed, "", "a\"b\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installation inst;
        inst.WriteConf(Filled(c.conf, inst));
        const std::string conf = inst.dir().File("tarvix.conf");
        if (!c.refused.empty()) {
            EXPECT_EQ(inst.RunForegroundToEnd(), 1);
            EXPECT_NE(inst.Stderr().find(conf + c.refused), std::string::npos) << inst.Stderr();
            EXPECT_EQ(Ask(inst.port(), "127.0.0.2", "HMwT"), "nothing listens");
            continue;
        }
        inst.StartForeground();
        EXPECT_EQ(Ask(inst.port(), "127.0.0.2", c.phrase), "answered");
        EXPECT_EQ(Ask(inst.port(), "127.0.0.2", "HMwT"), "no answer");
        EXPECT_EQ(Ask(inst.port(), "127.0.0.3", c.phrase), "denied");
        if (!c.warning.empty()) {
            EXPECT_NE(inst.Stderr().find(conf + ": " + c.warning), std::string::npos)
                << inst.Stderr();
        }
        inst.StopForeground();
    }
}

// A start opens the conf file once: the lines it checks and the values it runs with are one
// reading of the file, however it changes meanwhile.
TEST(ConfFile, AStartReadsTheFileOnce) {
    Installation inst;
    inst.WriteConf(Filled(kHead + "PassPhrase=secret\n" + kAllowed + "MaxClients=4\n", inst));
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // With its closes: inotify folds an event into an unread one just like it.
    ASSERT_GE(::inotify_add_watch(watch, inst.dir().File("tarvix.conf").c_str(),
                                  IN_OPEN | IN_CLOSE_NOWRITE),
              0);
    inst.StartForeground();
    EXPECT_EQ(Ask(inst.port(), "127.0.0.2", "secret"), "answered");
    int opened = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->mask & IN_OPEN) ++opened;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    EXPECT_EQ(opened, 1);
    inst.StopForeground();
}

}  // namespace
