// The environment page's values and how they come from and go back to the environment row.
//
//   std::vector<std::string> problems;
//   EnvValues shown = EnvFromTable(envTable, problems);   // the page as filled
//   ...                                                   // the administrator edits
//   EnvToTable(shown, envTable);                          // the row as saved
//
// Values are what the controls hold, CP932. A cell that the page cannot show (a port or a
// schedule that does not parse, an item number out of range) gives the control's default and
// its caption in `problems`, so the page stays usable and a save writes valid values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/mlb2.h"

namespace console {

// Unit words of a schedule: "0" 分毎, "1" 時間毎, "2" 日毎, "3" 週毎; any other code gives "" and
// any other word "".
std::string EveryCodeToText(std::string_view code);
std::string EveryTextToCode(std::string_view word);

// Count range of a unit code 0..3 (minutes 1-59, hours 1-23, days 1-6, weeks 1-4).
int EveryMaximum(int everyCode);

// A stored time "yyyy/mm/dd hh:mm:ss" (month, day and time parts of one or two digits, time
// optional) as the stored form with seconds; nullopt when it is no date-time.
std::optional<std::string> NormalizeTime(std::string_view text);

// The three read-only edits of a schedule: next time, count and unit word. All empty: the mode
// uses no schedule and the edits and the "...." button are hidden.
struct Schedule {
    std::string next;
    std::string count;
    std::string every;
    bool visible() const { return !next.empty() || !count.empty() || !every.empty(); }
    bool operator==(const Schedule&) const = default;
};

enum class MailMode { Default, Sitei };
enum class ReportMode { No, Yes, Detail };
// Real is the hidden real-time radio: a stored check "2", kept until another mode is chosen.
enum class CheckMode { Default, Sitei, Real };

struct EnvValues {
    std::string smtpServer;
    std::string smtpPort;
    bool ssl = false;
    int sslKind = 0;  // item of CmbSSL: 0 sslvSSLv23, 1 sslvTLSv1
    std::string sslUser, sslPasswd;
    bool pop = false;
    std::string popServer, popPort, popUser, popPasswd;
    std::string adminMail;
    bool adminMailFlg = false;
    std::string fromMail;
    MailMode mail = MailMode::Default;
    Schedule mailSchedule;
    ReportMode report = ReportMode::No;
    Schedule reportSchedule;
    CheckMode check = CheckMode::Default;
    Schedule checkSchedule;
    int cpu = 1;  // item of CmbCPU: 0 高, 1 通常, 2 低
    bool recursive = true;

    bool operator==(const EnvValues&) const = default;
};

// What the page shows before any server's row: the form's design values.
EnvValues DesignEnvValues();

// The grey hint of an empty SMTP server edit. An empty server is stored empty (no mail); the
// words that earlier consoles stored in its place, and in the POP server's, read as empty.
inline constexpr std::string_view kSmtpServerHint = "smtp_server_name";
inline constexpr std::string_view kStoredServerWords[] = {"smtp_server_name", "SmtpServerName"};

// The page filled from the first row of `env`. A table without a row gives the defaults of a
// new row and one entry in `problems`. `now` is the stored form of the present minute, the
// next time shown for a schedule whose time does not parse.
EnvValues EnvFromTable(const tarvix::TMlb2& env, const std::string& now,
                       std::vector<std::string>& problems);

// Writes the 28 cells of the first row; a table without a row (or without the fields) gets
// them first.
void EnvToTable(const EnvValues& values, tarvix::TMlb2& env);

// A port edit's text the service can use: digits only, 1..65535.
bool IsValidPort(std::string_view text);

// Captions (CP932) that name the page's fields in messages.
std::string EnvFieldCaption(std::string_view column);

}  // namespace console
