// One run of the command-line utility: the command-line check, the "read ver" probe of the
// service, then one operation on the service's user table (export, import or report), with
// its progress line and summary on standard output and the summary appended to the daily log
// Log/mardleYYYYMMDD.log beside the program. Failures and refusals go to standard error (a
// script that throws the output away still hears of them), and a failed run's reason into the
// daily log.
//
// Terminal output and the log are UTF-8 with LF; the exchange and report files are CP932 with
// CR LF. The exit status tells the outcome: kExitOk, kExitFailed (the operation or the
// connection failed, or rows were lost in an exchange with the service), kExitUsage (a wrong
// command line), kExitRejected (an import that went through, but left out rows that failed
// their checks) or kExitNothingImported (an import without one acceptable row: the service
// keeps the users it had).
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/whole_number.h"
#include "foundation/mlb2.h"
#include "platform/machine_settings.h"
#include "platform/protocol_client.h"
#include "utility/command_line.h"
#include "foundation/protocol_defaults.h"

namespace utility {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitRejected = 3;
inline constexpr int kExitNothingImported = 4;

struct RunOptions {
    std::string exe_folder;                 // the program's folder, with a trailing '/'
    std::chrono::milliseconds wait{20000};  // for each exchange with the service
};

// The usage of `current` against `maximum` in percent with two decimals, halves to even,
// at most "100.00"; for a maximum of 0, "100.00" when anything is over it, else "0.00".
std::string UsagePercentText(std::int64_t current, std::int64_t maximum);

// A size measured here: the file's size, or the folder tree's total (only what `userName`,
// after its last backslash, owns when `byOwner`), divided down to the unit and truncated.
// Paths and names are CP932. Throws std::runtime_error when the tree cannot be measured.
struct Measurement {
    std::int64_t size = 0;  // in the unit; INT64_MAX for a total too large to count
    std::string unit_name;  // "GByte", "MByte", "KByte" or "Byte"
};
Measurement MeasureFolderUsage(const std::string& path, bool byOwner, tarvix::SizeUnit unit,
                               const std::string& userName);

class QuotaUtility {
  public:
    QuotaUtility(std::ostream& out, std::ostream& err, RunOptions options);

    // The whole run for the program's arguments (without the program name).
    int Run(const std::vector<std::string>& args);

  private:
    // Where this computer's service listens (the host without a server name), and whether the
    // machine settings file could be read at all.
    void ReadLocalService(const platform::MachineSettings& settings);
    bool CheckAndProbe(const std::vector<std::string>& args, bool& usage);
    bool ExportUserSettings(const std::string& file);
    bool ImportUserSettings(const std::string& file);
    bool ReportDiskUsage(const std::string& file);

    // False when the exchange did not finish; `failed` then holds the first line of the failure
    // and error_text_ the whole of it.
    bool Exchange(platform::Request request, tarvix::TMlb2* table, platform::ReplyState& reply,
                  const char* failed);
    bool WriteOutput(const std::string& file, const tarvix::TMlb2& table);
    bool ReadUsers();
    // The service's user table into `table` (its columns defined); a count that disagrees is
    // printed and marks the run incomplete.
    bool ReadUserTable(tarvix::TMlb2& table);
    // Gives each entry to import the notice flags and the measured size a sibling server holds
    // for the same entry; those it cannot read start from "0", with a note.
    void KeepServiceCells();
    void DefineUserTable();

    void CloseLog();
    void Progress(int handled);
    // The summary on standard output and in the log; `why`, when given, in the log after it.
    void WriteSummary(const std::vector<std::string>& lines, const std::string& why = "");
    // Appends a block of UTF-8 lines and an empty line to the daily log.
    void AppendToLog(const std::vector<std::string>& lines);
    void Print(const std::string& utf8);
    // Failures, refusals and warnings: standard error.
    void Tell(const std::string& utf8);
    void TellCp932(const std::string& cp932);

    std::ostream& out_;
    std::ostream& err_;
    RunOptions options_;
    CommandLine line_;
    std::string error_text_;  // UTF-8
    int log_ = -1;            // the daily log, appended to
    std::uint16_t port_ = tarvix::kDefaultPort;
    std::string pass_phrase_;
    std::string local_host_ = "localhost";  // the service here, as ListenAddress says
    std::string local_host_reason_;          // UTF-8: which setting chose local_host_
    std::string conf_notice_;                // UTF-8: the settings file was not read
    std::string local_name_;
    bool sibling_ = false;
    bool incomplete_ = false;  // a row count disagreed with the service's
    bool rejected_ = false;    // an import left out rows
    bool nothing_imported_ = false;  // an import had no row to send
    tarvix::TMlb2 users_;
};

}  // namespace utility
