// What an administrator who got something wrong reads from the real programs: each case sets up
// one mistake on a private installation, runs TarvoService or Mardle as a user would, and looks
// for the message where that user looks (standard error and output, the daily log, syslog).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/protocol_line.h"
#include "installation.h"
#include "run_captured.h"

namespace {

// Sends `lines` (plain texts) on one connection in the pass phrase `phrase`.
void SendLines(int port, const std::vector<std::string>& lines, const std::string& phrase) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        for (const std::string& line : lines) {
            const std::string wire = tarvix::EncodeLine(line, phrase);
            (void)!::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL);
        }
        ::shutdown(fd, SHUT_WR);
        char buffer[256];
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    }
    ::close(fd);
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
}

// Mardle run from a copy in the installation (its daily log lies beside it): its output and
// exit status.
std::string RunMardle(Installation& inst, const std::vector<std::string>& args) {
    const std::string bin = inst.dir().File("bin");
    std::filesystem::create_directories(bin);
    if (!std::filesystem::exists(bin + "/Mardle")) std::filesystem::copy_file(MARDLE, bin + "/Mardle");
    const Outcome o = RunCaptured(bin + "/Mardle", args, inst.dir().Path().string(), true);
    return o.out + "exit " + std::to_string(o.exit) + "\n";
}

std::string General(Installation& inst, const std::string& more = "") {
    return "[General]\nRootDir=" + inst.root() + "\nPort=" + std::to_string(inst.port()) + "\n" +
           more;
}

struct Case {
    const char* what;
    // Makes the mistake and runs the program: what the administrator sees, all together.
    std::function<std::string(Installation&)> run;
    std::function<std::vector<std::string>(Installation&)> expected;
};

TEST(AdminMessages, EachMistakeIsNamedWhereTheAdministratorLooks) {
    ::setenv("TARVIX_TEST_WAIT_MS", "3000", 1);
    auto conf = [](Installation& i) { return i.dir().File("tarvix.conf"); };
    const Case cases[] = {
        // A client guessing the pass phrase shows in the log and syslog, once a minute; the
        // lines in between are counted (here at the stop).
        {"lines in another pass phrase",
         [](Installation& i) {
             i.StartForeground();
             for (int round = 0; round < 3; ++round)
                 SendLines(i.port(), {"PC|read ver", "PC|read user"}, "guess");
             WaitUntil([&] { return i.Count("ClientDataAvailable.") > 0; });
             const std::string seen = i.Log() + Joined(i.syslog().Drain(300));
             i.StopForeground();
             return seen + "entries " + std::to_string(i.Count("ClientDataAvailable.")) + "\n" +
                    i.Log();
         },
         [](Installation&) {
             const std::string text =
                 "127.0.0.1: a line that is no command of this service (another PassPhrase?)";
             return std::vector<std::string>{
                 Installation::Kind(30) + "\nClientDataAvailable.\n" + text + "\n",
                 "<27>", "ClientDataAvailable. " + text, "entries 2\n",
                 "ClientDataAvailable.\n5 more lines that are no command of this service, from 1 "
                 "address, not logged one by one: 127.0.0.1 (5)\n"};
         }},
        // -start by an account that may neither read the conf nor write the state file.
        {"-start without the right to read the conf",
         [&](Installation& i) {
             // Installed as the copy that account reaches, wherever the checkout lies.
             i.RunAsNobody();
             if (i.Run({"-install", "-silent"}) != 0) return i.Stderr();
             ::chown(conf(i).c_str(), 0, 0);
             ::chmod(conf(i).c_str(), 0600);
             const std::string run = i.dir().File("run");
             std::filesystem::create_directories(run);
             ::chown(run.c_str(), 0, 0);
             ::chmod(run.c_str(), 0755);
             const int exit = i.Run({"-start"});
             return i.Stderr() + "exit " + std::to_string(exit) + "\n";
         },
         [&](Installation& i) {
             return std::vector<std::string>{"TarvoService: The service did not start: cannot read " +
                                                  conf(i) + ": Permission denied\n",
                                              "exit 1\n"};
         }},
        // The control switches by an account that may not enter the conf folder (mode 0700, as
        // installed): the registration is there, it just cannot be read.
        {"-start and -stop without the right to read the registration",
         [](Installation& i) {
             const std::string etc = i.dir().File("etc");
             const std::string registration = etc + "/TarvixService.registration";
             ::setenv("TARVIX_SERVICE_REGISTRATION", registration.c_str(), 1);
             if (i.Run({"-install", "-silent"}) != 0) return i.Stderr();
             i.RunAsNobody();
             ::chown(etc.c_str(), 0, 0);
             ::chmod(etc.c_str(), 0700);
             std::string seen;
             for (const char* action : {"-start", "-stop", "-pause"}) {
                 i.ClearOutput();
                 const int exit = i.Run({action});
                 seen += i.Stderr() + "exit " + std::to_string(exit) + "\n";
             }
             return seen;
         },
         [](Installation& i) {
             const std::string denied = "TarvoService: cannot read " + i.dir().File("etc") +
                                        "/TarvixService.registration: Permission denied\n";
             return std::vector<std::string>{denied + "TarvoService: -start needs root\nexit 1\n",
                                             denied + "TarvoService: -stop needs root\nexit 1\n",
                                             denied + "TarvoService: -pause needs root\nexit 1\n"};
         }},
        // A name given twice: the start says which line it took.
        {"Port on two lines",
         [](Installation& i) {
             i.WriteConf("[General]\nRootDir=" + i.root() + "\nPort=4006\nPort=" +
                         std::to_string(i.port()) + "\n");
             i.StartForeground();
             const std::string seen = i.Stderr() + i.Log();
             i.StopForeground();
             return seen;
         },
         [&](Installation& i) {
             const std::string w = conf(i) +
                                   ": Port is given on lines 3 and 4; the value of line 4 is used";
             return std::vector<std::string>{"TarvoService: " + w + "\n",
                                             Installation::Kind(98) + "\nTarvixServiceStart.\n" + w};
         }},
        // Without a server name Mardle goes where this computer's service listens.
        {"Mardle here, the service on another loopback address",
         [](Installation& i) {
             i.WriteConf(General(i, "ListenAddress=127.0.0.5\n"));
             i.StartForeground();
             const std::string seen = RunMardle(i, {"-e", i.dir().File("users.csv")});
             i.StopForeground();
             return seen;
         },
         [](Installation&) { return std::vector<std::string>{"exit 0\n"}; }},
        {"Mardle here, nothing listening where ListenAddress says",
         [](Installation& i) {
             i.WriteConf(General(i, "ListenAddress=127.0.0.5\n"));
             return RunMardle(i, {"-e", i.dir().File("users.csv")});
         },
         [&](Installation& i) {
             return std::vector<std::string>{
                 "127.0.0.5:" + std::to_string(i.port()) + " に接続できません（接続を拒否されました）。",
                 "接続先 127.0.0.5 は " + conf(i) + " の ListenAddress（127.0.0.5）によります。\n",
                 "exit 1\n"};
         }},
        // Mardle without its conf file says so, and what it uses instead.
        {"Mardle without a conf file",
         [&](Installation& i) {
             std::filesystem::remove(conf(i));
             return RunMardle(i, {"-e", i.dir().File("users.csv")});
         },
         [&](Installation& i) {
             return std::vector<std::string>{
                 "設定ファイル " + conf(i) +
                 " が見つかりません。既定の値を使います: Port 4006、PassPhrase は組み込みの値、"
                 "サーバ名がないときの接続先は localhost。\n"};
         }},
        {"Mardle with a conf file it cannot read",
         [&](Installation& i) {
             std::filesystem::remove(conf(i));
             std::filesystem::create_directories(conf(i));
             return RunMardle(i, {"fs01.invalid", "-e", i.dir().File("users.csv")});
         },
         [&](Installation& i) {
             return std::vector<std::string>{"設定ファイル " + conf(i) + " を読めません（" + conf(i) +
                                             " is a folder, not a file）。既定の値を使います: Port "
                                             "4006、"};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installation inst;
        const std::string seen = c.run(inst);
        for (const std::string& e : c.expected(inst))
            EXPECT_NE(seen.find(e), std::string::npos) << "missing: " << e << "\nin:\n" << seen;
    }
    ::unsetenv("TARVIX_TEST_WAIT_MS");
}

}  // namespace
