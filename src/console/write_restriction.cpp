/*
 * Tells whether a user's path is held by a write restriction kept in a record file under the
 * installation folder, and releases such a restriction. IsWriteRestricted reads the file directly
 * without taking the record's lock and caches what it parsed, keyed by the file's name,
 * modification time and size. ReleaseWriteRestriction takes the record's lock without waiting,
 * loads the record, runs the release, and appends what happened as one batch before syncing. Both
 * look users up by their short account name, and both turn an exception into false or a failed
 * status.
 */
#include "console/write_restriction.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/account_name.h"
#include "foundation/restriction_record.h"
#include "foundation/sjis.h"

namespace console {

namespace {

bool Exists(const std::string& cp932Path) {
    std::string os;
    struct stat st {};
    // An empty path, one with no UTF-8 form, a missing one, or one that is neither a folder nor a
    // regular file counts as absent.
    return !cp932Path.empty() && sjis::TryToUtf8(cp932Path, os) && ::stat(os.c_str(), &st) == 0 &&
           (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
}

std::string KeptFile(const std::string& rootDir) {
    std::string root = rootDir;
    // The slash is added only when missing, so "/opt/q" and "/opt/q/" name the same file.
    if (!root.empty() && root.back() != '/') root += '/';
    return root + writeright::kKeptRestrictionsFile;
}

// The grid asks row by row: the file is read again only when it changed. Read only, so without
// the lock; a file that does not read names nobody.
bool Kept(const std::string& file, const std::string& user, const std::string& folder) {
    // These statics are shared by every call, and the mutex serialises access to them.
    static std::mutex mutex;
    static std::string cachedFile;
    static struct timespec cachedTime {};
    static off_t cachedSize = -1;
    static writeright::KeptRestrictions cached;
    struct stat st {};
    // A missing file is answered before the lock is taken, without touching the cache.
    if (::stat(file.c_str(), &st) != 0) return false;
    std::lock_guard lock(mutex);
    // Any change of name, modification time or size reads the file again.
    if (file != cachedFile || st.st_mtim.tv_sec != cachedTime.tv_sec ||
        st.st_mtim.tv_nsec != cachedTime.tv_nsec || st.st_size != cachedSize) {
        cachedFile = file;
        cachedTime = st.st_mtim;
        cachedSize = st.st_size;
        // The new stamp is stored before the read, so a file that fails to open stays empty until
        // it changes.
        cached = writeright::KeptRestrictions();
        std::string text;
        if (FILE* f = std::fopen(file.c_str(), "rb")) {
            char buffer[65536];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
            const bool bad = std::ferror(f);
            std::fclose(f);
            if (bad || !writeright::ReadRecordText(text, cached, nullptr))
                cached = writeright::KeptRestrictions();
        }
    }
    return cached.Find(user, folder) != nullptr;
}

}  // namespace

bool IsWriteRestricted(const std::string& rootDir, const std::string& user,
                       const std::string& path) {
    try {
        if (rootDir.empty() || user.empty() || !Exists(path)) return false;
        // The record is searched by short name, as the release does.
        return Kept(KeptFile(rootDir), accountname::ShortName(user), path);
    } catch (...) {
        return false;
    }
}

writeright::Status ReleaseWriteRestriction(const std::string& rootDir, const std::string& user,
                                           const std::string& folder) {
    try {
        if (rootDir.empty() || user.empty())
            return writeright::Status::Failed(EINVAL, "no installation folder or user");
        writeright::RestrictionRecord record(rootDir);
        // A zero wait returns the lock's status at once when the record is held elsewhere.
        if (writeright::Status s = record.Lock(std::chrono::milliseconds(0)); !s.ok()) return s;
        if (writeright::Status s = record.Load(); !s.ok()) return s;
        const std::string shortName = accountname::ShortName(user);
        const writeright::KeptRestriction* kept = record.Find(shortName, folder);
        if (!kept) return writeright::Status::NothingToDo();
        // Release works on a copy, so the entry as loaded is still there to compare against.
        writeright::KeptRestriction left = *kept;
        const writeright::ReleaseOutcome outcome = writeright::Release(left);
        writeright::RestrictionRecord::Batch batch;
        if (outcome.Complete()) {
            batch.Ended(shortName, folder);
        } else {
            // Each path the release removed from the copy is recorded as given back. The releasing
            // mark is added only once.
            for (const writeright::TakenPath& p : kept->paths)
                if (std::none_of(left.paths.begin(), left.paths.end(),
                                 [&](const writeright::TakenPath& l) { return l.path == p.path; }))
                    batch.GivenBack(shortName, folder, p.path);
            if (!kept->releasing) batch.Releasing(shortName, folder, true);
        }
        // The batch is appended and synced before any path's error is returned, so the record
        // keeps the partial progress.
        const writeright::Status appended = record.Append(batch, false);
        const writeright::Status synced = record.Sync();
        if (!outcome.Complete()) {
            // The first failing path is returned with its name prefixed. A Failed status keeps its
            // error code, and every other failure becomes NotFound.
            for (const writeright::PathOutcome& o : outcome.paths)
                if (!o.status.ok())
                    return writeright::Status(o.status.code() == writeright::Status::Code::Failed
                                                  ? writeright::Status::Failed(
                                                        o.status.error(), o.path + ": " + o.status.why())
                                                  : writeright::Status::NotFound(o.path + ": " +
                                                                                 o.status.why()));
        }
        if (!appended.ok()) return appended;
        if (!synced.ok()) return synced;
        return writeright::Status::Done();
    } catch (const std::exception& e) {
        // An exception becomes Failed with code 0.
        return writeright::Status::Failed(0, e.what());
    }
}

}  // namespace console
