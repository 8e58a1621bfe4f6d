/*
 * Builds and sends the usage report mail. ReportBody copies the user table's rows under
 * tables_mutex, then measures each existing folder without the lock: a plain total, or in report
 * mode 2 a usage breakdown. It writes each size back into dir_now only while the table's
 * generation is unchanged. ReportSend wraps the body in a mail to the administrator, sends it, and
 * logs it with the server's reply.
 */
#include "service/report_send.h"

#include <sys/stat.h>

#include <optional>

#include "foundation/files_scanner.h"
#include "foundation/jconvert.h"
#include "foundation/settings_rows.h"
#include "foundation/sjis.h"
#include "service/quota_check.h"
#include "service/usage_breakdown.h"

namespace service {

namespace {

const std::string kCrLf = "\r\n";

std::string Sj(const char* utf8) { return sjis::FromUtf8(utf8); }

// Built once on first use; the two tabs after the area column match the entry lines, which also
// put two tabs after the folder.
const std::string& HeaderLine() {
    static const std::string line =
        Sj("ユーザ名") + "\t" + Sj("割当領域") + "\t\t" + Sj("割当容量") + "\t" + Sj("使用容量");
    return line;
}

// A folder or a file that exists.
bool Exists(const std::string& pathCp932) {
    // A path that cannot be converted to UTF-8, or that converts to nothing, counts as missing; of
    // what stat finds, only folders and regular files count.
    std::string os;
    struct stat st {};
    return sjis::TryToUtf8(pathCp932, os) && !os.empty() && ::stat(os.c_str(), &st) == 0 &&
           (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
}

// The lines are joined with CR LF between them and none after the last; an empty list gives an
// empty text.
std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += kCrLf;
        text += lines[i];
    }
    return text;
}

}  // namespace

std::vector<std::string> ReportBody(ServiceState& state, ServiceLog& log,
                                    const ReportOptions& options) {
    const bool detailed = state.env_copies.report_mode == 2;

    std::vector<tarvix::UserEntry> rows;
    std::optional<tarvix::RowBinding<tarvix::UserEntry>::Column> dirNow;  // where sizes go back
    // Records which table the copy came from, so that sizes are written back only to that same
    // table.
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(state.tables_mutex);
        const tarvix::TMlb2& user = state.tables.user;
        generation = state.tables.user_generation;
        const tarvix::RowBinding<tarvix::UserEntry> binding(user);
        dirNow = binding.ColumnOf(&tarvix::UserEntry::dir_now);
        rows.reserve(user.Rows().size());
        // Only the copies are measured below, so the lock is not held during the slow scans.
        for (const tarvix::TMlb2::Row& row : user.Rows()) rows.push_back(binding.Read(row));
    }

    std::vector<std::string> body = {Sj("Tarvix ディスク管理レポート"), "", HeaderLine()};
    bool headerAfterEntry = false;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const tarvix::UserEntry& r = rows[index];
        if (!Exists(r.dir_name)) {
            body.push_back(r.user_alias + "\t" + r.dir_name + "\t\t" +
                           Sj("このフォルダは、すでに存在しません。"));
            // In detailed mode each entry, present or missing, is closed by an empty line and a
            // fresh header for the next entry.
            if (detailed) {
                body.push_back("");
                body.push_back(HeaderLine());
                headerAfterEntry = true;
            }
            continue;
        }
        // Lines collect here first, so a row that fails midway adds nothing to the body.
        std::vector<std::string> lines;
        std::string size;
        try {
            // Throws std::runtime_error for a tani that is not a whole number; the row is then
            // logged and skipped.
            const int tani = TaniCode(r.tani);
            BreakdownRequest request;
            request.folder = r.dir_name;
            request.owner_only = r.OwnerOnly();
            request.user_name = r.user_name;
            request.unit = tani;
            request.accounts = options.accounts;
            request.keep_going = options.keep_going;
            std::uint64_t bytes = 0;
            std::vector<std::string> breakdown;
            if (detailed) {
                Breakdown b = UsageBreakdown(request);
                bytes = b.folder_bytes;
                breakdown = std::move(b.lines);
            } else {
                bytes = MeasureBytes(request);
            }
            size = std::to_string(SizeInUnit(bytes, tani));
            if (request.owner_only)
                lines.push_back(Sj("[次のユーザは、所有者単位での設定になっています。]"));
            lines.push_back(r.user_alias + "\t" + r.dir_name + "\t\t" + r.dir_max + "\t\t" + size +
                            Sj("　") + UnitNameOf(tani));
            if (detailed) {
                lines.push_back(BreakdownTitle());
                lines.insert(lines.end(), breakdown.begin(), breakdown.end());
                lines.push_back("");
                lines.push_back(HeaderLine());
            }
        } catch (const BreakdownError& e) {
            // A stop ends the whole report; any other breakdown failure only drops this row.
            if (e.stopped()) throw;
            log.WriteLog(kLogSystemError, {"ReportSend.", r.user_name, e.what()});
            continue;
        } catch (const std::exception& e) {
            log.WriteLog(kLogSystemError, {"ReportSend.", r.user_name, e.what()});
            continue;
        }
        body.insert(body.end(), lines.begin(), lines.end());
        // False in plain mode; a row dropped by an error leaves the flag as the previous row set
        // it, since the body's last line is still that row's.
        headerAfterEntry = detailed;

        std::lock_guard lock(state.tables_mutex);
        // The table was replaced since the copy and its row indexes may no longer match, so the
        // size is not written.
        if (state.tables.user_generation != generation) continue;
        if (tarvix::TMlb2::Row* row = state.tables.user.RowObject(static_cast<int>(index)))
            if (std::string* cell = dirNow->In(*row)) *cell = size;
    }
    // The header after the last entry goes; the empty line before it stays.
    if (headerAfterEntry) body.pop_back();
    return body;
}

void ReportSend(ServiceState& state, ServiceLog& log, const ReportOptions& options) {
    try {
        const tarvix::Environment& env = state.env_copies.row;
        // Without a mail server or an administrator address, nothing is measured, sent or logged.
        if (env.smtp_svr.empty() || env.admin_mail_addr.empty()) return;

        OutgoingMail mail;
        mail.from = env.from_mail_addr.empty() ? std::string(kDefaultSender) : env.from_mail_addr;
        mail.to = env.admin_mail_addr;
        mail.cc.clear();
        mail.subject = jconvert::MimeEncodeHeader(Sj("ディスク管理レポート"));
        mail.about = "usage report";

        std::vector<std::string> body = ReportBody(state, log, options);
        // Every line ends in CR LF, so an empty last line reaches the reader too.
        mail.body = jconvert::SjisToJis(Join(body) + kCrLf);

        // A caller's send replaces SmtpSend; only a sent mail is logged, with the body, a blank
        // line, a title and the server's last reply appended.
        const bool sent = options.send ? options.send(mail) : SmtpSend(state, log, mail);
        if (sent) {
            body.push_back("");
            body.push_back(Sj("SMTPサーバの応答メッセージ"));
            body.push_back(state.last_smtp_reply);
            log.WriteLog(kLogUsageReportSent, body);
        }
    } catch (const BreakdownError& e) {
        // The service is stopping: the report waits for its next time.
        if (!e.stopped()) log.WriteLog(kLogSystemError, {"ReportSend.", e.what()});
    } catch (const std::exception& e) {
        // Any other failure, including one thrown while building the body, is logged and the
        // report is not sent.
        log.WriteLog(kLogSystemError, {"ReportSend.", e.what()});
    } catch (...) {
        log.WriteLog(kLogSystemError, {"ReportSend.", "unknown exception"});
    }
}

}  // namespace service
