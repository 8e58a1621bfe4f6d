// The record of what the write restrictions took (restrictions.dat in RootDir), and the lock
// that lets one program at a time write it (restrictions.lock beside it). The service holds the
// lock from its start to its stop; the console's release and "TarvoService -uninstall" take it
// only when it is free, so nobody overwrites what another recorded.
//
//   writeright::RestrictionRecord record(rootDir);         // system path of RootDir
//   if (auto s = record.Lock(std::chrono::seconds(0)); !s.ok()) ...   // the service runs
//   if (auto s = record.Load(); !s.ok()) ...                // kept as it stands; nothing new
//   RestrictionRecord::Batch batch;
//   batch.Taken(user, folder, path);                        // what is about to be taken
//   if (record.Append(batch, true).ok()) ... take it        // durable first, then the take
//
// The file is a journal: a first line naming it, a line "B <bytes>" telling how many bytes
// follow that the last rewrite wrote whole, then batches of lines, each closed by a commit line
// "C <lines> <FNV-1a 64 of the batch's bytes, hex>". A batch says what changed:
//   U <user> <folder>        the lines that follow are of this restriction
//   R <0|1>                  it is in force (0) or its release has begun (1)
//   T <dev> <ino> <fsid> <btime> <handle> <entries> <path>   a path taken (btime "sec.nsec"
//                            or "-", handle "-" for none)
//   G <path>                 a path given back (or dropped)
//   E                        the restriction ended
// Names and paths have every byte below 0x21, "%" and 0x7F written as %XX. A load replays the
// committed batches. A last batch without its commit line, past what the last rewrite wrote, is
// an append that a crash cut: its takes never happened (they follow the durable append), so it
// is set aside and named in a note. A file cut inside what was written whole, and anything else that
// does not read makes the file unreadable: it is then kept as it stands, never written, and
// nothing is recorded (so nothing may be taken) until it reads. The first version of the file
// (one block "R user folder releasing" / "P dev ino entries path") is still read.
//
// The file is rewritten whole (in one step: foundation/atomic_file) with only what is in force
// when a load replayed dead lines, at Compact() (the service's stop), and when it has grown past
// twice that plus a constant; never once per change.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/kept_restrictions.h"
#include "foundation/restriction_status.h"

namespace writeright {

inline constexpr const char* kKeptRestrictionsFile = "restrictions.dat";
inline constexpr const char* kRestrictionLockFile = "restrictions.lock";

class RestrictionRecord {
  public:
    // `folder`: the folder of the file and the lock (RootDir; system path).
    explicit RestrictionRecord(std::string folder);
    ~RestrictionRecord();
    RestrictionRecord(const RestrictionRecord&) = delete;
    RestrictionRecord& operator=(const RestrictionRecord&) = delete;

    const std::string& File() const { return file_; }

    // Takes the lock, trying again for up to `patience`; held until the object goes. Failed with
    // EWOULDBLOCK when another program holds it.
    Status Lock(std::chrono::milliseconds patience);
    bool Locked() const { return lock_fd_ >= 0; }

    // Reads the file (none: nothing recorded). Failed: the file cannot be read (why() says how);
    // it is kept as it stands and every Append is refused. A load that replayed dead lines, a
    // cut last append or a file of the first version rewrites the file with what is in force;
    // a failure of that only leaves the old file.
    Status Load();
    bool Usable() const { return Locked() && loaded_ && !unreadable_; }
    // Why nothing can be recorded ("" when it can).
    std::string Problem() const;
    // What the load set aside, for the administrator (English): a cut last append.
    const std::vector<std::string>& Notes() const { return notes_; }

    const KeptRestrictions& Kept() const { return kept_; }
    const KeptRestriction* Find(const std::string& user, const std::string& folder) const {
        return kept_.Find(user, folder);
    }

    // Changes written together.
    class Batch {
      public:
        void Taken(const std::string& user, const std::string& folder, const TakenPath& path);
        void GivenBack(const std::string& user, const std::string& folder,
                       const std::string& sysPath);
        void Releasing(const std::string& user, const std::string& folder, bool releasing);
        void Ended(const std::string& user, const std::string& folder);
        bool Empty() const { return lines_ == 0; }
        std::size_t Lines() const { return lines_; }

      private:
        friend class RestrictionRecord;
        void Context(const std::string& user, const std::string& folder);
        std::string text_;
        std::size_t lines_ = 0;
        std::string user_, folder_;
        bool has_context_ = false;
    };

    // Appends the batch. `durable`: on disk (fdatasync) before this returns, as a take needs;
    // NotRecorded (why) when it is not, and then none of it counts. Not durable (a release, whose
    // lost line only makes a later release try again): the batch counts in memory even when
    // the write failed (NotRecorded, a rewrite follows at the next Sync).
    Status Append(const Batch& batch, bool durable);
    // Makes what was appended so far durable; rewrites the file when it grew too large or a
    // write failed.
    Status Sync();
    // Rewrites the file with what is in force.
    Status Compact();

    // Bytes written to the file and durable writes (fdatasync, or a whole rewrite) so far.
    std::uint64_t BytesWritten() const { return bytes_written_; }
    std::uint64_t DurableWrites() const { return durable_writes_; }

  private:
    Status Refused() const;
    Status OpenForAppend();
    Status WriteAll(const std::string& text);
    Status Rewrite();
    std::string LiveText() const;

    std::string folder_, file_, lock_file_;
    int lock_fd_ = -1;
    int fd_ = -1;  // the file, for appends
    bool loaded_ = false;
    bool unreadable_ = false;
    std::string unreadable_why_;
    std::vector<std::string> notes_;
    KeptRestrictions kept_;
    std::uint64_t file_bytes_ = 0;       // the file's length as this object wrote it
    std::uint64_t rewrite_above_ = 0;    // grown past this: see whether a rewrite is due
    bool unsynced_ = false;              // appended since the last fdatasync
    bool behind_ = false;                // memory holds changes the file lacks
    std::uint64_t bytes_written_ = 0, durable_writes_ = 0;
};

// Reads a record's text (either version) into `kept`. False: not such a text (`reason` says
// why). `tornAt`: where a cut last append begins (the text's size when there is none);
// `deadLines`: whether lines were replayed that a rewrite would drop.
bool ReadRecordText(const std::string& text, KeptRestrictions& kept, std::string* reason,
                    std::size_t* tornAt = nullptr, bool* deadLines = nullptr);
// The text of a record that holds `kept` (the current version).
std::string RecordText(const KeptRestrictions& kept);

}  // namespace writeright
