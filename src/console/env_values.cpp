/*
 * Converts between the environment settings row, read through tarvix::Environment, and the
 * EnvValues the page shows. It also holds the helpers both directions share: unit words and codes,
 * time normalising, port checking and field captions. EnvFromTable reads each cell as the service
 * does, replaces an unreadable cell by a fallback and records that field's caption in `problems`.
 * EnvToTable writes every value into row 0 and empties the schedule cells of modes that use none.
 * Captions and words are UTF-8 here and are returned in CP932 through Cp.
 */
#include "console/env_values.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>

#include "console/cp932_text.h"
#include "console/table_columns.h"
#include "foundation/settings_rows.h"
#include "foundation/settings_tables.h"
#include "foundation/whole_number.h"

namespace console {

namespace {

using tarvix::SettingsTable;

// The index is the stored unit code: code 0 is the first word, up to code 3.
constexpr std::string_view kEveryWords[] = {"分毎", "時間毎", "日毎", "週毎"};

// Caption of each column as the page names it (UTF-8 here).
constexpr std::pair<std::string_view, std::string_view> kCaptions[] = {
    {"smtp_svr", "SMTPサーバ名"},
    {"smtp_port", "ポート（SMTP）"},
    {"ssl_kind", "SSL/TLS"},
    {"ssl_user", "ユーザ名（SSL接続）"},
    {"ssl_passwd", "パスワード（SSL接続）"},
    {"pop_server", "POPサーバ名"},
    {"pop_port", "ポート（POP）"},
    {"pop_user", "ユーザ名（POP）"},
    {"pop_passwd", "パスワード（POP）"},
    {"admin_mail_addr", "管理者メールアドレス"},
    {"from_mail_addr", "送信元メールアドレス"},
    {"mail_every", "メール送信間隔（単位）"},
    {"mail_interval", "メール送信間隔（間隔）"},
    {"mail_interval_time", "メール送信間隔（送信日時）"},
    {"report_every", "レポート設定（単位）"},
    {"report_interval", "レポート設定（間隔）"},
    {"report_interval_time", "レポート設定（送信日時）"},
    {"check_every", "チェック間隔（単位）"},
    {"check_interval", "チェック間隔（間隔）"},
    {"check_interval_time", "チェック間隔（チェック日時）"},
    {"cpu", "CPU優先度"},
    {"env", "環境設定"},
};

// The codes of each mode cell, the first being "0".
constexpr std::pair<MailMode, std::string_view> kMailCodes[] = {{MailMode::Default, "0"},
                                                                {MailMode::Sitei, "1"}};
// The first entry of each table is the empty-cell mode and the fallback of CodeOf.
constexpr std::pair<ReportMode, std::string_view> kReportCodes[] = {
    {ReportMode::No, "0"}, {ReportMode::Yes, "1"}, {ReportMode::Detail, "2"}};
constexpr std::pair<CheckMode, std::string_view> kCheckCodes[] = {
    {CheckMode::Default, "0"}, {CheckMode::Sitei, "1"}, {CheckMode::Real, "2"}};

// A mode cell read once, its number as the service reads it (" 1" is 1): an empty cell reads as
// the first mode, any other text as `other`.
template <class Mode, std::size_t N>
Mode ModeOf(std::string_view cell, const std::pair<Mode, std::string_view> (&codes)[N],
            Mode other) {
    if (cell.empty()) return codes[0].first;
    // The number is compared as canonical text. For the report codes, " 1" reads as 1, matches "1"
    // and gives Yes; "7" matches no code and gives Detail.
    if (const auto number = tarvix::Environment::ModeCode(cell))
        for (const auto& [mode, code] : codes)
            if (std::to_string(*number) == code) return mode;
    return other;
}

// A mode missing from the table is written as the first code.
template <class Mode, std::size_t N>
std::string CodeOf(Mode mode, const std::pair<Mode, std::string_view> (&codes)[N]) {
    for (const auto& [m, code] : codes)
        if (m == mode) return std::string(code);
    return std::string(codes[0].second);
}

// The three cells of a schedule; `name` is their columns' prefix, which names them in captions.
struct ScheduleCells {
    // Pointers to members, so one ScheduleFrom and PutSchedule serve all three schedules.
    std::string_view name;
    std::string tarvix::Environment::*every;
    std::string tarvix::Environment::*interval;
    std::string tarvix::Environment::*time;
};
constexpr ScheduleCells kMailSchedule{"mail", &tarvix::Environment::mail_every,
                                      &tarvix::Environment::mail_interval,
                                      &tarvix::Environment::mail_interval_time};
constexpr ScheduleCells kReportSchedule{"report", &tarvix::Environment::report_every,
                                        &tarvix::Environment::report_interval,
                                        &tarvix::Environment::report_interval_time};
constexpr ScheduleCells kCheckSchedule{"check", &tarvix::Environment::check_every,
                                       &tarvix::Environment::check_interval,
                                       &tarvix::Environment::check_interval_time};

// The schedule of a mode that uses one, from its three cells.
Schedule ScheduleFrom(const tarvix::Environment& e, const ScheduleCells& cells,
                      const std::string& now, std::vector<std::string>& problems) {
    const std::string p(cells.name);
    Schedule s;
    // The numbers as the service's scheduler reads them (" 1" is 1), in the ranges the page offers.
    auto number = [](const std::string& cell, int low, int high) -> std::optional<int> {
        // A cell the parser rejects and a number outside [low, high] both fail in the same way.
        const auto n = tarvix::Environment::ScheduleNumber(cell);
        if (!n || *n < low || *n > high) return std::nullopt;
        return n;
    };
    // A bad unit falls back to code 0, so the interval is then checked against that code's maximum
    // of 59.
    int every = 0;
    if (const auto code = number(e.*cells.every, 0, 3)) {
        every = *code;
    } else {
        problems.push_back(EnvFieldCaption(p + "_every"));
    }
    s.every = EveryCodeToText(std::to_string(every));
    // The range depends on the unit: with unit code 1 the maximum is 23, so an interval of 30 is
    // recorded as a problem and shown as "1".
    if (number(e.*cells.interval, 1, EveryMaximum(every))) {
        // The cell's own text is kept rather than the parsed number.
        s.count = e.*cells.interval;
    } else {
        problems.push_back(EnvFieldCaption(p + "_interval"));
        s.count = "1";
    }
    if (auto time = NormalizeTime(e.*cells.time)) {
        s.next = *time;
    } else {
        problems.push_back(EnvFieldCaption(p + "_interval_time"));
        // An unreadable time shows the caller's `now` text and marks the time field.
        s.next = now;
    }
    return s;
}

// A null schedule writes three empty cells.
void PutSchedule(tarvix::Environment& e, const ScheduleCells& cells, const Schedule* s) {
    e.*cells.every = s ? EveryTextToCode(s->every) : "";
    e.*cells.interval = s ? s->count : "";
    e.*cells.time = s ? s->next : "";
}

}  // namespace

// Accepts one digit from 0 to 3; anything else gives an empty word.
std::string EveryCodeToText(std::string_view code) {
    const auto every = tarvix::ParseWholeNumber(code, {.low = 0, .high = 3, .max_digits = 1});
    return every ? Cp(kEveryWords[*every]) : std::string();
}

// The reverse of EveryCodeToText, compared in CP932; an unknown word gives an empty code.
std::string EveryTextToCode(std::string_view word) {
    for (int i = 0; i < 4; ++i)
        if (word == Cp(kEveryWords[i])) return std::to_string(i);
    return {};
}

// Codes 0, 1 and 2 give 59, 23 and 6; any other code, 3 included, gives 4.
int EveryMaximum(int everyCode) {
    switch (everyCode) {
        case 0:
            return 59;
        case 1:
            return 23;
        case 2:
            return 6;
        default:
            return 4;
    }
}

// Accepts a year, month and day, optionally with hour and minute and optional seconds. The result
// is zero-padded: month 1, day 5 at 9:3 comes back as 01, 05 and 09:03:00.
std::optional<std::string> NormalizeTime(std::string_view text) {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\s*(\d{4})/(\d{1,2})/(\d{1,2})(?:\s+(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?)?\s*$)"));
    const auto m = pattern.match(QString::fromLatin1(text.data(), static_cast<int>(text.size())));
    if (!m.hasMatch()) return std::nullopt;
    // Each part is one to four digits; a time part left out is 0.
    auto part = [&](int n) {
        return static_cast<int>(
            tarvix::ParseWholeNumber(m.captured(n).toStdString(), {}).value_or(0));
    };
    // QDate and QTime reject impossible values such as month 13 or minute 60, and those give
    // nullopt.
    const QDate date(part(1), part(2), part(3));
    const QTime time(part(4), part(5), part(6));
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    return (date.toString(QStringLiteral("yyyy/MM/dd")) + QLatin1Char(' ') +
            time.toString(QStringLiteral("HH:mm:ss")))
        .toStdString();
}

// The values shown before any table is read; the logic starts from them too.
EnvValues DesignEnvValues() {
    EnvValues v;
    v.smtpPort = "25";
    v.popPort = "110";
    v.fromMail = "tarvix@localhost";
    return v;
}

EnvValues EnvFromTable(const tarvix::TMlb2& env, const std::string& now,
                       std::vector<std::string>& problems) {
    tarvix::Environment e;
    // A table with no row or no column is reported under the "env" caption and replaced by the
    // default environment table.
    if (env.RowCount() == 0 || env.FieldCount() == 0) {
        problems.push_back(EnvFieldCaption("env"));
        e = tarvix::ReadEnvironment(tarvix::DefaultSettingsTable(SettingsTable::Environment));
    } else {
        e = tarvix::ReadEnvironment(env);
    }
    // A port the service cannot use becomes the fallback text and marks that field.
    auto port = [&](std::string_view column, const std::string& cell, std::string_view fallback) {
        if (const auto number = tarvix::ReadPort(cell)) return std::to_string(*number);
        problems.push_back(EnvFieldCaption(column));
        return std::string(fallback);
    };
    // A stored cell equal to one of kStoredServerWords is shown as an empty server name.
    auto server = [&](const std::string& cell) {
        for (std::string_view word : kStoredServerWords)
            if (cell == word) return std::string();
        return cell;
    };

    EnvValues v;
    v.smtpServer = server(e.smtp_svr);
    v.smtpPort = port("smtp_port", e.smtp_port, "25");
    // Only one of the two boxes can be on; POP is set last and wins.
    v.pop = e.PopBeforeSmtp();
    v.ssl = e.UseSsl() && !v.pop;
    // Read as the service reads them when it mails and when it checks.
    auto code = [&](std::string_view column, std::optional<int> read, int fallback) {
        if (read) return *read;
        problems.push_back(EnvFieldCaption(column));
        return fallback;
    };
    v.sslKind = code("ssl_kind", tarvix::Environment::SslKindCode(e.ssl_kind), 0);
    v.sslUser = e.ssl_user;
    v.sslPasswd = e.ssl_passwd;
    // With POP off, the POP server edit shows the SMTP server instead of the stored cell.
    v.popServer = v.pop ? server(e.pop_server) : v.smtpServer;
    v.popPort = port("pop_port", e.pop_port, "110");
    v.popUser = e.pop_user;
    v.popPasswd = e.pop_passwd;
    v.adminMail = e.admin_mail_addr;
    v.fromMail = e.from_mail_addr;
    v.adminMailFlg = e.AdminCopy();

    // An unknown code reads as Sitei for mail, Detail for reports and Default for checks. A
    // schedule is read only for modes that use one, so the problems of unused schedules are never
    // recorded.
    v.mail = ModeOf(e.mail, kMailCodes, MailMode::Sitei);
    if (v.mail == MailMode::Sitei) v.mailSchedule = ScheduleFrom(e, kMailSchedule, now, problems);
    v.report = ModeOf(e.report, kReportCodes, ReportMode::Detail);
    if (v.report != ReportMode::No)
        v.reportSchedule = ScheduleFrom(e, kReportSchedule, now, problems);
    v.check = ModeOf(e.check, kCheckCodes, CheckMode::Default);
    if (v.check == CheckMode::Sitei)
        v.checkSchedule = ScheduleFrom(e, kCheckSchedule, now, problems);

    // An unreadable CPU cell falls back to index 1 and marks the field.
    v.cpu = code("cpu", tarvix::Environment::CpuCode(e.cpu), 1);
    v.recursive = e.FoldersOnly();
    return v;
}

// Missing environment columns are added first, and a table without rows gets one, so row 0 always
// exists to write.
void EnvToTable(const EnvValues& v, tarvix::TMlb2& env) {
    EnsureColumns(env, SettingsTable::Environment);
    if (env.RowCount() == 0) env.AppendRow();
    tarvix::Environment e;
    e.smtp_svr = v.smtpServer;
    e.smtp_port = v.smtpPort;
    e.ssl_flg.Set(v.ssl);
    e.ssl_kind = std::to_string(v.sslKind);
    e.ssl_user = v.sslUser;
    e.ssl_passwd = v.sslPasswd;
    e.pop_flg.Set(v.pop);
    e.pop_server = v.popServer;
    e.pop_port = v.popPort;
    e.pop_user = v.popUser;
    e.pop_passwd = v.popPasswd;
    e.admin_mail_addr = v.adminMail;
    e.admin_mail_flg.Set(v.adminMailFlg);
    e.from_mail_addr = v.fromMail;
    e.mail = CodeOf(v.mail, kMailCodes);
    // Mail and check store a schedule only in Sitei; reports store one in every mode except No.
    PutSchedule(e, kMailSchedule, v.mail == MailMode::Sitei ? &v.mailSchedule : nullptr);
    e.report = CodeOf(v.report, kReportCodes);
    PutSchedule(e, kReportSchedule, v.report != ReportMode::No ? &v.reportSchedule : nullptr);
    e.check = CodeOf(v.check, kCheckCodes);
    PutSchedule(e, kCheckSchedule, v.check == CheckMode::Sitei ? &v.checkSchedule : nullptr);
    e.cpu = std::to_string(v.cpu);
    e.check_recursive.Set(v.recursive);
    tarvix::WriteEnvironment(env, 0, e);  // every cell of the row
}

bool IsValidPort(std::string_view text) {
    // The service's rule, so a saved port is one it can use.
    return tarvix::ReadPort(text).has_value();
}

// A column without a caption returns its own name, unconverted.
std::string EnvFieldCaption(std::string_view column) {
    for (const auto& [name, caption] : kCaptions)
        if (name == column) return Cp(caption);
    return std::string(column);
}

}  // namespace console
