/*
 * Keeps a process-wide cache between SIDs and account names as two sorted indexes over the same
 * entries. sidIndex_ owns each entry in SID order. nameIndex_ points to the same entries in key
 * order, with nameKeys_ holding the key at the same position. Add inserts into all three vectors
 * under one lock, and each lookup bisects one of them. Entries are never removed, so the pointers
 * in nameIndex_ stay valid while the store lives.
 */
#include "foundation/sid_store.h"

#include <algorithm>

#include "foundation/sjis.h"

// Length decides first, so a shorter SID sorts before any longer one whatever its bytes are; equal
// lengths fall back to a three-way comparison of Bytes().
int CompareSids(const TSid& entry, const TSid& key) {
    if (entry.Length() != key.Length()) return entry.Length() < key.Length() ? -1 : 1;
    auto order = entry.Bytes() <=> key.Bytes();
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

int CompareAccountKeys(std::string_view entryKey, std::string_view key) {
    // char_traits<char> compares bytes as unsigned char.
    int order = entryKey.compare(key);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// For example, name "bob" with domain "dom" gives "DOM\BOB"; an empty domain gives "\BOB".
std::string AccountKey(std::string_view name, std::string_view domain) {
    std::string key = sjis::UpperAscii(domain);
    key += '\\';
    key += sjis::UpperAscii(name);
    return key;
}

std::size_t TSidStore::FindSid(const TSid& sid, bool& found) const {
    auto it = std::lower_bound(sidIndex_.begin(), sidIndex_.end(), sid,
                               [](const std::unique_ptr<TSidHolder>& e, const TSid& k) {
                                   return CompareSids(e->Sid, k) < 0;
                               });
    found = it != sidIndex_.end() && CompareSids((*it)->Sid, sid) == 0;
    return static_cast<std::size_t>(it - sidIndex_.begin());
}

std::size_t TSidStore::FindName(std::string_view key, bool& found) const {
    auto it = std::lower_bound(
        nameKeys_.begin(), nameKeys_.end(), key,
        [](const std::string& e, std::string_view k) { return CompareAccountKeys(e, k) < 0; });
    found = it != nameKeys_.end() && CompareAccountKeys(*it, key) == 0;
    return static_cast<std::size_t>(it - nameKeys_.begin());
}

// Invalid SIDs and SIDs already held are ignored. Name keys may repeat: a new entry is inserted at
// the lower bound, ahead of equal keys, so FindByName returns the entry added last for that key.
void TSidStore::Add(const TSid& sid, std::string_view name, std::string_view domain) {
    if (!sid.IsValid()) return;
    std::lock_guard lock(mutex_);
    bool found = false;
    std::size_t at = FindSid(sid, found);
    if (found) return;
    auto holder =
        std::make_unique<TSidHolder>(TSidHolder{sid, std::string(name), std::string(domain)});
    TSidHolder* entry = holder.get();
    sidIndex_.insert(sidIndex_.begin() + static_cast<std::ptrdiff_t>(at), std::move(holder));
    std::string key = AccountKey(name, domain);
    std::size_t nameAt = FindName(key, found);
    nameIndex_.insert(nameIndex_.begin() + static_cast<std::ptrdiff_t>(nameAt), entry);
    nameKeys_.insert(nameKeys_.begin() + static_cast<std::ptrdiff_t>(nameAt), std::move(key));
}

std::optional<TSid> TSidStore::FindByName(std::string_view name, std::string_view domain,
                                          std::string* entryDomain, std::string* entryName) const {
    std::lock_guard lock(mutex_);
    bool found = false;
    std::size_t at = FindName(AccountKey(name, domain), found);
    if (!found) return std::nullopt;
    if (entryDomain) *entryDomain = nameIndex_[at]->Domain;
    if (entryName) *entryName = nameIndex_[at]->Name;
    return nameIndex_[at]->Sid;
}

bool TSidStore::FindBySid(const TSid& sid, std::string& name, std::string& domain) const {
    name.clear();
    domain.clear();
    std::lock_guard lock(mutex_);
    bool found = false;
    std::size_t at = FindSid(sid, found);
    if (!found) return false;
    name = sidIndex_[at]->Name;
    domain = sidIndex_[at]->Domain;
    return true;
}

std::size_t TSidStore::Count() const {
    std::lock_guard lock(mutex_);
    return sidIndex_.size();
}

TSidStore& GlobalSidStore() {
    static TSidStore store;
    return store;
}
