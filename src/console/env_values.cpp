#include "console/env_values.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>

#include "console/cp932_text.h"
#include "console/table_columns.h"
#include "foundation/settings_tables.h"
#include "foundation/whole_number.h"

namespace console {

namespace {

using tarvix::SettingsTable;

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

std::optional<int> ParseInt(std::string_view text) {
    const auto value = tarvix::ParseWholeNumber(text, tarvix::kInt32Text);
    if (!value) return std::nullopt;
    return static_cast<int>(*value);
}

std::string FlagText(bool flag) { return flag ? "1" : "0"; }

// The schedule of a mode that uses one, from its three cells.
Schedule ScheduleFrom(const tarvix::TMlb2& env, std::string_view prefix, const std::string& now,
                      std::vector<std::string>& problems) {
    const std::string p(prefix);
    Schedule s;
    const std::string everyCell = env.GetFieldByName(p + "_every");
    int every = ParseInt(everyCell).value_or(-1);
    if (every < 0 || every > 3) {
        problems.push_back(EnvFieldCaption(p + "_every"));
        every = 0;
    }
    s.every = EveryCodeToText(std::to_string(every));
    const std::string countCell = env.GetFieldByName(p + "_interval");
    const auto count = ParseInt(countCell);
    if (count && *count >= 1 && *count <= EveryMaximum(every)) {
        s.count = countCell;
    } else {
        problems.push_back(EnvFieldCaption(p + "_interval"));
        s.count = "1";
    }
    if (auto time = NormalizeTime(env.GetFieldByName(p + "_interval_time"))) {
        s.next = *time;
    } else {
        problems.push_back(EnvFieldCaption(p + "_interval_time"));
        s.next = now;
    }
    return s;
}

void PutSchedule(tarvix::TMlb2& env, std::string_view prefix, const Schedule* s) {
    const std::string p(prefix);
    env.SetFieldByName(p + "_every", s ? EveryTextToCode(s->every) : "");
    env.SetFieldByName(p + "_interval", s ? s->count : "");
    env.SetFieldByName(p + "_interval_time", s ? s->next : "");
}

}  // namespace

std::string EveryCodeToText(std::string_view code) {
    if (code.size() == 1 && code[0] >= '0' && code[0] <= '3') return Cp(kEveryWords[code[0] - '0']);
    return {};
}

std::string EveryTextToCode(std::string_view word) {
    for (int i = 0; i < 4; ++i)
        if (word == Cp(kEveryWords[i])) return std::to_string(i);
    return {};
}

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

std::optional<std::string> NormalizeTime(std::string_view text) {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\s*(\d{4})/(\d{1,2})/(\d{1,2})(?:\s+(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?)?\s*$)"));
    const auto m = pattern.match(QString::fromLatin1(text.data(), static_cast<int>(text.size())));
    if (!m.hasMatch()) return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    return (date.toString(QStringLiteral("yyyy/MM/dd")) + QLatin1Char(' ') +
            time.toString(QStringLiteral("HH:mm:ss")))
        .toStdString();
}

EnvValues DesignEnvValues() {
    EnvValues v;
    v.smtpPort = "25";
    v.popPort = "110";
    v.fromMail = "tarvix@localhost";
    return v;
}

EnvValues EnvFromTable(const tarvix::TMlb2& envTable, const std::string& now,
                       std::vector<std::string>& problems) {
    tarvix::TMlb2 env = envTable;  // the caller's cursor stays where it was
    if (env.RowCount() == 0 || env.FieldCount() == 0) {
        problems.push_back(EnvFieldCaption("env"));
        env = tarvix::DefaultSettingsTable(SettingsTable::Environment);
    }
    env.First();
    auto get = [&](std::string_view name) { return env.GetFieldByName(name); };
    auto port = [&](std::string_view column, std::string_view fallback) {
        const std::string cell = get(column);
        if (IsValidPort(cell)) return cell;
        problems.push_back(EnvFieldCaption(column));
        return std::string(fallback);
    };
    auto item = [&](std::string_view column, int count, int fallback) {
        const auto n = ParseInt(get(column));
        if (n && *n >= 0 && *n < count) return *n;
        problems.push_back(EnvFieldCaption(column));
        return fallback;
    };

    auto server = [&](std::string_view column) {
        std::string cell = get(column);
        for (std::string_view word : kStoredServerWords)
            if (cell == word) cell.clear();
        return cell;
    };

    EnvValues v;
    v.smtpServer = server("smtp_svr");
    v.smtpPort = port("smtp_port", "25");
    // Only one of the two boxes can be on; POP is set last and wins.
    v.pop = get("pop_flg") == "1";
    v.ssl = get("ssl_flg") == "1" && !v.pop;
    v.sslKind = item("ssl_kind", 2, 0);
    v.sslUser = get("ssl_user");
    v.sslPasswd = get("ssl_passwd");
    v.popServer = v.pop ? server("pop_server") : v.smtpServer;
    v.popPort = port("pop_port", "110");
    v.popUser = get("pop_user");
    v.popPasswd = get("pop_passwd");
    v.adminMail = get("admin_mail_addr");
    v.fromMail = get("from_mail_addr");
    v.adminMailFlg = get("admin_mail_flg") == "1";

    const std::string mail = get("mail");
    v.mail = mail == "0" || mail.empty() ? MailMode::Default : MailMode::Sitei;
    if (v.mail == MailMode::Sitei) v.mailSchedule = ScheduleFrom(env, "mail", now, problems);

    const std::string report = get("report");
    v.report = report == "0" || report.empty() ? ReportMode::No
               : report == "1"                 ? ReportMode::Yes
                                               : ReportMode::Detail;
    if (v.report != ReportMode::No) v.reportSchedule = ScheduleFrom(env, "report", now, problems);

    const std::string check = get("check");
    v.check = check == "1" ? CheckMode::Sitei : check == "2" ? CheckMode::Real : CheckMode::Default;
    if (v.check == CheckMode::Sitei) v.checkSchedule = ScheduleFrom(env, "check", now, problems);

    v.cpu = item("cpu", 3, 1);
    v.recursive = get("check_recursive") == "1";
    return v;
}

void EnvToTable(const EnvValues& v, tarvix::TMlb2& env) {
    EnsureColumns(env, SettingsTable::Environment);
    if (env.RowCount() == 0) env.AppendRow();
    env.First();
    env.SetFieldByName("smtp_svr", v.smtpServer);
    env.SetFieldByName("smtp_port", v.smtpPort);
    env.SetFieldByName("ssl_flg", FlagText(v.ssl));
    env.SetFieldByName("ssl_kind", std::to_string(v.sslKind));
    env.SetFieldByName("ssl_user", v.sslUser);
    env.SetFieldByName("ssl_passwd", v.sslPasswd);
    env.SetFieldByName("pop_flg", FlagText(v.pop));
    env.SetFieldByName("pop_server", v.popServer);
    env.SetFieldByName("pop_port", v.popPort);
    env.SetFieldByName("pop_user", v.popUser);
    env.SetFieldByName("pop_passwd", v.popPasswd);
    env.SetFieldByName("admin_mail_addr", v.adminMail);
    env.SetFieldByName("admin_mail_flg", FlagText(v.adminMailFlg));
    env.SetFieldByName("from_mail_addr", v.fromMail);

    env.SetFieldByName("mail", v.mail == MailMode::Sitei ? "1" : "0");
    PutSchedule(env, "mail", v.mail == MailMode::Sitei ? &v.mailSchedule : nullptr);
    env.SetFieldByName("report", v.report == ReportMode::No    ? "0"
                                 : v.report == ReportMode::Yes ? "1"
                                                               : "2");
    PutSchedule(env, "report", v.report != ReportMode::No ? &v.reportSchedule : nullptr);
    env.SetFieldByName("check", v.check == CheckMode::Sitei  ? "1"
                                : v.check == CheckMode::Real ? "2"
                                                             : "0");
    PutSchedule(env, "check", v.check == CheckMode::Sitei ? &v.checkSchedule : nullptr);

    env.SetFieldByName("cpu", std::to_string(v.cpu));
    env.SetFieldByName("check_recursive", FlagText(v.recursive));
}

bool IsValidPort(std::string_view text) {
    const auto n = ParseInt(text);
    return n && *n >= 1 && *n <= 65535 && text.find_first_not_of("0123456789") == text.npos;
}

std::string EnvFieldCaption(std::string_view column) {
    for (const auto& [name, caption] : kCaptions)
        if (name == column) return Cp(caption);
    return std::string(column);
}

}  // namespace console
