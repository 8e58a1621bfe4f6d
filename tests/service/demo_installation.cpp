// Makes the demo installation that scripts/run starts the service on: the installation folder
// with its settings files, the Log folder and a conf file, and three demo users' folders inside
// it: one over its maximum, one over its warning size, one well under both.
//
//   demo_installation <folder> <port> [<smtp port>]
//
// With an SMTP port the environment points the service's mail at 127.0.0.1 on that port (the
// demo's own mail sink), and a new environment gets the demo's addresses and one-minute check
// and report schedules. Settings files that exist already are kept otherwise, so a demo's changes
// survive the next run; only the notice flags of the demo users are cleared, so that every run
// shows the warning and over-limit mails again.
#include <pwd.h>
#include <unistd.h>

#include <QDateTime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/settings_tables.h"
#include "foundation/sjis.h"
#include "platform/machine_settings.h"

namespace {

namespace fs = std::filesystem;

struct DemoUser {
    const char* alias;  // UTF-8
    const char* folder;
    const char* mail;
    const char* max;
    const char* warning;
    std::vector<std::pair<const char*, int>> files;  // path below the folder, KiB
};

// Sizes in KByte: yamada 154 (over 100), sato 70 (over the warning 60), suzuki 10.
const std::vector<DemoUser>& DemoUsers() {
    static const std::vector<DemoUser> users = {
        {"山田太郎",
         "yamada",
         "yamada@demo.example",
         "100",
         "80",
         {{"documents/report-1.txt", 60},
          {"documents/report-2.txt", 40},
          {"pictures/photo.jpg", 50},
          {"memo.txt", 4}}},
        {"佐藤花子", "sato", "sato@demo.example", "100", "60", {{"documents/plan.txt", 70}}},
        {"鈴木一郎", "suzuki", "suzuki@demo.example", "100", "80", {{"notes.txt", 10}}},
    };
    return users;
}

std::string Sj(const std::string& utf8) { return sjis::FromUtf8(utf8); }

void Load(tarvix::TMlb2& table, tarvix::SettingsTable kind, const fs::path& file) {
    tarvix::SetFixedColumns(table, kind);
    if (!table.LoadFromFile(file.string()))
        throw std::runtime_error("cannot read " + file.string());
}

void Save(const tarvix::TMlb2& table, const fs::path& file) {
    if (!table.SaveToFile(file.string())) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: demo_installation <folder> <port> [<smtp port>]\n");
        return 2;
    }
    try {
        const fs::path root = fs::absolute(argv[1]);
        const std::string port = argv[2];
        const std::string smtpPort = argc == 4 ? argv[3] : "";
        const fs::path data = root / "demo-data";
        fs::create_directories(root / "Log");
        for (const DemoUser& u : DemoUsers()) {
            for (const auto& [name, kib] : u.files) {
                const fs::path file = data / u.folder / name;
                fs::create_directories(file.parent_path());
                std::ofstream(file, std::ios::binary) << std::string(1024 * kib, 'x');
            }
        }

        const bool freshEnv = !fs::exists(root / "env.csv");
        const bool freshMsg = !fs::exists(root / "msg.csv");
        tarvix::WriteDefaultSettingsFiles(root.string());

        // The demo users: added when missing, their notice flags cleared.
        tarvix::TMlb2 users;
        Load(users, tarvix::SettingsTable::User, root / "quota.csv");
        const passwd* pw = ::getpwuid(::geteuid());
        for (const DemoUser& u : DemoUsers()) {
            const std::string dir = Sj((data / u.folder).string());
            bool found = false;
            for (bool more = users.First(); more; more = users.Next()) {
                if (users.GetFieldByName("dir_name") == dir) {
                    found = true;
                    break;
                }
            }
            if (!found) {
                users.AppendRow();
                const std::pair<const char*, std::string> cells[] = {
                    {"user_name", Sj(pw ? pw->pw_name : "root")},
                    {"user_alias", Sj(u.alias)},
                    {"dir_name", dir},
                    {"dir_max", u.max},
                    {"dir_keikoku", u.warning},
                    {"dir_now", "0"},
                    {"tani", "2"},  // KByte
                    {"mail_addr", u.mail},
                    {"security_flg", "0"},
                    {"owner_flg", "0"},
                    {"msg_no", "1"},
                };
                for (const auto& [name, value] : cells) users.SetFieldByName(name, value);
            }
            users.SetFieldByName("keikoku_flg", "0");
            users.SetFieldByName("over_flg", "0");
        }
        Save(users, root / "quota.csv");

        // Message set 1 of a new installation appends the usage breakdown to its mails.
        if (freshMsg) {
            tarvix::TMlb2 messages;
            Load(messages, tarvix::SettingsTable::Message, root / "msg.csv");
            for (bool more = messages.First(); more; more = messages.Next()) {
                if (messages.GetFieldByName("msg_no") != "1") continue;
                messages.SetFieldByName("keikoku_syosai", "0");
                messages.SetFieldByName("over_syosai", "0");
            }
            Save(messages, root / "msg.csv");
        }

        if (!smtpPort.empty()) {
            tarvix::TMlb2 env;
            Load(env, tarvix::SettingsTable::Environment, root / "env.csv");
            if (!env.First()) throw std::runtime_error("env.csv has no row");
            env.SetFieldByName("smtp_svr", "127.0.0.1");
            env.SetFieldByName("smtp_port", smtpPort);
            env.SetFieldByName("pop_flg", "0");
            env.SetFieldByName("ssl_flg", "0");
            if (freshEnv || env.GetFieldByName("admin_mail_addr").empty()) {
                const std::pair<const char*, const char*> cells[] = {
                    {"admin_mail_addr", "admin@demo.example"},
                    {"admin_mail_flg", "1"},
                    {"from_mail_addr", "tarvix@demo.example"},
                    {"check", "1"},
                    {"check_every", "0"},  // minutes
                    {"check_interval", "1"},
                    {"report", "2"},  // with the usage breakdown
                    {"report_every", "0"},
                    {"report_interval", "1"},
                };
                for (const auto& [name, value] : cells) env.SetFieldByName(name, value);
            }
            // The first check and report are due at the service's first tick. An empty time
            // (as earlier demos wrote it) is one the console cannot read.
            const std::string now =
                QDateTime::currentDateTime().toString("yyyy/MM/dd HH:mm:00").toStdString();
            for (const char* time : {"check_interval_time", "report_interval_time"}) {
                if (freshEnv || env.GetFieldByName(time).empty()) env.SetFieldByName(time, now);
            }
            Save(env, root / "env.csv");
        }

        const std::string conf = (root / "tarvix.conf").string();
        platform::MachineSettings settings(QString::fromStdString(conf));
        if (!settings.SetValue("RootDir", sjis::FromUtf8(root.string() + "/")) ||
            !settings.SetValue("Port", port) ||
            // The demo runs with the default pass phrase: reachable from this machine only.
            !settings.SetValue("ListenAddress", "127.0.0.1") ||
            // The console's server search stays on loopback too, instead of a broadcast on
            // every network of the machine.
            !settings.SetValue("DiscoveryTarget", "127.0.0.1")) {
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
