// The service's process-wide state: shared by the control handlers and the protocol server (both
// on the event-loop thread) and by the worker thread.
//
// The three settings tables sit behind one mutex. Nobody keeps a row cursor across an unlock:
// whoever needs a table for long (a check pass) copies what it needs under the lock, works
// without it, and writes a row back where it stood while that table's generation is still the
// one it copied under, else where the same entry stands now. Anyone who replaces a table's rows
// (a network write, a reload) bumps the generation; changing cells of existing rows does not.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/restriction_record.h"
#include "foundation/mlb2.h"
#include "foundation/settings_rows.h"
#include "foundation/settings_tables.h"
#include "platform/smtp_client.h"
#include "service/schedule_times.h"

namespace service {

enum class TableId { User, Env, Msg };
inline constexpr TableId kAllTables[] = {TableId::User, TableId::Env, TableId::Msg};

// The settings table whose columns and file a TableId has.
tarvix::SettingsTable SettingsKind(TableId id);

struct SettingsTables {
    tarvix::TMlb2 user;  // quota.csv
    tarvix::TMlb2 env;   // env.csv
    tarvix::TMlb2 msg;   // msg.csv; a set is found by its msg_no, wherever it stands
    std::uint64_t user_generation = 0;
    std::uint64_t env_generation = 0;
    std::uint64_t msg_generation = 0;
    // TablesLoaded: the tables hold data that the stop may write back. Off until start has
    // loaded them. (A network write is staged apart from the tables, so an open or abandoned
    // write leaves it on.)
    bool loaded = false;

    tarvix::TMlb2& Table(TableId id);
    std::uint64_t& Generation(TableId id);
    // A settings file that exists but could not be read: its table starts empty and is not
    // written back at stop, so that the stop does not destroy a file it never saw. Replacing
    // the table's rows (a network write) makes it writable again.
    bool unreadable[3] = {false, false, false};

    // A table whose last save failed: saved again at the next write, on a later tick and at
    // stop, until a save succeeds.
    bool save_pending[3] = {false, false, false};
    bool SavePending() const { return save_pending[0] || save_pending[1] || save_pending[2]; }

    // The last-run times the scheduler has moved on from: a client's write that brings one back
    // carries a copy read before, not a change of the administrator's.
    PassedScheduleTimes passed_times;

    // Call after replacing the rows of a table.
    void Replaced(TableId id) {
        ++Generation(id);
        unreadable[static_cast<int>(id)] = false;
    }
};

// The environment row as the worker took it at its last tick, for the steps that tick starts
// (what its cells mean is the row's to say: tarvix::Environment). Worker thread only.
struct EnvironmentCopies {
    tarvix::Environment row;
    int report_mode = 0;  // ReportMode: the `report` cell's number
};

// The context of the entry the worker is processing. Worker thread only.
struct EntryContext {
    int current_set_row = 0;         // CurrentSetRow
    bool owner_only = false;         // OwnerOnly
    bool want_newest = false;        // WantNewest
    std::string current_user_name;   // CurrentUserName
    std::int64_t measured_size = 0;  // MeasuredSize
    int breakdown_base_depth = 0;    // BreakdownBaseDepth
    int breakdown_unit = 0;          // BreakdownUnit
};

class ServiceState {
  public:
    // Set by the start handler before the listeners and the worker exist; read-only afterwards.
    std::string root_dir;          // RootDir, CP932
    std::string port;              // Port, as stored
    platform::TlsPolicy mail_tls;  // SmtpTlsCaFile, SmtpTlsVerify

    // Paths (operating-system encoding) of the three settings files under root_dir. The
    // separator is added when root_dir lacks it.
    std::string TableFile(TableId id) const;
    std::string UserFile() const { return TableFile(TableId::User); }
    std::string EnvFile() const { return TableFile(TableId::Env); }
    std::string MsgFile() const { return TableFile(TableId::Msg); }
    std::string LogFolder() const { return FilePath("Log"); }
    // Where the write restrictions the service set are recorded with what they took.
    std::string KeptRestrictionsFile() const { return FilePath(writeright::kKeptRestrictionsFile); }
    // root_dir joined with `name`, converted for the operating system; throws
    // sjis::ConversionError when root_dir does not convert.
    std::string FilePath(const std::string& name) const;

    // The settings tables; hold `tables_mutex` for every access.
    std::mutex tables_mutex;
    SettingsTables tables;

    // Worker thread only.
    EnvironmentCopies env_copies;
    std::vector<std::string> path_list;       // PathList: paths of a write restriction
    std::vector<std::string> breakdown_list;  // BreakdownList: lines of a usage breakdown
    EntryContext entry;
    std::string last_smtp_reply;  // LastSmtpReply
    // The record of the write restrictions in force, locked and loaded at start, compacted at
    // the stop; the worker's in between. None until the start made it.
    std::unique_ptr<writeright::RestrictionRecord> record;
};

// How long a load waits for a settings file that another program holds locked.
inline constexpr std::chrono::milliseconds kSettingsLockWait{5000};

// Reads quota.csv, env.csv and msg.csv into the tables, replacing their rows (and bumping their
// generations). A missing file gives the default table of a new installation; a file that cannot
// be read, or is not a settings table, gives an empty table with the fixed columns and is marked
// unreadable; an empty file gets the fixed columns. `sortMessages`: sort the message table on
// msg_no afterwards. Takes the tables' lock itself; leaves `loaded` as it is. Returns one text
// (CP932) per refused file, naming it and the reason. Throws sjis::ConversionError when root_dir
// does not convert.
std::vector<std::string> LoadSettingsTables(ServiceState& state, bool sortMessages,
                                            std::chrono::milliseconds lockWait = kSettingsLockWait);

// Writes every table back to its file (`pendingOnly`: only those whose last save failed),
// except those whose file could not be read; `failed` gets the error of each file that could
// not be written, which stays pending. Hold `tables_mutex`.
void SaveSettingsTables(ServiceState& state,
                        const std::function<void(const std::exception&)>& failed,
                        bool pendingOnly = false);

}  // namespace service
