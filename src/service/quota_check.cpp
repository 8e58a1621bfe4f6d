#include "service/quota_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

#include "foundation/account_name.h"
#include "foundation/files_scanner.h"
#include "foundation/jconvert.h"
#include "foundation/owner_filter.h"
#include "foundation/sjis.h"
#include "platform/machine_settings.h"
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

// A cell that must hold a whole number (blanks around it and a sign allowed).
std::int64_t WholeNumber(const std::string& text, const char* column) {
    std::size_t i = 0, end = text.size();
    while (i < end && (text[i] == ' ' || text[i] == '\t')) ++i;
    while (end > i && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    bool negative = false;
    if (i < end && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == end) throw std::runtime_error(std::string(column) + ": '" + text + "' is not a whole number");
    std::int64_t v = 0;
    for (; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9' || v > (INT64_MAX - (text[i] - '0')) / 10)
            throw std::runtime_error(std::string(column) + ": '" + text + "' is not a whole number");
        v = v * 10 + (text[i] - '0');
    }
    return negative ? -v : v;
}

enum class PathKind { None, Folder, File };

PathKind KindOf(const std::string& cp932) {
    std::string os;
    if (cp932.empty() || !sjis::TryToUtf8(cp932, os)) return PathKind::None;
    struct stat st {};
    if (::stat(os.c_str(), &st) != 0) return PathKind::None;
    if (S_ISDIR(st.st_mode)) return PathKind::Folder;
    return PathKind::File;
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

CheckOptions ReadCheckOptions(const platform::MachineSettings& settings) {
    CheckOptions o;
    if (auto v = settings.Value("UtmpFile"); v && !v->empty()) {
        if (!sjis::TryToUtf8(*v, o.utmp_file)) o.utmp_file = *v;
    }
    if (auto v = settings.Value("CommandTimeout"); v && !v->empty()) {
        try {
            const std::int64_t s = WholeNumber(*v, "CommandTimeout");
            if (s >= 0) o.command_timeout = std::chrono::seconds(s);
        } catch (const std::exception&) {
        }
    }
    if (auto v = settings.Value("CommandDir")) o.command_dir = *v;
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

bool SystemEffects::SetMask(const std::string& shortUserName, const std::string& path,
                            std::uint32_t mask) {
    return SetSecurityControl(log_, state_.path_list, state_.env_copies.folders_only,
                              shortUserName, path, mask);
}

// ---------------------------------------------------------------------------------------------
// Texts

std::string UnitName(const std::string& tani) {
    if (tani == "0") return "GByte";
    if (tani == "1") return "MByte";
    if (tani == "2") return "KByte";
    if (tani == "3") return "Byte";
    return "MByte";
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

std::int64_t InUnit(std::uint64_t bytes, int tani) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(BytesInUnit(bytes, tani), INT64_MAX));
}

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

Measurement Measurer::Measure(const MeasureRequest& r, unsigned workers) {
    Measurement m;
    try {
        std::string os;
        if (!sjis::TryToUtf8(r.path, os)) {
            m.status = Measurement::Status::Error;
            m.error = "the path has no file-system form";
            return m;
        }
        struct stat st {};
        if (::stat(os.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            m.bytes = static_cast<std::uint64_t>(st.st_size);
            m.newest = r.path;
            return m;
        }
        TFilesScanner scan;
        SetUpFolderTotal(scan, r.path, r.owner_only, r.user_name);
        scan.SetFilesFlg(r.want_newest);
        scan.SetWorkerCount(workers);
        scan.SetOnChanged([&m](TFilesScan&, std::int64_t, std::uint64_t size, const std::string& name,
                               double) {
            m.bytes = size;
            m.newest = name;
        });
        m.status = Run(scan, m.error);
        if (!r.want_newest) m.newest.clear();
    } catch (const std::exception& e) {
        m.status = Measurement::Status::Error;
        m.error = e.what();
    }
    return m;
}

Measurement Measurer::MeasureShared(const std::string& path,
                                    const std::vector<const MeasureRequest*>& requests,
                                    std::vector<Measurement>& out, unsigned workers) {
    Measurement whole;
    try {
        TFilesScanner scan;
        SetUpFolderTotal(scan, path);
        scan.SetOwnerTotals(true);
        scan.SetWorkerCount(workers);
        whole.status = Run(scan, whole.error);
        ownerfilter::SystemAccounts accounts;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            Measurement& m = out[i];
            if (whole.status != Measurement::Status::Ok) {
                m = whole;
                continue;
            }
            try {
                ownerfilter::OwnerFilter filter(accounts, accountname::ShortName(requests[i]->user_name));
                for (const auto& [uid, size] : scan.OwnerSizes())
                    if (filter.Counts(uid)) m.bytes += size;
            } catch (const std::exception& e) {
                m.status = Measurement::Status::Error;
                m.error = e.what();
            }
        }
    } catch (const std::exception& e) {
        whole.status = Measurement::Status::Error;
        whole.error = e.what();
        for (auto& m : out) m = whole;
    }
    return whole;
}

std::vector<Measurement> Measurer::MeasureAll(const std::vector<MeasureRequest>& requests) {
    std::vector<Measurement> results(requests.size());
    // Jobs: a single request, or the owner-filtered requests of one folder.
    struct Job {
        std::vector<std::size_t> indexes;
        bool shared = false;
    };
    std::vector<Job> jobs;
    std::map<std::string, std::vector<std::size_t>> byFolder;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto& r = requests[i];
        if (r.owner_only && !r.want_newest && KindOf(r.path) == PathKind::Folder)
            byFolder[r.path].push_back(i);
        else
            jobs.push_back({{i}, false});
    }
    for (auto& [path, idx] : byFolder) {
        if (idx.size() == 1)
            jobs.push_back({idx, false});
        else
            jobs.push_back({idx, true});
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned parallel = static_cast<unsigned>(std::min<std::size_t>(cores, jobs.size()));
    const unsigned perScan = parallel ? std::max(1u, cores / parallel) : 1;
    std::atomic<std::size_t> next{0};
    auto run = [&] {
        for (;;) {
            const std::size_t j = next.fetch_add(1);
            if (j >= jobs.size()) return;
            const Job& job = jobs[j];
            if (!job.shared) {
                results[job.indexes[0]] = Measure(requests[job.indexes[0]], perScan);
                continue;
            }
            std::vector<const MeasureRequest*> reqs;
            std::vector<Measurement> out(job.indexes.size());
            for (std::size_t i : job.indexes) reqs.push_back(&requests[i]);
            MeasureShared(requests[job.indexes[0]].path, reqs, out, perScan);
            for (std::size_t k = 0; k < job.indexes.size(); ++k) results[job.indexes[k]] = out[k];
        }
    };
    if (parallel <= 1) {
        run();
        return results;
    }
    std::vector<std::thread> threads;
    try {
        for (unsigned i = 1; i < parallel; ++i) threads.emplace_back(run);
    } catch (const std::system_error&) {
    }
    run();
    for (auto& t : threads) t.join();
    return results;
}

// ---------------------------------------------------------------------------------------------
// The passes

struct QuotaCheck::Pass {
    PassKind kind;
    const char* name;
    std::vector<std::string> fields;  // user table's column names
    std::uint64_t generation = 0;
    std::vector<tarvix::TMlb2::Row> msg_rows;
    std::string from;
};

struct QuotaCheck::Entry {
    int index = 0;  // row index in the user table
    tarvix::TMlb2::Row row;
    const std::vector<std::string>* fields = nullptr;
    std::map<std::string, std::string> changes;
    PathKind kind = PathKind::None;
    // Parsed cells.
    std::int64_t msg_no = 0, dir_max = 0, dir_keikoku = 0, tani = 0;
    const tarvix::TMlb2::Row* set = nullptr;  // the message set; null: an empty set
    std::string cc;
    std::int64_t n = 0;      // the measured size in the unit
    std::string size;        // the same as text
    std::string newest_raw;  // the newest entry as the measurement gave it
    Placeholders values;

    std::string Cell(const char* name) const {
        for (std::size_t i = 0; i < fields->size() && i < row.size(); ++i)
            if (sjis::EqualsIgnoreCase((*fields)[i], name)) return row[i];
        return {};
    }
    std::string SetCell(int column) const {
        if (!set || column < 1 || static_cast<std::size_t>(column) > set->size()) return {};
        return (*set)[column - 1];
    }
    std::string Short() const { return accountname::ShortName(Cell("user_name")); }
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

bool WantsNewest(const tarvix::TMlb2::Row* set) {
    if (!set) return false;
    for (int column : {3, 8, 13, 19}) {
        if (static_cast<std::size_t>(column) <= set->size() &&
            (*set)[column - 1].find("%FileName%") != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

void QuotaCheck::RunPass(PassKind kind) {
    const char* name = kind == PassKind::Setup  ? "EverySetupCheck."
                       : kind == PassKind::Time ? "EveryTimeCheck."
                                                : "MailSend.";
    try {
        if (measurer_.Stopping()) return;
        Pass pass;
        pass.kind = kind;
        pass.name = name;
        std::vector<Entry> entries;
        {
            std::lock_guard lock(state_.tables_mutex);
            const tarvix::TMlb2& user = state_.tables.user;
            pass.fields = user.FieldNames();
            pass.generation = state_.tables.user_generation;
            pass.msg_rows = state_.tables.msg.Rows();
            entries.resize(user.Rows().size());
            for (std::size_t i = 0; i < entries.size(); ++i) {
                entries[i].index = static_cast<int>(i);
                entries[i].row = user.Rows()[i];
            }
        }
        const EnvironmentCopies& env = state_.env_copies;
        if (!env.from_address.empty())
            pass.from = env.from_address;
        else if (!env.admin_address.empty())
            pass.from = env.admin_address;
        else
            pass.from = kDefaultSender;

        // The rows this pass looks at, and their measurements, taken together.
        std::vector<MeasureRequest> requests;
        std::vector<std::size_t> measured(entries.size(), SIZE_MAX);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            Entry& e = entries[i];
            e.fields = &pass.fields;
            e.kind = KindOf(e.Cell("dir_name"));
            if (e.kind == PathKind::None) continue;
            if (kind != PassKind::Setup && e.Cell("over_flg") != "1") continue;
            try {
                e.msg_no = WholeNumber(e.Cell("msg_no"), "msg_no");
            } catch (const std::exception&) {
                continue;  // reported when the row comes
            }
            if (e.msg_no >= 0 && static_cast<std::size_t>(e.msg_no) < pass.msg_rows.size())
                e.set = &pass.msg_rows[static_cast<std::size_t>(e.msg_no)];
            MeasureRequest r;
            r.path = e.Cell("dir_name");
            r.owner_only = e.Cell("owner_flg") == "1";
            r.user_name = e.Cell("user_name");
            r.want_newest = WantsNewest(e.set);
            measured[i] = requests.size();
            requests.push_back(std::move(r));
        }
        const std::vector<Measurement> results = measurer_.MeasureAll(requests);

        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (check_point_ && !check_point_()) return;
            if (measurer_.Stopping()) return;
            Entry& e = entries[i];
            // Cc, for every row.
            if (!env.admin_address.empty()) e.cc = env.admin_copy == 1 ? env.admin_address : "";
            if (e.kind == PathKind::None) continue;
            if (kind != PassKind::Setup && e.Cell("over_flg") != "1") continue;
            try {
                e.msg_no = WholeNumber(e.Cell("msg_no"), "msg_no");
                e.dir_max = WholeNumber(e.Cell("dir_max"), "dir_max");
                e.dir_keikoku = WholeNumber(e.Cell("dir_keikoku"), "dir_keikoku");
                e.tani = WholeNumber(e.Cell("tani"), "tani");
                if (measured[i] == SIZE_MAX) continue;
                const Measurement& m = results[measured[i]];
                if (m.status == Measurement::Status::Stopped) return;
                if (m.status == Measurement::Status::Incomplete ||
                    m.status == Measurement::Status::Error)
                    throw std::runtime_error(m.error);
                state_.entry.current_set_row = static_cast<int>(e.msg_no) + 1;
                state_.entry.owner_only = e.Cell("owner_flg") == "1";
                state_.entry.want_newest = WantsNewest(e.set);
                state_.entry.current_user_name = e.Cell("user_name");
                state_.entry.measured_size = static_cast<std::int64_t>(m.bytes);
                e.n = InUnit(m.bytes, static_cast<int>(e.tani));
                e.size = std::to_string(e.n);
                e.newest_raw = m.newest;
                e.values.user_name = e.Cell("user_name");
                e.values.user_alias = e.Cell("user_alias");
                e.values.directory = e.Cell("dir_name");
                e.values.now_size = e.size;
                e.values.warning_size = e.Cell("dir_keikoku");
                e.values.maximum_size = e.Cell("dir_max");
                e.values.file_name = SafeText(m.newest);
                e.values.unit = UnitName(e.Cell("tani"));
                switch (kind) {
                    case PassKind::Setup: CheckRow(pass, e); break;
                    case PassKind::Time: TimeRow(pass, e); break;
                    case PassKind::Mail: MailRow(pass, e); break;
                }
            } catch (const std::exception& ex) {
                log_.WriteLog(99, name + kCrLf + e.Cell("user_name") + kCrLf + ex.what());
            }
            WriteBack(pass, e);
        }
    } catch (const std::exception& ex) {
        log_.WriteLog(99, name + kCrLf + ex.what());
    } catch (...) {
        log_.WriteLog(99, name + kCrLf + "unknown exception");
    }
}

void QuotaCheck::WriteBack(Pass& pass, Entry& e) {
    if (e.changes.empty()) return;
    std::lock_guard lock(state_.tables_mutex);
    if (state_.tables.user_generation != pass.generation) return;
    tarvix::TMlb2& user = state_.tables.user;
    tarvix::TMlb2::Row* row = user.RowObject(e.index);
    if (!row) return;
    for (const auto& [column, value] : e.changes) {
        const int n = user.FieldNumber(column);
        if (n >= 1 && static_cast<std::size_t>(n) <= row->size()) (*row)[n - 1] = value;
    }
}

void QuotaCheck::Restrict(Entry& e) {
    if (e.Cell("security_flg") != "1") return;
    const std::string shortName = e.Short();
    const std::string dir = e.Cell("dir_name");
    if (effects_.CanWrite(shortName, dir)) log_.WriteLog(61, shortName + " " + dir);
    effects_.SetMask(shortName, dir, kRestrictionMask);
}

void QuotaCheck::ReleaseStep(Pass& pass, Entry& e) {
    if (e.Cell("security_flg") != "1") return;
    const std::string shortName = e.Short();
    const std::string dir = e.Cell("dir_name");
    if (effects_.CanWrite(shortName, dir)) {
        effects_.SetMask(shortName, dir, kReleaseMask);
        return;
    }
    if (effects_.SetMask(shortName, dir, kReleaseMask)) log_.WriteLog(63, shortName + " " + dir);
    if (e.SetCell(23) == "1" && e.Cell("over_flg") == "1") MailPart(pass, e, Notice::Release);
    if (e.SetCell(21) == "1") PopupPart(e, Notice::Release);
}

void QuotaCheck::CheckRow(Pass& pass, Entry& e) {
    static const std::string label = U("チェックユーザー");
    static const std::string now = U("現在容量　");
    static const std::string max = U("最大設定　");
    log_.WriteLog(98, label + "\t" + e.Cell("user_name") + "\t" + e.Cell("dir_name") + "\t" + now +
                          e.size + "\t" + max + e.Cell("dir_max") + UnitName(e.Cell("tani")));
    e.changes["dir_now"] = e.size;
    const bool folder = e.kind == PathKind::Folder;
    if (e.n > e.dir_max) {
        Restrict(e);
        if (e.Cell("over_flg") != "0") return;
        MailPart(pass, e, Notice::Over);
        if (e.SetCell(18) == "1") PopupPart(e, Notice::Over);
        if (folder) {
            e.changes["keikoku_flg"] = "1";
            e.changes["over_flg"] = "1";
        } else {
            e.changes["dir_max"] = e.size;
            e.changes["dir_keikoku"] = e.size;
        }
        return;
    }
    ReleaseStep(pass, e);
    const std::string keikoku = e.Cell("keikoku_flg");
    if (folder) {
        if (e.n > e.dir_keikoku && keikoku == "0") {
            MailPart(pass, e, Notice::Warning);
            if (e.SetCell(16) == "1") PopupPart(e, Notice::Warning);
            e.changes["over_flg"] = "0";
            e.changes["keikoku_flg"] = "1";
        } else if (e.n > e.dir_keikoku) {
            e.changes["over_flg"] = "0";
        } else {
            e.changes["over_flg"] = "0";
            e.changes["keikoku_flg"] = "0";
        }
        return;
    }
    if (e.n >= e.dir_keikoku) {
        e.changes["over_flg"] = "0";
        e.changes["keikoku_flg"] = "0";
    } else if (keikoku == "0") {
        MailPart(pass, e, Notice::Warning, [&e] {
            e.changes["keikoku_flg"] = "1";
            e.changes["over_flg"] = "0";
        });
        if (e.SetCell(16) == "1") PopupPart(e, Notice::Warning);
        e.changes["dir_max"] = e.size;
        e.changes["dir_keikoku"] = e.size;
        e.changes["over_flg"] = "0";
    } else {
        e.changes["over_flg"] = "0";
    }
}

void QuotaCheck::TimeRow(Pass& pass, Entry& e) {
    if (e.n > e.dir_max) {
        e.changes["dir_now"] = e.size;
        Restrict(e);
        return;
    }
    ReleaseStep(pass, e);
    e.changes["over_flg"] = "0";
    e.changes["dir_now"] = e.size;
}

void QuotaCheck::MailRow(Pass& pass, Entry& e) {
    if (e.n <= e.dir_max) return;
    MailPart(pass, e, Notice::Over);
    if (e.SetCell(18) == "1" && e.SetCell(20) == "1") PopupPart(e, Notice::Over);
}

void QuotaCheck::MailPart(Pass& pass, Entry& e, Notice notice,
                          const std::function<void()>& afterMail) {
    const EnvironmentCopies& env = state_.env_copies;
    const std::string mailAddr = e.Cell("mail_addr");
    if (env.smtp_server.empty() || (env.admin_address.empty() && mailAddr.empty())) return;
    OutgoingMail mail;
    mail.from = pass.from;
    if (!mailAddr.empty()) {
        mail.to = mailAddr;
        mail.cc = e.cc;
    } else if (env.admin_copy == 1 && e.msg_no != 0) {
        mail.to = env.admin_address;
        mail.cc.clear();
    } else {
        return;
    }
    int subject, body, command, flag, detail, kind;
    switch (notice) {
        case Notice::Warning: subject = 2, body = 3, command = 4, flag = 5, detail = 6, kind = 62; break;
        case Notice::Over: subject = 7, body = 8, command = 9, flag = 10, detail = 11, kind = 60; break;
        default: subject = 12, body = 13, command = 14, flag = 15, detail = 0, kind = 64; break;
    }
    mail.subject = jconvert::MimeEncodeHeader(e.SetCell(subject));
    std::vector<std::string> lines = SplitLines(ExpandMessage(e.SetCell(body), e.values));
    if (detail && e.SetCell(detail) == "0") {
        lines.emplace_back();
        lines.push_back(U("　使用状況の内訳"));
        for (const std::string& l :
             breakdown_(e.Cell("dir_name"), static_cast<int>(e.tani), e.Cell("owner_flg") == "1",
                        e.Cell("user_name")))
            lines.push_back(l);  // names in it are made safe where the lines are built
    }
    mail.body = jconvert::ConvertCode(JoinLines(lines), jconvert::jcJis);
    if (e.SetCell(flag) == "0" && effects_.SendMail(mail)) {
        lines.emplace_back();
        lines.push_back(U("SMTPサーバの応答メッセージ"));
        lines.push_back(state_.last_smtp_reply);
        log_.WriteLog(kind, JoinLines(lines));
    }
    if (afterMail && !mailAddr.empty()) afterMail();
    const std::string cell = e.SetCell(command);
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
    int text, kind;
    switch (notice) {
        case Notice::Warning: text = 17, kind = 55; break;
        case Notice::Over: text = 19, kind = 56; break;
        default: text = 22, kind = 57; break;
    }
    const std::string shortName = e.Short();
    std::vector<std::string> lines = {U("ユーザ名") + "\t" + shortName};
    for (std::string& l : SplitLines(ExpandMessage(e.SetCell(text), e.values))) lines.push_back(std::move(l));
    const std::string message = JoinLines(lines);
    effects_.Popup(shortName, message);
    log_.WriteLog(kind, message);
}

}  // namespace service
