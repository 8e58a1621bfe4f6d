/*
 * Runs one export, import or report of a quota service's user table for a script, and tells what
 * happened on standard output, on standard error and in a dated log. Run reads the machine
 * settings (port, pass phrase, listen address) and opens the log. Then CheckAndProbe parses the
 * arguments, checks the target file and asks the service for its version before any operation
 * runs. Every exchange with the service goes through Exchange, which uses the port, pass phrase,
 * host and sibling flag that these earlier steps stored. A failing step leaves its reason in
 * error_text_ for Run to print and log, while incomplete_, nothing_imported_ and rejected_ decide
 * the exit code of a run that finishes.
 */
#include "utility/quota_utility.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "foundation/files_scanner.h"
#include "foundation/notice_flags.h"
#include "foundation/output_file.h"
#include "foundation/settings_rows.h"
#include "foundation/settings_tables.h"
#include "foundation/sjis.h"
#include "foundation/user_exchange.h"
#include "foundation/whole_number.h"
#include "platform/machine_settings.h"
#include "platform/os_text.h"
#include "platform/service_manager.h"

namespace utility {

namespace {

const char* const kErrorLine = "エラーが発生いたしました。";
const char* const kFileMissing = " 指定されたファイルが存在しません。";
const char* const kBadFileName = " 指定されたファイル名が不正です。";
const char* const kProbeFailed = "サーバとの接続に失敗しました。";
const char* const kRemoteFailed = "リモートサーバとの接続に失敗しました。";
const char* const kHeldUnread =
    "サービスの現在のユーザ設定を読み切れなかったため、読めなかったエントリの通知済みの印は"
    "引き継がずにインポートします。";
const char* const kNothingImported =
    "インポートできるレコードがないため、サービスのユーザ設定は変更していません。";
// Rejected rows the summary names one by one.
constexpr std::size_t kListedRejections = 20;
const char* const kLinkRefused =
    " 指定されたファイルはシンボリックリンクです。リンク先には書き込みません。";

// Report columns (UTF-8 here, CP932 in the file).
const char* const kReportColumns[] = {"ユーザ名", "別名",     "設定フォルダ", "現在容量",
                                      "最大容量", "警告容量", "使用率(%)"};

// Column titles and fixed texts are written in UTF-8 in the source; the report file holds CP932,
// so each title passes through this conversion.
std::string Cp932(const char* utf8) { return sjis::FromUtf8(utf8); }

std::string Now() {
    return QDateTime::currentDateTime().toString("yyyy/MM/dd HH:mm:ss").toStdString();
}

// A unit from the service's table, read as every program reads it; a cell that is none fails
// the operation.
tarvix::SizeUnit UnitOf(const tarvix::UserEntry& entry) {
    // A unit cell that does not parse throws here, which ends the whole import through Run's catch
    // instead of rejecting only that row.
    const auto unit = entry.Unit();
    if (!unit) throw std::runtime_error("not a whole number");
    return *unit;
}

// CR LF (and lone CR) to LF, for the terminal.
std::string UnixLines(std::string text) {
    std::string out;
    out.reserve(text.size());
    // Example: "a\r\nb\rc" becomes "a\nb\nc"; the CR of a CR LF pair is dropped and its LF kept,
    // and a lone CR becomes LF.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') continue;
            out += '\n';
            continue;
        }
        out += text[i];
    }
    return out;
}

// Why an output file or the log could not be written.
std::string OutputFailure(const std::string& file, const std::system_error& e) {
    if (tarvix::IsRefusedLink(e)) return file + kLinkRefused;
    return file + " ファイルに書き込めません（" + e.code().message() + "）。";
}

// The second line of a failed exchange: what happened, with the host and port tried.
std::string FailureDetail(const platform::ProtocolExchange& x, platform::Request request,
                          const std::string& host, std::uint16_t port,
                          std::chrono::milliseconds wait, int rows) {
    const std::string at = host + ":" + std::to_string(port);
    // The wait is shown in whole seconds, rounded up: 1500 ms reads as 2 seconds and 30000 ms as
    // 30.
    const std::string seconds = std::to_string((wait.count() + 999) / 1000);
    switch (x.failure()) {
        case platform::ExchangeFailure::None:
            return "";
        case platform::ExchangeFailure::HostNotFound:
            return host + " が見つかりません（ホスト名を解決できません）。";
        case platform::ExchangeFailure::Refused:
            return at +
                   " に接続できません（接続を拒否されました）。"
                   "サービスは動いていますか？Port は正しいですか？";
        case platform::ExchangeFailure::NotConnected:
            return at + " に " + seconds + " 秒以内に接続できません。";
        case platform::ExchangeFailure::NoAnswer:
            return at + " に接続しましたが、" + seconds +
                   " 秒以内に応答がありません。PassPhrase はサービスと同じですか？";
        case platform::ExchangeFailure::Closed:
            // A close during a write reports the number of rows sent, together with the service's
            // per-write limits MaxWriteRows and MaxWriteBytes.
            if (request == platform::Request::WriteUser) {
                return at + " のサービスが " + std::to_string(rows) +
                       " 件の書き込みの途中で接続を閉じました。1 回の書き込みの上限は、"
                       "サービスの設定ファイルの MaxWriteRows（件数）と MaxWriteBytes"
                       "（バイト数）です。";
            }
            return at +
                   " のサービスが応答の前に接続を閉じました。このコンピュータがサービスの "
                   "AllowedClients に含まれているか確認してください。";
        case platform::ExchangeFailure::LineTooLong:
            return at + " のサービスの応答に " + std::to_string(tarvix::kMaxLineBytes) +
                   " バイトを超える行があり、受け取れません。サービスの設定ファイルに長すぎる行が"
                   "ないか確認してください。";
        case platform::ExchangeFailure::Other:
            break;
    }
    // Only ExchangeFailure::Other gets here. With no error text the reply ended part way;
    // otherwise the text is shown after host:port.
    if (x.error_text().empty()) return at + " との通信が応答の途中で終わりました。";
    return at + ": " + x.error_text();
}

// Why a write that the service acknowledged did not take; "" when the count is a row count.
std::string WriteNotTakenDetail(int ack, const std::string& host, std::uint16_t port) {
    const std::string at = host + ":" + std::to_string(port);
    // kAckNotSaved and kAckRefused are the two acknowledgments meaning the write did not take; any
    // other value is a row count, which the caller compares.
    if (ack == tarvix::kAckNotSaved) return platform::WriteNotSavedText(at, {"quota.csv"});
    if (ack == tarvix::kAckRefused) {
        return at + " のサービスが書き込みを断りました。読み出すときに 1 行（" +
               std::to_string(tarvix::kMaxLineBytes) +
               " バイト）に収まらない行があります。長すぎる項目を短くしてください。";
    }
    return "";
}

}  // namespace

std::string UsagePercentText(std::int64_t current, std::int64_t maximum) {
    // Anything over a maximum of 0 is full.
    if (maximum == 0) return current > 0 ? "100.00" : "0.00";
    // The product is taken in 128 bits so current*10000 cannot overflow for any 64-bit input; the
    // quotient is in hundredths of a percent.
    __int128 num = static_cast<__int128>(current) * 10000;
    __int128 den = maximum;
    const bool negative = (num < 0) != (den < 0) && num != 0;
    if (num < 0) num = -num;
    if (den < 0) den = -den;
    __int128 hundredths = num / den;
    const __int128 rest = num % den;
    // Rounds half to even. For 3 of 20000, 30000/20000 is 1 rest 10000: an exact half with an odd
    // quotient, so it becomes 2 and prints "0.02". For 1 of 20000 the quotient stays 0. For 1 of 3
    // the result is 3333 rest 1, printed as "33.33".
    if (2 * rest > den || (2 * rest == den && (hundredths & 1))) ++hundredths;
    // Only a share that is not negative is capped: 5 of 2 would give 25000 and becomes 10000,
    // printed as "100.00"; a negative share is printed in full.
    if (!negative && hundredths > 10000) hundredths = 10000;
    // Tested after rounding, so a tiny negative share prints "0.00" and not "-0.00".
    if (hundredths == 0) return "0.00";
    const auto whole = static_cast<std::uint64_t>(hundredths / 100);
    const auto cents = static_cast<unsigned>(hundredths % 100);
    std::string text = negative ? "-" : "";
    text += std::to_string(whole) + ".";
    if (cents < 10) text += '0';
    text += std::to_string(cents);
    return text;
}

Measurement MeasureFolderUsage(const std::string& path, bool byOwner, tarvix::SizeUnit unit,
                               const std::string& userName) {
    std::uint64_t bytes = 0;
    std::string osPath;
    struct stat st {};
    // A path that converts from CP932 and names a regular file is measured by its own size;
    // anything else, such as a folder or a path that does not convert, is totalled by the scanner.
    if (sjis::TryToUtf8(path, osPath) && !osPath.empty() && ::stat(osPath.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode)) {
        bytes = static_cast<std::uint64_t>(st.st_size);
    } else {
        TFilesScanner scanner;
        SetUpFolderTotal(scanner, path, byOwner, userName);
        // bytes ends up as the size carried by the last change report the scanner makes.
        scanner.SetOnChanged([&bytes](TFilesScan&, std::int64_t, std::uint64_t size,
                                      const std::string&, double) { bytes = size; });
        if (!scanner.Execute()) {
            throw std::runtime_error("the folder could not be measured: " +
                                     std::string(std::strerror(scanner.ErrorCode())));
        }
    }

    Measurement m;
    m.unit_name = unit.Name();
    // The byte count is converted to the entry's unit here, so the Measurement holds both the
    // number and the unit name printed after it.
    m.size = SizeInUnit(bytes, unit.code());
    return m;
}

QuotaUtility::QuotaUtility(std::ostream& out, std::ostream& err, RunOptions options)
    : out_(out), err_(err), options_(std::move(options)) {}

void QuotaUtility::Print(const std::string& utf8) { out_ << utf8 << std::flush; }

void QuotaUtility::Tell(const std::string& utf8) { err_ << utf8 << std::flush; }

void QuotaUtility::TellCp932(const std::string& cp932) {
    Tell(UnixLines(platform::DisplayUtf8(cp932)));
}

int QuotaUtility::Run(const std::vector<std::string>& args) {
    // Help is given only when it is the sole argument, on standard output and with exit code OK; a
    // -h among other arguments goes through parsing and fails as a usage error.
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
        Print(UsageText());
        return kExitOk;
    }
    // Kept inactive for the whole run: no operation reads or changes the service's unit.
    platform::TNTServiceManager ntServiceQuota;
    bool usage = false;
    try {
        // The machine settings are read, never created.
        const platform::MachineSettings settings;
        const auto portText = settings.Value(platform::conf::kPort.name);
        // A port text that does not parse leaves port_ at 0, which CheckAndProbe turns into a
        // probe failure before any connection is tried.
        const auto port = tarvix::ReadPort(portText ? *portText : tarvix::kDefaultPortText);
        port_ = port ? *port : 0;
        pass_phrase_ = platform::ReadTextSetting(settings, platform::conf::kPassPhrase, nullptr,
                                                 platform::kReadByUtility);
        // This must follow the port assignment, because the notice ReadLocalService composes for
        // an unreadable settings file quotes port_.
        ReadLocalService(settings);

        const std::string logFolder = options_.exe_folder + "Log";
        // An existing Log folder is accepted; any other mkdir failure throws and ends the run
        // through the catch below.
        if (::mkdir(logFolder.c_str(), 0755) != 0 && errno != EEXIST) {
            throw std::system_error(errno, std::generic_category(), logFolder);
        }
        const std::string logName = logFolder + "/mardle" +
                                    QDate::currentDate().toString("yyyyMMdd").toStdString() +
                                    ".log";
        // The log is opened before the arguments are parsed, so usage errors and probe failures
        // are logged too; there is one log file per day, opened for appending.
        error_text_.clear();
        try {
            log_ = tarvix::OpenOutputForAppend(logName, 0644);
        } catch (const std::system_error& e) {
            error_text_ = OutputFailure(logName, e);
            throw;
        }

        // usage is set only when the arguments do not parse, which picks kExitUsage below instead
        // of kExitFailed.
        bool ok = CheckAndProbe(args, usage);
        if (ok) {
            DefineUserTable();
            const std::string& file = line_.target;
            switch (line_.operation) {
                case Operation::Import:
                    ok = ImportUserSettings(file);
                    break;
                case Operation::Report:
                    ok = ReportDiskUsage(file);
                    break;
                case Operation::Export:
                    ok = ExportUserSettings(file);
                    break;
            }
        }
        // A run that finishes picks its exit code in this order: lost rows first, then an import
        // that took nothing, then rejected rows.
        if (ok) {
            CloseLog();
            // Rows were lost between here and the service: the run went on, but failed.
            if (incomplete_) return kExitFailed;
            if (nothing_imported_) return kExitNothingImported;
            return rejected_ ? kExitRejected : kExitOk;
        }
    } catch (...) {
        // Every failure ends on the same two lines; a failure of the operation leaves the
        // second one empty.
    }
    Tell(std::string(kErrorLine) + "\n" + error_text_ + "\n");
    // The log of a run that failed says why (a cron job reads nothing else).
    try {
        std::vector<std::string> lines = {Now(), kErrorLine};
        if (!error_text_.empty()) lines.push_back(error_text_);
        // A failure to write the log here is swallowed, so the run still closes the log and
        // returns its exit code.
        AppendToLog(lines);
    } catch (...) {
    }
    CloseLog();
    return usage ? kExitUsage : kExitFailed;
}

void QuotaUtility::ReadLocalService(const platform::MachineSettings& settings) {
    const std::string conf = platform::DisplayUtf8(settings.PathText());
    const auto problem = settings.ReadProblem();
    const bool missing = settings.Missing();
    // Without a server name: where this computer's service listens.
    const auto listen = platform::ReadIpv4Setting(settings, platform::conf::kListenAddress,
                                                  nullptr, platform::kReadByUtility);
    const bool anywhere = !listen || *listen == QHostAddress(QHostAddress::AnyIPv4);
    local_host_ = anywhere ? "localhost" : listen->toString().toStdString();
    const auto listenText = settings.Value(platform::conf::kListenAddress.name);
    // Kept for Exchange, which adds it to every failure of a run without a server name so the user
    // sees why that host was tried.
    local_host_reason_ =
        "サーバ名の指定がないときは、このコンピュータのサービスが待ち受けるアドレスに接続します。"
        "接続先 " +
        local_host_ + " は " + conf + " の ListenAddress" +
        (missing || problem ? "（設定ファイルを読めないため既定の 0.0.0.0）"
         : !listenText      ? "（なし: 既定の 0.0.0.0）"
                            : "（" + platform::DisplayUtf8(*listenText) + "）") +
        "によります。";
    // The notice below is composed only when the settings file is missing or unreadable;
    // CheckAndProbe prints it after the arguments parse.
    if (!missing && !problem) return;
    conf_notice_ = "設定ファイル " + conf +
                   (missing ? " が見つかりません。" : " を読めません（" +
                                                       platform::DisplayUtf8(*problem) + "）。") +
                   "既定の値を使います: Port " + std::to_string(port_) +
                   "、PassPhrase は組み込みの値、サーバ名がないときの接続先は localhost。";
}

bool QuotaUtility::CheckAndProbe(const std::vector<std::string>& args, bool& usage) {
    // ParseCommandLine writes the wrong argument into error_text_, which Run prints as the second
    // error line after the usage text.
    const auto parsed = ParseCommandLine(args, &error_text_);
    if (!parsed) {
        Tell(UsageText());
        usage = true;
        return false;
    }
    line_ = *parsed;
    // Local mode replaces the parser's "localhost" with the host ReadLocalService chose from
    // ListenAddress.
    if (line_.local_mode) line_.server_host = local_host_;
    if (!conf_notice_.empty()) Tell(conf_notice_ + "\n");
    // An import needs its file to exist and be readable as an exchange file; export and report
    // need a valid output name that is not a symbolic link.
    if (line_.operation == Operation::Import) {
        const auto kind = tarvix::ExchangeFileKind(line_.target);
        if (kind == tarvix::ExchangeFileProblem::Missing) {
            error_text_ = line_.target + kFileMissing;
            return false;
        }
        if (kind != tarvix::ExchangeFileProblem::None) {
            error_text_ = line_.target + " " + tarvix::ExchangeProblemText(kind);
            return false;
        }
    } else if (!IsValidOutputName(line_.target)) {
        error_text_ = line_.target + kBadFileName;
        return false;
    } else if (struct stat st{}; ::lstat(line_.target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // Told before the service is asked; the write refuses it again should it appear later.
        error_text_ = line_.target + kLinkRefused;
        return false;
    }
    // local_name_ is passed along with every later exchange.
    local_name_ = platform::LocalNameOr("localhost");

    platform::ReplyState reply;
    if (port_ == 0) {
        error_text_ = kProbeFailed;
        return false;
    }
    // The ReadVer probe makes sure the service answers before anything is read or written. Its
    // version text sets sibling_, which every later exchange passes on and which makes an import
    // carry the service's cells over.
    if (!Exchange(platform::Request::ReadVer, nullptr, reply, kProbeFailed)) return false;
    sibling_ = platform::IsSiblingVersion(reply.version_text);
    return true;
}

bool QuotaUtility::Exchange(platform::Request request, tarvix::TMlb2* table,
                            platform::ReplyState& reply, const char* failed) {
    platform::ExchangeOptions o;
    o.host = QString::fromLocal8Bit(line_.server_host.c_str());
    o.port = port_;
    o.pass_phrase = pass_phrase_;
    o.local_name = local_name_;
    o.timeout = options_.wait;
    o.sibling = sibling_;
    platform::ProtocolExchange x(o, request, table);
    const bool done = x.Run();
    // The reply is copied out even on failure, so callers can look at what arrived.
    reply = x.reply();
    if (!done) {
        error_text_ = std::string(failed) + "\n" +
                      FailureDetail(x, request, line_.server_host, port_, options_.wait,
                                    table ? table->RowCount() : 0);
        if (line_.local_mode) error_text_ += "\n" + local_host_reason_;
    }
    return done;
}

bool QuotaUtility::WriteOutput(const std::string& file, const tarvix::TMlb2& table) {
    try {
        tarvix::WriteOutputFile(file, table.SaveToString());
    } catch (const std::system_error& e) {
        error_text_ = OutputFailure(file, e);
        return false;
    }
    return true;
}

void QuotaUtility::CloseLog() {
    // A log_ below 0 means no log is open; resetting it makes a second call do nothing, and Run
    // calls this on both its paths.
    if (log_ >= 0) ::close(log_);
    log_ = -1;
}

void QuotaUtility::DefineUserTable() {
    tarvix::SetFixedColumns(users_, tarvix::SettingsTable::User);
    users_.Encrypted = false;
}

bool QuotaUtility::ReadUsers() {
    DefineUserTable();
    return ReadUserTable(users_);
}

bool QuotaUtility::ReadUserTable(tarvix::TMlb2& table) {
    platform::ReplyState reply;
    if (!Exchange(platform::Request::ReadUser, &table, reply, kRemoteFailed)) return false;
    // Rows past the announced count are counted, not kept.
    if (reply.expected_count && (*reply.expected_count != table.RowCount() ||
                                 reply.rows_received != table.RowCount())) {
        // A count mismatch does not fail the read. It marks the run incomplete, which Run turns
        // into kExitFailed after the operation finishes, and it tells the counts on standard
        // error.
        incomplete_ = true;
        TellCp932(platform::ReadCountMessage(platform::Request::ReadUser, reply.rows_received,
                                             *reply.expected_count) +
                  "\n");
    }
    return true;
}

void QuotaUtility::KeepServiceCells() {
    tarvix::TMlb2 held;
    tarvix::SetFixedColumns(held, tarvix::SettingsTable::User);
    held.Encrypted = false;
    // incomplete_ and error_text_ are saved and restored, so this extra read can neither fail the
    // import nor mark it incomplete; it only decides whether the notice below is printed.
    const bool wasIncomplete = incomplete_;
    const std::string wasError = error_text_;
    incomplete_ = false;
    // What could be read still carries its entries' flags and sizes over; the others start
    // from "0".
    const bool whole = ReadUserTable(held) && !incomplete_;
    incomplete_ = wasIncomplete;
    error_text_ = wasError;
    if (!whole) Print(std::string(kHeldUnread) + "\n");
    tarvix::SetWrittenServiceCells(users_, held);
}

void QuotaUtility::Progress(int handled) {
    // Prints a dot when handled is 0, 20, 40 and so on, so even a single row shows one dot.
    if (handled % 20 == 0) Print(".");
}

void QuotaUtility::WriteSummary(const std::vector<std::string>& lines, const std::string& why) {
    std::string block;
    for (const auto& l : lines) block += l + "\n";
    // The summary goes to standard output framed by blank lines; the log gets the same lines plus
    // why when it is not empty, and the caller tells why on the terminal itself.
    Print("\n\n" + block + "\n");
    if (why.empty()) {
        AppendToLog(lines);
        return;
    }
    std::vector<std::string> logged = lines;
    logged.push_back(why);
    AppendToLog(logged);
}

void QuotaUtility::AppendToLog(const std::vector<std::string>& lines) {
    std::string block;
    for (const auto& l : lines) block += l + "\n";
    block += "\n";
    // Writes until the whole block is out and retries on EINTR. With no open log nothing is
    // written; a failed or zero-length write throws.
    for (std::string_view rest = block; !rest.empty() && log_ >= 0;) {
        const ssize_t n = ::write(log_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::system_error(errno, std::generic_category(), "log");
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool QuotaUtility::ExportUserSettings(const std::string& file) {
    // A row-count mismatch while reading still exports what arrived and only marks the run
    // incomplete.
    if (!ReadUsers()) return false;
    tarvix::TMlb2 exchange = tarvix::NewExchangeTable();
    Print("処理中");
    int handled = 0;
    const tarvix::RowBinding<tarvix::UserEntry> binding(users_);
    for (const tarvix::TMlb2::Row& row : users_.Rows()) {
        tarvix::AppendExchangeRow(exchange, tarvix::ExchangeRowFromUser(binding.Read(row)));
        Progress(handled++);
    }
    if (!WriteOutput(file, exchange)) return false;
    // The count is of rows written to the file; each user row becomes exactly one exchange row.
    WriteSummary({Now(), "Export処理が、終了しました。",
                  "全レコード件数\t\t" + std::to_string(exchange.RowCount())});
    return true;
}

bool QuotaUtility::ImportUserSettings(const std::string& file) {
    DefineUserTable();
    tarvix::TMlb2 exchange;
    std::vector<int> rowLines;
    std::string detail;
    // rowLines maps each record to its line in the file and is used to point at rejected rows. A
    // file that cannot be loaded fails before anything is sent.
    const auto problem = tarvix::LoadExchangeFile(file, exchange, &rowLines, &detail);
    if (problem != tarvix::ExchangeFileProblem::None) {
        error_text_ = file + " " + tarvix::ExchangeProblemText(problem, detail);
        return false;
    }
    const std::vector<std::string> missing = tarvix::MissingExchangeColumns(exchange);
    const int total = exchange.RowCount();
    Print("処理中");

    tarvix::ImportCheck check;
    check.local = line_.local_mode;
    check.refuse_file_security = false;
    const tarvix::RowBinding<tarvix::UserEntry> binding(users_);
    // processed counts every record, so lastRejected is the 1-based record number of the last
    // rejection.
    int processed = 0, accepted = 0, rejected = 0, lastRejected = 0, lastCode = 0;
    std::vector<std::string> rejectedLines;  // summary lines of the first kListedRejections
    for (int r = 1; r <= total; ++r, ++processed) {
        exchange.GoToRow(r);
        tarvix::ImportRow row = tarvix::ImportRowOf(exchange);
        // Each file row is let go once read: the table to send is the only copy that grows.
        tarvix::TMlb2::Row().swap(*exchange.RowObject(r - 1));
        const int code = tarvix::ValidateImportRow(row, check);
        if (code != tarvix::kImportOk) {
            ++rejected;
            lastRejected = processed + 1;
            lastCode = code;
            if (rejectedLines.size() < kListedRejections) {
                const int line = r - 1 < static_cast<int>(rowLines.size()) ? rowLines[r - 1] : 0;
                rejectedLines.push_back("エラー行\t\t" + std::to_string(line) + "行目\t" +
                                        std::to_string(code) + "\t" +
                                        platform::DisplayUtf8(platform::WithoutControls(
                                            row.empty() ? "" : row.front())));
            }
            continue;
        }
        tarvix::UserEntry entry = tarvix::UserEntryFromExchange(std::move(row));
        if (line_.local_mode) {
            // Without a server name the folder is measured here in the entry's unit, and that size
            // replaces the one in the exchange file.
            entry.dir_now =
                std::to_string(MeasureFolderUsage(entry.dir_name, entry.OwnerOnly(),
                                                  UnitOf(entry), entry.user_name)
                                   .size);
        }
        users_.AppendRow();
        binding.Write(*users_.RowObject(users_.RowCount() - 1), entry);
        Progress(accepted++);
    }

    exchange.Clear();
    // With no accepted row nothing is written, so the service's user table stays as it was.
    if (accepted > 0) {
        // An entry the import leaves as it was keeps the notices the service gave it and the
        // size it measured: this system's service sees to that as it takes the table, a sibling
        // server takes those cells as sent.
        if (sibling_) KeepServiceCells();
        platform::ReplyState reply;
        // users_ holds only the accepted rows, and that table is what WriteUser sends.
        if (!Exchange(platform::Request::WriteUser, &users_, reply, kRemoteFailed)) return false;
        if (reply.ack_count) {
            error_text_ = WriteNotTakenDetail(*reply.ack_count, line_.server_host, port_);
            if (!error_text_.empty()) return false;
        }
        // A missing count, or one that differs from the rows sent, marks the run incomplete
        // instead of failing it. The summary is still written, and the exit code becomes
        // kExitFailed.
        if (!reply.ack_count || *reply.ack_count != users_.RowCount()) {
            incomplete_ = true;
            TellCp932(platform::WriteCountMessage(platform::Request::WriteUser) + "\n");
        }
    }
    std::vector<std::string> summary = {Now(), "インポート処理が、終了しました。",
                                        "全レコード件数\t\t" + std::to_string(total),
                                        "インポート件数\t\t" + std::to_string(accepted),
                                        "エラー件数\t\t" + std::to_string(rejected),
                                        "エラーレコードNo\t" + std::to_string(lastRejected),
                                        "エラーコード\t\t" + std::to_string(lastCode)};
    // Example: 25 rejections list the first 20 and add one line for the other 5; this line also
    // goes to standard error with the listed ones.
    if (rejected > static_cast<int>(rejectedLines.size())) {
        rejectedLines.push_back("ほか " + std::to_string(rejected - rejectedLines.size()) +
                                " 件のエラー行は省略しました。");
    }
    summary.insert(summary.end(), rejectedLines.begin(), rejectedLines.end());
    if (accepted == 0) summary.push_back(kNothingImported);
    // Why rows were not taken, where a script looks (standard error and the log): the columns a
    // misread file lacks, else what the last code means; a file without rows says so.
    std::string why;
    if (!missing.empty() && (rejected > 0 || accepted == 0)) {
        why = tarvix::MissingColumnsText(missing);
    } else if (rejected > 0) {
        why = tarvix::ImportErrorText(lastCode);
    }
    WriteSummary(summary, why);
    // The summary already says nothing was imported; standard error repeats it only for a file
    // without records.
    if (total == 0) Tell(std::string(kNothingImported) + "\n");
    for (const std::string& l : rejectedLines) Tell(l + "\n");
    if (!why.empty()) Tell(why + "\n");
    // Run reads these two flags to pick kExitNothingImported or kExitRejected.
    nothing_imported_ = accepted == 0;
    rejected_ = rejected > 0;
    return true;
}

bool QuotaUtility::ReportDiskUsage(const std::string& file) {
    if (!ReadUsers()) return false;
    tarvix::TMlb2 report;
    report.Separator = ',';
    report.QuoteChar = '"';
    report.Encrypted = false;
    for (const char* column : kReportColumns) report.AddField(Cp932(column));
    Print("処理中");
    int handled = 0;
    const tarvix::RowBinding<tarvix::UserEntry> binding(users_);
    for (const tarvix::TMlb2::Row& row : users_.Rows()) {
        const tarvix::UserEntry user = binding.Read(row);
        const auto unitOf = user.Unit();
        // The size as known here: measured in the entry's unit, or as the service stored it.
        std::optional<std::int64_t> current;
        std::string unit = unitOf ? unitOf->Name() : "";
        // Local mode measures each folder in the entry's unit, and an entry whose unit does not
        // parse gets an empty current size instead of failing; a remote report prints the size the
        // service stored.
        if (line_.local_mode) {
            if (unitOf) {
                try {
                    const Measurement m = MeasureFolderUsage(user.dir_name, user.OwnerOnly(),
                                                             *unitOf, user.user_name);
                    current = m.size;
                    unit = m.unit_name;
                } catch (const std::exception& e) {
                    error_text_ = platform::DisplayUtf8(user.dir_name) + " を測れません（" +
                                  e.what() + "）。";
                    // A folder that cannot be measured fails the whole report, and error_text_
                    // names that folder.
                    throw;
                }
            }
        } else {
            current = tarvix::SizeCell(user.dir_now);
        }
        // An entry the check leaves alone has no maximum, so no share of it either.
        const bool checked = user.Checked();

        report.AppendRow();
        report.SetField(1, user.user_name);
        report.SetField(2, user.user_alias);
        report.SetField(3, user.dir_name);
        report.SetField(4, current ? std::to_string(*current) + unit : "");
        // The maximum and the usage share appear only for checked entries. The warning size is
        // always printed with the unit, which is empty when the unit cell does not parse.
        report.SetField(5, checked ? user.dir_max + unit : "");
        report.SetField(6, user.dir_keikoku + unit);
        report.SetField(7, checked && current
                               ? UsagePercentText(*current, *tarvix::SizeCell(user.dir_max))
                               : "");
        Progress(handled++);
    }
    // The file is written only after every row is built, so a measurement failure writes no file.
    if (!WriteOutput(file, report)) return false;
    WriteSummary({Now(), "Report処理が、終了しました。",
                  "全レコード件数\t\t" + std::to_string(report.RowCount())});
    return true;
}

}  // namespace utility
