#include "service/quota_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "foundation/account_name.h"
#include "foundation/files_scanner.h"
#include "foundation/jconvert.h"
#include "foundation/notice_flags.h"
#include "foundation/one_line_text.h"
#include "foundation/owner_filter.h"
#include "foundation/saturating.h"
#include "foundation/settings_rows.h"
#include "foundation/sjis.h"
#include "foundation/whole_number.h"
#include "platform/machine_settings.h"
#include "platform/os_text.h"
#include "platform/popup.h"
#include "service/command_execute.h"
#include "service/usage_breakdown.h"
#include "service/write_restriction.h"

namespace service {

namespace {

const std::string kCrLf = "\r\n";

const std::string& U(const char* utf8) {
    static std::map<const char*, std::string> cache;
    static std::mutex m;
    std::lock_guard lock(m);
    auto it = cache.find(utf8);
    if (it == cache.end()) it = cache.emplace(utf8, sjis::FromUtf8(utf8)).first;
    return it->second;
}

// A cell that must hold what `read` takes; the error names the cell.
template <class Read>
auto Cell(const std::string& text, const char* column, Read read, const char* what) {
    if (const auto v = read(text)) return *v;
    throw std::runtime_error(std::string(column) + ": '" + text + "' is not " + what);
}

std::int64_t SizeCell(const std::string& text, const char* column) {
    return Cell(text, column, tarvix::SizeCell, "a size");
}

std::int64_t SetNumber(const std::string& text) {
    return Cell(text, "msg_no", tarvix::MessageSetNumber, "a whole number");
}

// A text as a list of lines: a final line end ends the last line and starts no empty one, and an
// empty text has no lines.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    std::string cur;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            lines.push_back(std::move(cur));
            cur.clear();
            ++i;
        } else if (text[i] == '\n') {
            lines.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += text[i];
        }
    }
    if (text.back() != '\n') lines.push_back(std::move(cur));
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += kCrLf;
        out += lines[i];
    }
    return out;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    std::size_t pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) {
        text.replace(pos, what.size(), with);
        pos += with.size();
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Options and effects

CheckOptions ReadCheckOptions(const platform::MachineSettings& settings,
                              std::vector<std::string>* warnings) {
    CheckOptions o;
    using namespace platform::conf;
    if (auto path = platform::ReadFileSetting(settings, kUtmpFile)) o.utmp_file = *path;
    o.command_timeout =
        std::chrono::seconds(platform::ReadNumberSetting(settings, kCommandTimeout, warnings));
    if (auto v = settings.Value(kCommandDir.name)) o.command_dir = *v;
    o.own_folder = OwnFolder();
    return o;
}

SystemEffects::SystemEffects(ServiceState& state, ServiceLog& log, CheckOptions options)
    : state_(state), log_(log), options_(std::move(options)) {}

bool SystemEffects::SendMail(const OutgoingMail& mail) { return SmtpSend(state_, log_, mail); }

void SystemEffects::RunCommand(const std::string& line, const std::vector<std::string>& arguments,
                               const std::vector<std::pair<std::string, std::string>>& environment) {
    CommandOptions o;
    o.own_folder = options_.own_folder;
    o.command_dir = options_.command_dir;
    o.timeout = options_.command_timeout;
    o.environment = environment;
    CmdExecute(log_, line, arguments, o);
}

void SystemEffects::Popup(const std::string& toName, const std::string& text) {
    platform::PopupSender sender(options_.utmp_file);
    sender.ToName = toName;
    sender.Send(text);
}

bool SystemEffects::CanWrite(const std::string& shortUserName, const std::string& path) {
    return GetSecurityStatus(log_, shortUserName, path);
}

namespace {

// Restrictions planned before the effects record and take them by themselves.
constexpr std::size_t kPlannedAtMost = 256;
// Failures of one kind logged one by one per flush, then by number.
constexpr std::size_t kRecordFailuresShown = 5;

}  // namespace

struct SystemEffects::Planned {
    RestrictionPlan plan;
    bool could_write = false;  // the user could write in the folder before
    bool ends_release = false;  // the restriction kept is being released: it holds again
};

SystemEffects::~SystemEffects() = default;

void SystemEffects::Restrict(const std::string& shortUserName, const std::string& path) {
    for (const Planned& p : planned_)
        if (p.plan.user == shortUserName && p.plan.folder == path) return;
    Planned p;
    p.could_write = CanWrite(shortUserName, path);
    p.plan = PlanSecurityControl(log_, state_.path_list, state_.env_copies.row.FoldersOnly(),
                                 shortUserName, path);
    const writeright::KeptRestriction* kept =
        state_.record ? state_.record->Find(shortUserName, path) : nullptr;
    p.ends_release = kept && kept->releasing;
    if (p.plan.paths.empty() && !p.ends_release) return;  // nothing to take, nothing to keep
    planned_.push_back(std::move(p));
    if (planned_.size() >= kPlannedAtMost) FlushRestrictions();
}

void SystemEffects::FlushRestrictions() {
    writeright::RestrictionRecord* record = state_.record.get();
    if (record && !record->Locked()) {
        // Another program held the lock at the start: tried again until it is the service's.
        if (record->Lock(std::chrono::milliseconds(0)).ok()) (void)record->Load();
    }
    std::vector<Planned> planned = std::move(planned_);
    planned_.clear();
    auto sync = [&] {
        if (!unsynced_ || !record) return;
        unsynced_ = false;
        if (const writeright::Status s = record->Sync(); !s.ok())
            log_.WriteLog(kLogAccessRightsFailed,
                          {"FlushRestrictions.",
                           s.why() + "; the record stays as it was written, and a later release "
                                     "gives back again what it still names"});
    };
    if (planned.empty()) return sync();

    // Recorded first, on disk; only then taken.
    writeright::RestrictionRecord::Batch batch;
    for (const Planned& p : planned) {
        if (p.ends_release) batch.Releasing(p.plan.user, p.plan.folder, false);
        for (const writeright::TakenPath& path : p.plan.paths)
            batch.Taken(p.plan.user, p.plan.folder, path);
    }
    const writeright::Status recorded =
        record ? record->Append(batch, true)
               : writeright::Status::NotRecorded("the record of the write restrictions is not open");
    if (!recorded.ok()) {
        std::size_t shown = 0;
        for (const Planned& p : planned) {
            if (p.plan.paths.empty()) continue;
            if (shown++ < kRecordFailuresShown)
                log_.WriteLog(kLogAccessRightsFailed,
                              {"SetSecurityControl.", p.plan.user + " " + p.plan.folder,
                               "nothing was taken: what the restriction would take could not be "
                               "recorded first: " + recorded.why()});
        }
        if (shown > kRecordFailuresShown)
            log_.WriteLog(kLogAccessRightsFailed,
                          {"SetSecurityControl.",
                           std::to_string(shown) + " write restrictions were not set: " +
                               recorded.why()});
        return sync();
    }

    std::vector<RestrictionPlan> plans;
    plans.reserve(planned.size());
    for (Planned& p : planned) plans.push_back(std::move(p.plan));
    const auto taken = TakePlanned(log_, plans);

    // Where less was taken than recorded (the lists changed meanwhile, a failure), the record
    // is brought down to what was taken: a release gives back only that.
    writeright::RestrictionRecord::Batch corrections;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const writeright::KeptRestriction* kept = record->Find(plans[i].user, plans[i].folder);
        std::unordered_multimap<std::string, std::size_t> at;  // made at the first difference
        bool any = false;
        for (std::size_t k = 0; k < plans[i].paths.size(); ++k) {
            const writeright::TakenPath& want = plans[i].paths[k];
            const writeright::TakenPath& got = taken[i][k];
            any = any || !got.entries.empty();
            if (got.entries.size() == want.entries.size() || !kept) continue;
            if (at.empty())
                for (std::size_t p = 0; p < kept->paths.size(); ++p) at.emplace(kept->paths[p].path, p);
            // The name may hold the records of more than one object (one moved aside): each is
            // written again, the planned one with what was taken only.
            const auto [first, last] = at.equal_range(want.path);
            if (first != last) corrections.GivenBack(plans[i].user, plans[i].folder, want.path);
            std::vector<std::size_t> order;
            for (auto it = first; it != last; ++it) order.push_back(it->second);
            std::sort(order.begin(), order.end());
            for (const std::size_t p : order) {
                writeright::TakenPath left = kept->paths[p];
                if (writeright::SameObject(left, want))
                    std::erase_if(left.entries, [&](const writeright::TakenEntry& e) {
                        return std::find(want.entries.begin(), want.entries.end(), e) != want.entries.end() &&
                               std::find(got.entries.begin(), got.entries.end(), e) == got.entries.end();
                    });
                corrections.Taken(plans[i].user, plans[i].folder, left);
            }
        }
        if (any && planned[i].could_write)
            log_.WriteLog(kLogWriteRestricted, plans[i].user + " " + plans[i].folder);
    }
    if (!corrections.Empty()) {
        unsynced_ = true;
        if (const writeright::Status s = record->Append(corrections, false); !s.ok())
            log_.WriteLog(kLogAccessRightsFailed, {"SetSecurityControl.", s.why()});
    }
    sync();
}

CheckEffects::Kept SystemEffects::KeptRestriction(const std::string& shortUserName,
                                                  const std::string& path) {
    const writeright::KeptRestriction* kept =
        state_.record ? state_.record->Find(shortUserName, path) : nullptr;
    if (!kept) return Kept::None;
    return kept->releasing ? Kept::Releasing : Kept::Restricted;
}

writeright::Status SystemEffects::Release(const std::string& shortUserName,
                                          const std::string& path) {
    // Planned and not yet taken: nothing to give back.
    std::erase_if(planned_, [&](const Planned& p) {
        return p.plan.user == shortUserName && p.plan.folder == path;
    });
    writeright::RestrictionRecord* record = state_.record.get();
    const writeright::KeptRestriction* kept = record ? record->Find(shortUserName, path) : nullptr;
    if (!kept) return writeright::Status::NothingToDo();
    // Given back first, then written down: a lost line only makes a later release try again.
    writeright::KeptRestriction left = *kept;
    writeright::Status status = ReleaseSecurityControl(log_, left, told_left_);
    writeright::RestrictionRecord::Batch batch;
    if (status.ok()) {
        batch.Ended(shortUserName, path);
    } else {
        std::set<std::string> still;
        for (const writeright::TakenPath& p : left.paths) still.insert(p.path);
        for (const writeright::TakenPath& p : kept->paths)
            if (!still.count(p.path)) batch.GivenBack(shortUserName, path, p.path);
        if (left.releasing && !kept->releasing) batch.Releasing(shortUserName, path, true);
    }
    unsynced_ = true;
    if (const writeright::Status s = record->Append(batch, false); !s.ok())
        log_.WriteLog(kLogAccessRightsFailed,
                      {"ReleaseSecurityControl.", shortUserName + " " + path,
                       s.why() + "; what was given back is given back again by a later release"});
    return status;
}

std::vector<std::pair<std::string, std::string>> SystemEffects::KeptRestrictions() {
    std::vector<std::pair<std::string, std::string>> all;
    if (!state_.record) return all;
    for (const auto& [key, r] : state_.record->Kept().All()) all.emplace_back(r.user, r.folder);
    return all;
}

// ---------------------------------------------------------------------------------------------
// Texts

std::string UnitName(const std::string& tani) {
    return Cell(tani, "tani", tarvix::SizeUnit::OfTani, "a whole number").Name();
}

int TaniCode(const std::string& tani) {
    return Cell(tani, "tani", tarvix::SizeUnit::OfTani, "a whole number").code();
}

std::string ExpandMessage(const std::string& text, const Placeholders& v) {
    std::string out = text;
    ReplaceAll(out, "%UserName%", v.user_name);
    ReplaceAll(out, "%UserAlias%", v.user_alias);
    ReplaceAll(out, "%Directory%", v.directory);
    ReplaceAll(out, "%NowSize%", v.now_size);
    ReplaceAll(out, "%WarningSize%", v.warning_size);
    ReplaceAll(out, "%MaximumSize%", v.maximum_size);
    ReplaceAll(out, "%FileName%", v.file_name);
    ReplaceAll(out, "%Unit%", v.unit);
    return out;
}

namespace {

// A message's lines with the placeholders filled in line by line: a line end inside a value
// (an alias) stays inside the line that holds it, where the log shows it as "?".
std::vector<std::string> ExpandLines(const std::string& text, const Placeholders& v) {
    std::vector<std::string> lines = SplitLines(text);
    for (std::string& line : lines) line = ExpandMessage(line, v);
    return lines;
}

}  // namespace

std::int64_t InUnit(std::uint64_t bytes, int tani) { return SizeInUnit(bytes, tani); }

std::vector<std::string> NoticeBreakdown(ServiceState&, const std::string& folder, int tani,
                                         bool ownerOnly, const std::string& userName,
                                         std::function<bool()> keepGoing) {
    BreakdownRequest request;
    request.folder = folder;
    request.unit = tani;
    request.owner_only = ownerOnly;
    request.user_name = userName;
    request.keep_going = std::move(keepGoing);
    return UsageBreakdown(request).lines;
}

// ---------------------------------------------------------------------------------------------
// Measuring

namespace {

// A measurement that ended in an exception: failed, with the exception's text as far as memory
// allows.
void SetFailed(Measurement& m, const std::exception_ptr& error) noexcept {
    m.status = Measurement::Status::Error;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        try {
            m.error = e.what();
        } catch (...) {
        }
    } catch (...) {
        try {
            m.error = "unknown exception";
        } catch (...) {
        }
    }
}

}  // namespace

bool Measurer::Register(TFilesScan* scan) {
    std::lock_guard lock(mutex_);
    if (stop_) return false;
    active_.insert(scan);
    return true;
}

void Measurer::Unregister(TFilesScan* scan) {
    std::lock_guard lock(mutex_);
    active_.erase(scan);
}

void Measurer::Stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    for (TFilesScan* s : active_) s->Stop();
}

Measurement::Status Measurer::Run(TFilesScan& scan, std::string& error) {
    if (!Register(&scan)) return Measurement::Status::Stopped;
    bool complete;
    try {
        complete = scan.Execute();
    } catch (...) {
        Unregister(&scan);
        throw;
    }
    Unregister(&scan);
    if (complete) return Measurement::Status::Ok;
    if (scan.Stopped() || stop_) return Measurement::Status::Stopped;
    error = std::string("the folder could not be read whole: ") + std::strerror(scan.ErrorCode());
    return Measurement::Status::Incomplete;
}

Measurement Measurer::Measure(const MeasureRequest& r, unsigned workers,
                              std::shared_ptr<ownerfilter::AccountDirectory> accounts) {
    Measurement m;
    try {
        std::string os;
        // A path with no file-system form names nothing that exists.
        if (r.path.empty() || !sjis::TryToUtf8(r.path, os)) return m;
        struct stat st {};
        if (::stat(os.c_str(), &st) != 0) {
            m.kind = PathKind::None;
            return m;
        }
        if (!S_ISDIR(st.st_mode)) {
            m.kind = PathKind::File;
            m.bytes = static_cast<std::uint64_t>(st.st_size);
            m.newest = r.path;
            return m;
        }
        m.kind = PathKind::Folder;
        if (r.kind_only) return m;
        TFilesScanner scan;
        SetUpFolderTotal(scan, r.path, r.owner_only, r.user_name);
        if (accounts) scan.SetAccountDirectory(std::move(accounts));
        scan.SetFilesFlg(r.want_newest);
        scan.SetWorkerCount(workers);
        scan.SetOnChanged([&m](TFilesScan&, std::int64_t, std::uint64_t size, const std::string& name,
                               double) {
            m.bytes = size;
            m.newest = name;
        });
        m.status = Run(scan, m.error);
        if (!r.want_newest) m.newest.clear();
    } catch (...) {
        SetFailed(m, std::current_exception());
    }
    return m;
}

void Measurer::MeasureShared(const std::vector<const MeasureRequest*>& requests, std::vector<Measurement>& out,
                             unsigned workers, const std::shared_ptr<ownerfilter::AccountDirectory>& accounts) {
    // The path is examined once for all: what is not a folder is measured as one Measure would.
    Measurement whole = Measure({requests.front()->path, false, {}, false, true}, workers);
    if (whole.kind != PathKind::Folder) {
        for (std::size_t i = 0; i < requests.size(); ++i) out[i] = Measure(*requests[i], workers, accounts);
        return;
    }
    try {
        TFilesScanner scan;
        SetUpFolderTotal(scan, requests.front()->path);
        scan.SetOwnerTotals(true);
        scan.SetWorkerCount(workers);
        whole.status = Run(scan, whole.error);
        std::vector<uid_t> uids;
        std::vector<std::uint64_t> sizes;
        for (const auto& [uid, size] : scan.OwnerSizes()) {
            uids.push_back(uid);
            sizes.push_back(size);
        }
        std::vector<const ownerfilter::AccountDirectory::Owner*> owners;
        if (whole.status == Measurement::Status::Ok) owners = accounts->Owners(uids);
        for (std::size_t i = 0; i < requests.size(); ++i) {
            Measurement& m = out[i];
            m = whole;
            if (whole.status != Measurement::Status::Ok) continue;
            try {
                ownerfilter::OwnerFilter filter(*accounts, accountname::ShortName(requests[i]->user_name));
                for (std::size_t k = 0; k < uids.size(); ++k)
                    if (filter.Counts(owners[k])) tarvix::AddSaturating(m.bytes, sizes[k]);
            } catch (...) {
                SetFailed(m, std::current_exception());
            }
        }
    } catch (...) {
        for (auto& m : out) SetFailed(m, std::current_exception());
    }
}

std::vector<Measurement> Measurer::MeasureAll(const std::vector<MeasureRequest>& requests) {
    std::vector<Measurement> results(requests.size());
    MeasureAll(requests, results, {});
    return results;
}

void Measurer::MeasureAll(const std::vector<MeasureRequest>& requests, std::vector<Measurement>& results,
                          const std::function<void(std::size_t)>& ready) {
    // One check asks every owner and account name once, whichever scans meet them.
    auto accounts = std::make_shared<ownerfilter::AccountDirectory>(
        accounts_ ? accounts_() : std::make_shared<ownerfilter::SystemAccounts>());
    // Jobs: a single request, or the owner-filtered requests of one path.
    struct Job {
        std::vector<std::size_t> indexes;
        bool shared = false;
    };
    std::vector<Job> jobs;
    std::map<std::string, std::vector<std::size_t>> byFolder;
    std::set<std::string> names;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto& r = requests[i];
        if (r.owner_only && !r.kind_only) names.insert(accountname::ShortName(r.user_name));
        if (r.owner_only && !r.want_newest && !r.kind_only)
            byFolder[r.path].push_back(i);
        else
            jobs.push_back({{i}, false});
    }
    for (auto& [path, idx] : byFolder) jobs.push_back({idx, idx.size() > 1});
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned parallel = static_cast<unsigned>(std::min<std::size_t>(cores, jobs.size()));
    const unsigned perScan = parallel ? std::max(1u, cores / parallel) : 1;
    std::atomic<std::size_t> next{0};
    // Runs on threads of its own: whatever a job throws is that job's entries' failure, and
    // every entry is made ready, so the pass that waits for it goes on.
    auto run = [&] {
        for (;;) {
            const std::size_t j = next.fetch_add(1);
            if (j >= jobs.size()) return;
            const Job& job = jobs[j];
            try {
                if (!job.shared) {
                    results[job.indexes[0]] = Measure(requests[job.indexes[0]], perScan, accounts);
                } else {
                    std::vector<const MeasureRequest*> reqs;
                    std::vector<Measurement> out(job.indexes.size());
                    for (std::size_t i : job.indexes) reqs.push_back(&requests[i]);
                    MeasureShared(reqs, out, perScan, accounts);
                    for (std::size_t k = 0; k < job.indexes.size(); ++k)
                        results[job.indexes[k]] = std::move(out[k]);
                }
            } catch (...) {
                for (std::size_t i : job.indexes) SetFailed(results[i], std::current_exception());
            }
            if (ready)
                for (std::size_t i : job.indexes) ready(i);
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(parallel + 1);
    // The account names' group look-ups go on beside the walks (their answers, failures too, are
    // kept until a filter needs them; a look-up that cannot even start is asked again there).
    if (names.size() > 1) {
        try {
            threads.emplace_back([&] {
                try {
                    for (const std::string& n : names) {
                        if (stop_) break;
                        accounts->GroupOf(n);
                    }
                } catch (...) {
                }
            });
        } catch (...) {
        }
    }
    try {
        for (unsigned i = 1; i < parallel; ++i) threads.emplace_back(run);
    } catch (...) {
        // Threads refused: the walks go on with those that started, and here.
    }
    run();
    for (auto& t : threads) t.join();
}

// ---------------------------------------------------------------------------------------------
// The passes

struct QuotaCheck::Pass {
    PassKind kind;
    const char* name;
    std::optional<tarvix::RowBinding<tarvix::UserEntry>> users;  // the user table's columns
    std::uint64_t generation = 0;
    // The table that replaced the one taken (a write, a reload) and where its entries stand.
    struct Replacement {
        std::uint64_t generation;
        tarvix::RowBinding<tarvix::UserEntry> users;
        tarvix::NoticeSubjectIndex rows;
    };
    std::optional<Replacement> replacement;
    std::vector<tarvix::MessageSet> msg_sets;
    std::string from;
};

// A row while the pass acts on it: as taken, what goes back, and what was worked out.
struct QuotaCheck::Entry {
    int index = 0;  // row index in the user table
    tarvix::UserEntry taken;   // the row as the pass took it
    tarvix::UserEntry update;  // what the pass writes back where it differs
    PathKind kind = PathKind::None;
    // Parsed cells.
    std::int64_t msg_no = 0, dir_max = 0, dir_keikoku = 0, tani = 0;
    const tarvix::MessageSet* set = nullptr;  // null: no such set, read as an empty one
    std::string cc;
    std::int64_t n = 0;      // the measured size in the unit
    bool saturated = false;  // the measured total reached the largest value: over every limit
    std::string size;        // the same as text
    std::string newest_raw;  // the newest entry as the measurement gave it
    Placeholders values;

    const tarvix::MessageSet& Set() const {
        static const tarvix::MessageSet none;
        return set ? *set : none;
    }
    const tarvix::NoticeRecord& Record(Notice notice) const {
        switch (notice) {
            case Notice::Warning:
                return Set().warning;
            case Notice::Over:
                return Set().over;
            default:
                return Set().release;
        }
    }
    // The user's entries with write restriction on this folder share one restriction: whether
    // this entry is the one that takes it this pass, and the one that may give it back.
    bool restricts = true, releases = true;

    std::string Short() const { return accountname::ShortName(taken.user_name); }
    // The measured size is over `limit` (a cell in the same unit).
    bool Above(std::int64_t limit) const { return saturated || n > limit; }
};

QuotaCheck::QuotaCheck(ServiceState& state, ServiceLog& log, CheckEffects& effects)
    : state_(state), log_(log), effects_(effects) {
    breakdown_ = [this](const std::string& folder, int tani, bool ownerOnly,
                        const std::string& userName) {
        // A stop ends the breakdown too; the notice then fails before the flags move.
        return NoticeBreakdown(state_, folder, tani, ownerOnly, userName,
                               [this] { return !measurer_.Stopping(); });
    };
}

void QuotaCheck::EverySetupCheck() { RunPass(PassKind::Setup); }
void QuotaCheck::EveryTimeCheck() { RunPass(PassKind::Time); }
void QuotaCheck::MailSend() { RunPass(PassKind::Mail); }

void QuotaCheck::RequestStop() { measurer_.Stop(); }

namespace {

// Whether a notice of the set may name the newest file: the mail bodies and the over pop-up.
bool WantsNewest(const tarvix::MessageSet* set) {
    if (!set) return false;
    for (const std::string* text :
         {&set->warning.body, &set->over.body, &set->release.body, &set->over.popup_msg}) {
        if (text->find("%FileName%") != std::string::npos) return true;
    }
    return false;
}

// Where a row stands against its maximum as its check will find it; Unknown when the check
// cannot say (a cell without a meaning, a measurement that failed or found nothing).
enum class Standing { Under, Over, Unknown };

// The cells a check reads of a row, in one place: the entry's own check and the decision of
// its folder's restriction read them alike. Throws std::runtime_error naming a cell without a
// meaning.
struct RowCells {
    std::int64_t msg_no = 0, dir_max = 0, dir_keikoku = 0;
    int tani = 0;
};
RowCells ReadCells(const tarvix::UserEntry& row) {
    RowCells c;
    c.msg_no = SetNumber(row.msg_no);
    c.dir_max = SizeCell(row.dir_max, "dir_max");
    c.dir_keikoku = SizeCell(row.dir_keikoku, "dir_keikoku");
    c.tani = TaniCode(row.tani);
    return c;
}

// A measured size is over a limit in the row's unit; a saturated size is over any.
bool Above(std::uint64_t bytes, int tani, std::int64_t limit) {
    return bytes == tarvix::kSaturatedBytes || InUnit(bytes, tani) > limit;
}

Standing StandingOf(const tarvix::UserEntry& row, const Measurement& m) {
    if (m.kind == PathKind::None || m.status != Measurement::Status::Ok) return Standing::Unknown;
    try {
        const RowCells c = ReadCells(row);
        return Above(m.bytes, c.tani, c.dir_max) ? Standing::Over : Standing::Under;
    } catch (const std::exception&) {
        return Standing::Unknown;
    }
}

}  // namespace

void QuotaCheck::RunPass(PassKind kind) {
    const char* name = kind == PassKind::Setup  ? "EverySetupCheck."
                       : kind == PassKind::Time ? "EveryTimeCheck."
                                                : "MailSend.";
    // What the pass restricted is recorded and taken at its end, however it ends.
    struct Flush {
        CheckEffects& effects;
        ~Flush() {
            try {
                effects.FlushRestrictions();
            } catch (...) {
            }
        }
    } flush{effects_};
    try {
        if (measurer_.Stopping()) return;
        Pass pass;
        pass.kind = kind;
        pass.name = name;
        // The rows this pass looks at, the cells it needs of them: every row for the full check,
        // for the others only the rows already over their maximum.
        struct Taken {
            int index;              // row index in the user table
            tarvix::UserEntry row;  // as the pass took it
            const tarvix::MessageSet* set = nullptr;
        };
        std::vector<Taken> entries;
        // The restrictions that entries still ask for; the others are released before the rows.
        const bool sweep = kind != PassKind::Mail && !effects_.KeptRestrictions().empty();
        std::set<std::pair<std::string, std::string>> wanted;
        {
            std::lock_guard lock(state_.tables_mutex);
            const tarvix::TMlb2& user = state_.tables.user;
            const auto& users = pass.users.emplace(user);
            const auto overColumn = users.ColumnOf(&tarvix::UserEntry::over_flg);
            pass.generation = state_.tables.user_generation;
            const auto& rows = user.Rows();
            if (sweep) {
                const auto nameColumn = users.ColumnOf(&tarvix::UserEntry::user_name);
                const auto dirColumn = users.ColumnOf(&tarvix::UserEntry::dir_name);
                const auto securityColumn = users.ColumnOf(&tarvix::UserEntry::security_flg);
                for (const auto& row : rows) {
                    const std::string* name = nameColumn.In(row);
                    const std::string* dir = dirColumn.In(row);
                    const std::string* security = securityColumn.In(row);
                    if (name && dir && security && tarvix::Flag::IsOn(*security))
                        wanted.emplace(accountname::ShortName(*name), *dir);
                }
            }
            for (std::size_t r = 0; r < rows.size(); ++r) {
                if (kind != PassKind::Setup) {
                    const std::string* over = overColumn.In(rows[r]);
                    if (!over || !tarvix::UserEntry::OverNoticed(*over)) continue;
                }
                if (entries.empty() && kind == PassKind::Setup) entries.reserve(rows.size());
                entries.push_back({static_cast<int>(r), users.Read(rows[r])});
            }
            if (!entries.empty()) pass.msg_sets = tarvix::ReadMessageSets(state_.tables.msg);
        }
        if (sweep) {
            const ServiceLog::Pass logPass(log_);
            ReleaseUnwanted(wanted);
        }
        if (entries.empty()) return;
        const tarvix::Environment& env = state_.env_copies.row;
        if (!env.from_mail_addr.empty())
            pass.from = env.from_mail_addr;
        else if (!env.admin_mail_addr.empty())
            pass.from = env.admin_mail_addr;
        else
            pass.from = kDefaultSender;

        // Every row's path is examined as part of measuring them all together; a row whose cell
        // is reported when it comes has its path examined only.
        std::vector<MeasureRequest> requests(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            Taken& t = entries[i];
            MeasureRequest& r = requests[i];
            r.path = t.row.dir_name;
            const auto msgNo = tarvix::MessageSetNumber(t.row.msg_no);
            if (!msgNo) {
                r.kind_only = true;
                continue;
            }
            t.set = tarvix::FindMessageSet(pass.msg_sets, *msgNo);
            r.owner_only = t.row.OwnerOnly();
            r.user_name = t.row.user_name;
            r.want_newest = WantsNewest(t.set);
        }
        // Rows are acted on in order, each as soon as its measurement is done, while the later
        // ones are still measured.
        std::vector<Measurement> results(entries.size());
        std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[entries.size()]);
        for (std::size_t i = 0; i < entries.size(); ++i) done[i] = false;
        std::mutex doneMutex;
        std::condition_variable doneCv;
        std::thread measuring([&] {
            try {
                measurer_.MeasureAll(requests, results, [&](std::size_t i) {
                    done[i] = true;
                    std::lock_guard lock(doneMutex);
                    doneCv.notify_one();
                });
            } catch (...) {
                // Nothing was measured past this point: every entry not yet ready fails.
                const std::exception_ptr error = std::current_exception();
                for (std::size_t i = 0; i < entries.size(); ++i) {
                    if (done[i]) continue;
                    SetFailed(results[i], error);
                    done[i] = true;
                }
                std::lock_guard lock(doneMutex);
                doneCv.notify_one();
            }
        });
        // Every way out of the pass waits for the measuring (a stop ends it soon).
        struct Joiner {
            std::thread& t;
            ~Joiner() { t.join(); }
        } joiner{measuring};
        auto waitFor = [&](std::size_t i) {
            if (done[i]) return;
            std::unique_lock lock(doneMutex);
            doneCv.wait(lock, [&] { return done[i].load(); });
        };

        // A user is restricted on a folder while any of his entries with write restriction on
        // it is over its maximum, and released when none is; so these entries are decided
        // together, from all their measurements, when the first of them comes. One of them
        // takes the restriction (the first over its maximum); when none is over and each could
        // be read, one gives it back with its notice (the first whose over notice went out, else
        // the first).
        constexpr std::size_t kNone = static_cast<std::size_t>(-1);
        struct Group {
            std::vector<std::size_t> rows;
            bool decided = false;
            std::size_t restricter = kNone, releaser = kNone;
        };
        std::vector<Group> groups;
        std::vector<std::size_t> groupOf(entries.size(), kNone);
        if (kind != PassKind::Mail) {
            std::map<std::pair<std::string, std::string>, std::size_t> byFolder;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const tarvix::UserEntry& row = entries[i].row;
                if (!row.security_flg.IsOn()) continue;
                const auto [at, added] = byFolder.try_emplace(
                    {accountname::ShortName(row.user_name), row.dir_name}, groups.size());
                if (added) groups.emplace_back();
                groups[at->second].rows.push_back(i);
                groupOf[i] = at->second;
            }
        }
        auto decide = [&](Group& g) {
            g.decided = true;
            bool unknown = false;
            for (std::size_t j : g.rows) {
                waitFor(j);
                const Standing s = StandingOf(entries[j].row, results[j]);
                if (s == Standing::Over) {
                    g.restricter = j;
                    return;
                }
                unknown |= s == Standing::Unknown;
            }
            if (unknown) return;
            g.releaser = g.rows.front();
            for (std::size_t j : g.rows) {
                if (entries[j].row.OverNoticed()) {
                    g.releaser = j;
                    break;
                }
            }
        };

        const ServiceLog::Pass logPass(log_);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (check_point_ && !check_point_()) return;
            if (measurer_.Stopping()) return;
            waitFor(i);
            // The row's working state lives for this row only, so a pass over many entries
            // holds each row once.
            Entry e;
            if (groupOf[i] != kNone) {
                Group& g = groups[groupOf[i]];
                if (!g.decided) decide(g);
                e.restricts = g.restricter == i;
                e.releases = g.releaser == i;
            }
            e.index = entries[i].index;
            e.taken = std::move(entries[i].row);
            e.update = e.taken;
            e.set = entries[i].set;
            const Measurement m = std::move(results[i]);
            e.kind = m.kind;
            // Cc, for every row.
            if (!env.admin_mail_addr.empty()) e.cc = env.AdminCopy() ? env.admin_mail_addr : "";
            if (e.kind == PathKind::None && m.status != Measurement::Status::Error) continue;
            try {
                const RowCells cells = ReadCells(e.taken);
                e.msg_no = cells.msg_no;
                e.dir_max = cells.dir_max;
                e.dir_keikoku = cells.dir_keikoku;
                e.tani = cells.tani;
                if (m.status == Measurement::Status::Stopped) return;
                if (m.status == Measurement::Status::Incomplete ||
                    m.status == Measurement::Status::Error)
                    throw std::runtime_error(m.error);
                // The set's row after the header: saturates for a msg_no of any size.
                state_.entry.current_set_row =
                    tarvix::SaturatingCast<int>(tarvix::SaturatingAdd<std::int64_t>(e.msg_no, 1));
                state_.entry.owner_only = e.taken.OwnerOnly();
                state_.entry.want_newest = WantsNewest(e.set);
                state_.entry.current_user_name = e.taken.user_name;
                state_.entry.measured_size = tarvix::SaturatingCast<std::int64_t>(m.bytes);
                e.n = InUnit(m.bytes, static_cast<int>(e.tani));
                e.saturated = m.bytes == tarvix::kSaturatedBytes;
                e.size = std::to_string(e.n);
                e.newest_raw = m.newest;
                e.values.user_name = e.taken.user_name;
                e.values.user_alias = e.taken.user_alias;
                e.values.directory = e.taken.dir_name;
                e.values.now_size = e.size;
                e.values.warning_size = e.taken.dir_keikoku;
                e.values.maximum_size = e.taken.dir_max;
                e.values.file_name = platform::WithoutControls(m.newest);
                e.values.unit = UnitName(e.taken.tani);
                switch (kind) {
                    case PassKind::Setup: CheckRow(pass, e); break;
                    case PassKind::Time: TimeRow(pass, e); break;
                    case PassKind::Mail: MailRow(pass, e); break;
                }
            } catch (const std::exception& ex) {
                log_.WriteLog(kLogSystemError, {name, e.taken.user_name, ex.what()});
            }
            WriteBack(pass, e);
        }
    } catch (const std::exception& ex) {
        log_.WriteLog(kLogSystemError, {name, ex.what()});
    } catch (...) {
        log_.WriteLog(kLogSystemError, {name, "unknown exception"});
    }
}

void QuotaCheck::WriteBack(Pass& pass, Entry& e) {
    std::lock_guard lock(state_.tables_mutex);
    tarvix::TMlb2& users = state_.tables.user;
    if (state_.tables.user_generation == pass.generation) {
        if (tarvix::TMlb2::Row* row = users.RowObject(e.index))
            pass.users->WriteChanges(*row, e.taken, e.update);
        return;
    }
    // The table was replaced since the pass took it: what the pass did goes to the entry as it
    // stands now, when the new table still holds it unchanged (its notices have gone out).
    const auto subject = tarvix::NoticeSubjectOf(e.taken);
    if (!subject) return;
    if (!pass.replacement || pass.replacement->generation != state_.tables.user_generation)
        pass.replacement.emplace(Pass::Replacement{state_.tables.user_generation,
                                                   tarvix::RowBinding<tarvix::UserEntry>(users),
                                                   tarvix::NoticeSubjectIndex(users)});
    if (tarvix::TMlb2::Row* row = users.RowObject(pass.replacement->rows.Take(*subject)))
        pass.replacement->users.WriteChanges(*row, e.taken, e.update);
}

void QuotaCheck::Restrict(Entry& e) {
    if (!e.taken.security_flg.IsOn() || !e.restricts) return;
    // The effects log the restriction once it is taken.
    effects_.Restrict(e.Short(), e.taken.dir_name);
}

bool QuotaCheck::ReleaseStep(Pass& pass, Entry& e) {
    if (!e.taken.security_flg.IsOn() || !e.releases) return false;
    const std::string shortName = e.Short();
    const std::string dir = e.taken.dir_name;
    // Only what the service took is given back, and the notice goes with the release whatever
    // the notice flags say: an administrator's change may have reset them. A release that left
    // paths is no release: it stays "releasing" (the log names what is left), and the entry and
    // the notice come once, when the last path is back.
    const CheckEffects::Kept kept = effects_.KeptRestriction(shortName, dir);
    if (kept == CheckEffects::Kept::None) return false;
    if (!effects_.Release(shortName, dir).ok()) return true;
    log_.WriteLog(kLogRestrictionReleased, shortName + " " + dir);
    if (e.Set().release_mail.IsOn()) MailPart(pass, e, Notice::Release);
    if (e.Set().release.popup.IsOn()) PopupPart(e, Notice::Release);
    return true;
}

void QuotaCheck::ReleaseUnwanted(const std::set<std::pair<std::string, std::string>>& wanted) {
    for (const auto& [user, folder] : effects_.KeptRestrictions()) {
        if (wanted.count({user, folder})) continue;
        // The entry is gone (or no longer restricts): released with its log entry once the
        // release is complete; there is no entry left to take a notice from.
        if (effects_.Release(user, folder).ok())
            log_.WriteLog(kLogRestrictionReleased, user + " " + folder);
    }
}

void QuotaCheck::CheckRow(Pass& pass, Entry& e) {
    static const std::string label = U("チェックユーザー");
    static const std::string now = U("現在容量　");
    static const std::string max = U("最大設定　");
    log_.WriteLog(kLogInformation, label + "\t" + e.taken.user_name + "\t" + e.taken.dir_name +
                                       "\t" + now + e.size + "\t" + max + e.taken.dir_max +
                                       UnitName(e.taken.tani));
    e.update.dir_now = e.size;
    const bool folder = e.kind == PathKind::Folder;
    if (e.Above(e.dir_max)) {
        Restrict(e);
        if (e.taken.OverNoticed()) return;
        MailPart(pass, e, Notice::Over);
        if (e.Set().over.popup.IsOn()) PopupPart(e, Notice::Over);
        if (folder) {
            e.update.keikoku_flg.Set(true);
            e.update.over_flg.Set(true);
        } else {
            e.update.dir_max = e.size;
            e.update.dir_keikoku = e.size;
        }
        return;
    }
    const bool released = ReleaseStep(pass, e);
    tarvix::Flag keikoku = e.taken.keikoku_flg;
    if (released && folder && e.Above(e.dir_keikoku)) {
        // He comes from over his maximum: the warning lies behind him, whatever flags an
        // administrator's change left.
        keikoku.Set(true);
        e.update.keikoku_flg.Set(true);
    }
    if (folder) {
        if (e.Above(e.dir_keikoku) && keikoku.IsOff()) {
            MailPart(pass, e, Notice::Warning);
            if (e.Set().warning.popup.IsOn()) PopupPart(e, Notice::Warning);
            e.update.over_flg.Set(false);
            e.update.keikoku_flg.Set(true);
        } else if (e.Above(e.dir_keikoku)) {
            e.update.over_flg.Set(false);
        } else {
            e.update.over_flg.Set(false);
            e.update.keikoku_flg.Set(false);
        }
        return;
    }
    if (e.n >= e.dir_keikoku) {
        e.update.over_flg.Set(false);
        e.update.keikoku_flg.Set(false);
    } else if (keikoku.IsOff()) {
        MailPart(pass, e, Notice::Warning, [&e] {
            e.update.keikoku_flg.Set(true);
            e.update.over_flg.Set(false);
        });
        if (e.Set().warning.popup.IsOn()) PopupPart(e, Notice::Warning);
        e.update.dir_max = e.size;
        e.update.dir_keikoku = e.size;
        e.update.over_flg.Set(false);
    } else {
        e.update.over_flg.Set(false);
    }
}

void QuotaCheck::TimeRow(Pass& pass, Entry& e) {
    if (e.Above(e.dir_max)) {
        e.update.dir_now = e.size;
        Restrict(e);
        return;
    }
    ReleaseStep(pass, e);
    e.update.over_flg.Set(false);
    e.update.dir_now = e.size;
}

void QuotaCheck::MailRow(Pass& pass, Entry& e) {
    if (!e.Above(e.dir_max)) return;
    MailPart(pass, e, Notice::Over);
    if (e.Set().over.popup.IsOn() && e.Set().popup_interval.IsOn()) PopupPart(e, Notice::Over);
}

void QuotaCheck::MailPart(Pass& pass, Entry& e, Notice notice,
                          const std::function<void()>& afterMail) {
    const tarvix::Environment& env = state_.env_copies.row;
    const std::string mailAddr = e.taken.mail_addr;
    if (env.smtp_svr.empty() || (env.admin_mail_addr.empty() && mailAddr.empty())) return;
    OutgoingMail mail;
    mail.from = pass.from;
    if (!mailAddr.empty()) {
        mail.to = mailAddr;
        mail.cc = e.cc;
    } else if (env.AdminCopy() && e.msg_no != 0) {
        mail.to = env.admin_mail_addr;
        mail.cc.clear();
    } else {
        return;
    }
    const LogKind kind = notice == Notice::Warning ? kLogWarningMailSent
                         : notice == Notice::Over  ? kLogOverMailSent
                                                   : kLogReleaseMailSent;
    mail.about = notice == Notice::Warning   ? "warning notice"
                 : notice == Notice::Release ? "release notice"
                 : pass.kind == PassKind::Mail ? "over-limit reminder"
                                               : "over-limit notice";
    const tarvix::NoticeRecord& record = e.Record(notice);
    // A subject the mail path refuses (a hand-edited msg.csv): the failure names where to mend it.
    if (const auto subject = tarvix::CheckOneLine(tarvix::OneLineKind::Subject, record.subject);
        subject.fault) {
        const char* column = notice == Notice::Warning ? "keikoku_subject"
                             : notice == Notice::Over  ? "over_subject"
                                                       : "release_subject";
        mail.about += " (message set " + std::to_string(e.msg_no) + ", " + column + ": " +
                      tarvix::OneLineFaultDetail(subject) + ")";
    }
    mail.subject = jconvert::MimeEncodeHeader(record.subject);
    std::vector<std::string> lines = ExpandLines(record.body, e.values);
    if (record.syosai.IsOff()) {
        lines.emplace_back();
        lines.push_back(U("　使用状況の内訳"));
        for (const std::string& l :
             breakdown_(e.taken.dir_name, static_cast<int>(e.tani), e.taken.OwnerOnly(),
                        e.taken.user_name))
            lines.push_back(l);  // names in it are made safe where the lines are built
    }
    mail.body = jconvert::ConvertCode(JoinLines(lines), jconvert::jcJis);
    if (record.SendsMail() && effects_.SendMail(mail)) {
        lines.emplace_back();
        lines.push_back(U("SMTPサーバの応答メッセージ"));
        lines.push_back(state_.last_smtp_reply);
        log_.WriteLog(kind, lines);
    }
    if (afterMail && !mailAddr.empty()) afterMail();
    const std::string& cell = record.command;
    if (!cell.empty()) {
        std::vector<std::string> args;
        for (const std::string& a : SplitCommandLine(cell)) args.push_back(ExpandMessage(a, e.values));
        std::vector<std::pair<std::string, std::string>> environment = {
            {"TARVIX_USERNAME", e.values.user_name},
            {"TARVIX_USERALIAS", e.values.user_alias},
            {"TARVIX_DIRECTORY", e.values.directory},
            {"TARVIX_NOWSIZE", e.values.now_size},
            {"TARVIX_WARNINGSIZE", e.values.warning_size},
            {"TARVIX_MAXIMUMSIZE", e.values.maximum_size},
            {"TARVIX_FILENAME", e.newest_raw},
            {"TARVIX_UNIT", e.values.unit},
        };
        effects_.RunCommand(ExpandMessage(cell, e.values), args, environment);
    }
}

void QuotaCheck::PopupPart(Entry& e, Notice notice) {
    const LogKind kind = notice == Notice::Warning ? kLogWarningPopupSent
                         : notice == Notice::Over  ? kLogOverPopupSent
                                                   : kLogReleasePopupSent;
    const std::string shortName = e.Short();
    std::vector<std::string> lines = {U("ユーザ名") + "\t" + shortName};
    for (std::string& l : ExpandLines(e.Record(notice).popup_msg, e.values))
        lines.push_back(std::move(l));
    effects_.Popup(shortName, JoinLines(lines));
    log_.WriteLog(kind, lines);
}

}  // namespace service
