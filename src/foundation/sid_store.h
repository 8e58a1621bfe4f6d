// The process-wide cache between SIDs and account names behind every name lookup of the
// library. At most one entry per SID; entries are never changed or removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/nt_sid.h"

// One cache entry.
struct TSidHolder {
    TSid Sid;
    std::string Name;
    std::string Domain;
};

// SID order: shorter SIDs first, then bytes as unsigned values.
int CompareSids(const TSid& entry, const TSid& key);
// Name order: "DOMAIN\NAME" with ASCII letters upper-cased (every other byte, Shift_JIS second
// bytes included, left alone), compared byte by byte.
int CompareAccountKeys(std::string_view entryKey, std::string_view key);
std::string AccountKey(std::string_view name, std::string_view domain);

class TSidStore {
  public:
    // Adds the SID unless it is held already: the first name and domain given for a SID stay.
    void Add(const TSid& sid, std::string_view name, std::string_view domain);
    // A copy of the SID of the entry whose key equals that of this name and domain; the entry's
    // own domain and name go to `entryDomain` and `entryName` when given.
    std::optional<TSid> FindByName(std::string_view name, std::string_view domain,
                                   std::string* entryDomain = nullptr,
                                   std::string* entryName = nullptr) const;
    // True with the entry's name and domain when the SID is held; both outputs empty otherwise.
    bool FindBySid(const TSid& sid, std::string& name, std::string& domain) const;
    std::size_t Count() const;

  private:
    // Lowest index whose entry is not below the key (bisection), and whether it equals it.
    std::size_t FindSid(const TSid& sid, bool& found) const;
    std::size_t FindName(std::string_view key, bool& found) const;

    mutable std::mutex mutex_;  // the service reaches the store from more than one thread
    std::vector<std::unique_ptr<TSidHolder>> sidIndex_;  // owns the entries
    std::vector<TSidHolder*> nameIndex_;
    std::vector<std::string> nameKeys_;  // key of nameIndex_[i]
};

TSidStore& GlobalSidStore();
