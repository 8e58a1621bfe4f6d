// The quota check: measuring every entry, moving its notice flags, the warning, over-limit and
// release notices (mail, command, pop-up), the write restriction and its release, and the
// reminder mails for entries that stay over.
//
// A pass works on a snapshot of the user and message tables taken under the tables' lock. It
// measures without the lock and writes dir_now, the flags and a file entry's limits back to the
// row it took; when a write or a reload replaced the table meanwhile, to the row that holds the
// same entry now (whose notices have gone out), and to none when the write changed or removed it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/restriction_status.h"
#include "platform/setting_table.h"
#include "service/mail_send.h"
#include "service/service_log.h"
#include "service/service_state.h"

class TFilesScan;

namespace ownerfilter {
class AccountDirectory;
class AccountSource;
}

namespace platform {
class MachineSettings;
}

namespace service {

// What leaves the service during a check. The system's own is SystemEffects; tests record.
class CheckEffects {
  public:
    virtual ~CheckEffects() = default;
    // Sends one mail; true when it went out (LastSmtpReply is then in the state).
    virtual bool SendMail(const OutgoingMail& mail) = 0;
    // Runs a command: the expanded line (for the log), the expanded arguments and the raw values
    // as environment variables.
    virtual void RunCommand(const std::string& line, const std::vector<std::string>& arguments,
                            const std::vector<std::pair<std::string, std::string>>& environment) = 0;
    // Shows a pop-up to a user (the result is not used).
    virtual void Popup(const std::string& toName, const std::string& text) = 0;
    // GetSecurityStatus: whether the user can still write to the folder itself.
    virtual bool CanWrite(const std::string& shortUserName, const std::string& path) = 0;
    // SetSecurityControl: takes the user's right to write on the entry's folder and keeps what
    // it took (a restriction that took nothing is not kept). What is taken may wait for
    // FlushRestrictions, which records it first.
    virtual void Restrict(const std::string& shortUserName, const std::string& path) = 0;
    // Records and takes what the restrictions since the last flush are to take; the end of
    // every pass.
    virtual void FlushRestrictions() {}
    // The restriction kept for the user on the folder: none, in force, or released but with
    // paths left that could not be given back yet.
    enum class Kept { None, Restricted, Releasing };
    virtual Kept KeptRestriction(const std::string& shortUserName, const std::string& path) = 0;
    // Gives back what the kept restriction took; it is forgotten once everything is back. ok():
    // the release is complete (or there was nothing kept); else paths are left, still kept.
    virtual writeright::Status Release(const std::string& shortUserName, const std::string& path) = 0;
    // Every kept restriction: the short user name and the folder.
    virtual std::vector<std::pair<std::string, std::string>> KeptRestrictions() = 0;
};

// Settings of the conf file for the check.
struct CheckOptions {
    std::string utmp_file;  // UtmpFile (UTF-8 path); "" the system's
    // CommandTimeout; 0: no limit
    std::chrono::seconds command_timeout{platform::conf::kCommandTimeout.default_number};
    std::string command_dir;  // CommandDir (CP932); "" any program
    std::string own_folder;   // the service's own folder (UTF-8)
};

// Read once at the service's start; what cannot be used is added to `warnings` when given.
CheckOptions ReadCheckOptions(const platform::MachineSettings& settings,
                              std::vector<std::string>* warnings);

// The real effects: SmtpSend, CmdExecute, the utmp pop-up, the access lists.
class SystemEffects : public CheckEffects {
  public:
    SystemEffects(ServiceState& state, ServiceLog& log, CheckOptions options);
    ~SystemEffects() override;
    bool SendMail(const OutgoingMail& mail) override;
    void RunCommand(const std::string& line, const std::vector<std::string>& arguments,
                    const std::vector<std::pair<std::string, std::string>>& environment) override;
    void Popup(const std::string& toName, const std::string& text) override;
    bool CanWrite(const std::string& shortUserName, const std::string& path) override;
    void Restrict(const std::string& shortUserName, const std::string& path) override;
    Kept KeptRestriction(const std::string& shortUserName, const std::string& path) override;
    writeright::Status Release(const std::string& shortUserName, const std::string& path) override;
    std::vector<std::pair<std::string, std::string>> KeptRestrictions() override;
    // One durable append for every restriction planned since the last flush, then the takes; the
    // releases' appends are made durable here too.
    void FlushRestrictions() override;

  private:
    ServiceState& state_;
    ServiceLog& log_;
    CheckOptions options_;
    // The paths a release left that the log has named in this run (ReleaseSecurityControl).
    std::set<std::string> told_left_;
    // Restrictions planned and not yet recorded or taken.
    struct Planned;
    std::vector<Planned> planned_;
    bool unsynced_ = false;  // a release was appended since the last flush
};

// The unit of a `tani` cell as every program reads it (tarvix::SizeUnit::OfTani: " 0" is GByte,
// a number outside 0 to 3 is Byte): its name "GByte", "MByte", "KByte" or "Byte", and its code
// 0 to 3. Both throw std::runtime_error naming the cell for a text that is not a whole number.
std::string UnitName(const std::string& tani);
int TaniCode(const std::string& tani);

// The values of the placeholders of one entry (CP932).
struct Placeholders {
    std::string user_name, user_alias, directory, now_size, warning_size, maximum_size,
        file_name, unit;
};

// Replaces, letter case significant, each placeholder in turn, each step working on the result
// of the one before: %UserName%, %UserAlias%, %Directory%, %NowSize%, %WarningSize%,
// %MaximumSize%, %FileName%, %Unit%.
std::string ExpandMessage(const std::string& text, const Placeholders& values);

// What a path names: nothing that exists (or no path at all), a folder, or another entry.
enum class PathKind { None, Folder, File };

// One measurement of a folder or file.
struct Measurement {
    PathKind kind = PathKind::None;
    enum class Status { Ok, Stopped, Incomplete, Error } status = Status::Ok;
    std::uint64_t bytes = 0;
    std::string newest;  // the most recently written entry (CP932), when asked for
    std::string error;   // Error: the exception's text
};

// What to measure.
struct MeasureRequest {
    std::string path;  // CP932
    bool owner_only = false;
    std::string user_name;  // as written; the owner filter takes its short name
    bool want_newest = false;
    bool kind_only = false;  // only what the path names, nothing measured
};

// Measures a folder (the scanner) or a file (its size). Each running scan is registered so that a
// stop can end it.
class Measurer {
  public:
    // `accounts`: the owners and account names already asked in this check; null, asked afresh.
    Measurement Measure(const MeasureRequest& request, unsigned workers = 0,
                        std::shared_ptr<ownerfilter::AccountDirectory> accounts = {});
    // Measures many at once, in parallel, examining the paths as part of it; owner-filtered
    // requests for the same folder share one walk, and every owner and account name is asked of
    // the name service at most once. The results are those of one Measure per request.
    std::vector<Measurement> MeasureAll(const std::vector<MeasureRequest>& requests);
    // The same into `results` (as many as requests), calling `ready` with each index as its
    // result is final (on any thread), so that a caller can act on the first while the rest go on.
    void MeasureAll(const std::vector<MeasureRequest>& requests, std::vector<Measurement>& results,
                    const std::function<void(std::size_t)>& ready);
    void Stop();
    void Reset() { stop_ = false; }
    // Where each MeasureAll takes its accounts from: this machine's name service unless another
    // is given (tests).
    using AccountSourceMaker = std::function<std::shared_ptr<ownerfilter::AccountSource>()>;
    void SetAccountSource(AccountSourceMaker make) { accounts_ = std::move(make); }
    bool Stopping() const { return stop_; }

  private:
    void MeasureShared(const std::vector<const MeasureRequest*>& requests, std::vector<Measurement>& out,
                       unsigned workers, const std::shared_ptr<ownerfilter::AccountDirectory>& accounts);
    // Runs the scan unless a stop came first: Ok, Stopped, or Incomplete with the reason in
    // `error`.
    Measurement::Status Run(TFilesScan& scan, std::string& error);
    bool Register(TFilesScan* scan);
    void Unregister(TFilesScan* scan);

    std::mutex mutex_;
    std::set<TFilesScan*> active_;
    std::atomic<bool> stop_{false};
    AccountSourceMaker accounts_;
};

// The bytes in the entry's unit as decimal text (tani 0 GiB, 1 MiB, 2 KiB, else bytes).
std::int64_t InUnit(std::uint64_t bytes, int tani);

// The usage breakdown lines of a folder for the notice mails.
std::vector<std::string> NoticeBreakdown(ServiceState& state, const std::string& folder,
                                         int tani, bool ownerOnly, const std::string& userName,
                                         std::function<bool()> keepGoing = {});

class QuotaCheck {
  public:
    QuotaCheck(ServiceState& state, ServiceLog& log, CheckEffects& effects);

    void EverySetupCheck();
    void EveryTimeCheck();
    void MailSend();

    // Between rows: false when the pass should end (a stop); may wait while paused.
    void SetCheckPoint(std::function<bool()> checkPoint) { check_point_ = std::move(checkPoint); }
    // Ends a running scan; the pass then ends without acting on it. Any thread.
    void RequestStop();

    // Replaces the breakdown of the notice mails (tests).
    using Breakdown = std::function<std::vector<std::string>(const std::string& folder, int tani,
                                                             bool ownerOnly,
                                                             const std::string& userName)>;
    void SetBreakdown(Breakdown b) { breakdown_ = std::move(b); }
    // Replaces the name service that the owner filter asks, afresh at every pass (tests).
    void SetAccountSource(Measurer::AccountSourceMaker make) { measurer_.SetAccountSource(std::move(make)); }

  private:
    enum class PassKind { Setup, Time, Mail };
    struct Pass;
    struct Entry;
    enum class Notice { Warning, Over, Release };

    void RunPass(PassKind kind);
    void CheckRow(Pass& pass, Entry& e);
    void TimeRow(Pass& pass, Entry& e);
    void MailRow(Pass& pass, Entry& e);
    // The mail part with its command; calls `afterMail` right after the mail step when the mail
    // part ran for the entry's own address. False when the recipient rule stopped it.
    void MailPart(Pass& pass, Entry& e, Notice notice, const std::function<void()>& afterMail = {});
    void PopupPart(Entry& e, Notice notice);
    // Restricts the user on the entry's folder when the entry is the one of his entries there
    // that takes the restriction this pass.
    void Restrict(Entry& e);
    // True when the user comes from a restriction on the entry's folder and this entry is the
    // one of his entries there that may give it back this pass: released now, or with paths
    // still left to give back (he is over his maximum no longer either way).
    bool ReleaseStep(Pass& pass, Entry& e);
    // Releases the kept restrictions that no entry with write restriction asks for any more
    // (`wanted`: short user name and folder of each such entry).
    void ReleaseUnwanted(const std::set<std::pair<std::string, std::string>>& wanted);
    void WriteBack(Pass& pass, Entry& e);

    ServiceState& state_;
    ServiceLog& log_;
    CheckEffects& effects_;
    Measurer measurer_;
    std::function<bool()> check_point_;
    Breakdown breakdown_;
};

// The built-in sender address, used when neither from_mail_addr nor admin_mail_addr is set.
inline constexpr const char* kDefaultSender = "tarvix@localhost";

}  // namespace service
