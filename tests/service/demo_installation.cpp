// Makes the demo installation that scripts/run starts the service on: the installation folder
// with its settings files (one entry on a demo folder inside it), the Log folder and a conf file.
// Settings files that exist already are kept, so a demo's changes survive the next run.
//
//   demo_installation <folder> <port>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/settings_tables.h"
#include "foundation/sjis.h"
#include "platform/machine_settings.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: demo_installation <folder> <port>\n");
        return 2;
    }
    try {
        namespace fs = std::filesystem;
        const fs::path root = fs::absolute(argv[1]);
        const std::string port = argv[2];
        const fs::path data = root / "demo-data";
        fs::create_directories(data / "reports");
        fs::create_directories(root / "Log");
        for (int i = 0; i < 3; ++i) {
            std::ofstream(data / "reports" / ("report" + std::to_string(i) + ".txt"))
                << std::string(4096 * (i + 1), 'x');
        }

        const bool fresh = !fs::exists(root / "quota.csv");
        tarvix::WriteDefaultSettingsFiles(root.string());
        if (fresh) {
            tarvix::TMlb2 users;
            tarvix::SetFixedColumns(users, tarvix::SettingsTable::User);
            users.LoadFromFile((root / "quota.csv").string());
            const passwd* pw = ::getpwuid(::geteuid());
            users.AppendRow();
            const std::pair<const char*, std::string> cells[] = {
                {"user_name", sjis::FromUtf8(pw ? pw->pw_name : "root")},
                {"user_alias", sjis::FromUtf8("デモ利用者")},
                {"dir_name", sjis::FromUtf8(data.string())},
                {"dir_max", "10"},
                {"dir_keikoku", "5"},
                {"dir_now", "0"},
                {"tani", "1"},
                {"mail_addr", ""},
                {"security_flg", "0"},
                {"keikoku_flg", "0"},
                {"over_flg", "0"},
                {"owner_flg", "0"},
                {"msg_no", "1"},
            };
            for (const auto& [name, value] : cells) users.SetFieldByName(name, value);
            users.SaveToFile((root / "quota.csv").string());
        }

        const std::string conf = (root / "tarvix.conf").string();
        platform::MachineSettings settings(QString::fromStdString(conf));
        if (!settings.SetValue("RootDir", sjis::FromUtf8(root.string() + "/")) ||
            !settings.SetValue("Port", port) ||
            // The demo runs with the default pass phrase: reachable from this machine only.
            !settings.SetValue("ListenAddress", "127.0.0.1")) {
            std::fprintf(stderr, "demo_installation: cannot write %s\n", conf.c_str());
            return 1;
        }
        std::printf("%s\n", conf.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "demo_installation: %s\n", e.what());
        return 1;
    }
    return 0;
}
