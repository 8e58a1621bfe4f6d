// The account manager: the people's accounts of this machine and the data of one selected user,
// read from NSS and the shadow database. Account editing is not offered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/nt_common.h"
#include "foundation/nt_sid.h"

enum class TUserFlag {
    F_SCRIPT,
    F_ACCOUNTDISABLE,
    F_HOMEDIR_REQUIRED,
    F_LOCKOUT,
    F_PASSWD_NOTREQD,
    F_PASSWD_CANT_CHANGE,
    F_DONT_EXPIRE_PASSWD,
};

// Set over TUserFlag.
class TUserFlags {
  public:
    TUserFlags() = default;
    TUserFlags(std::initializer_list<TUserFlag> flags) {
        for (auto f : flags) Include(f);
    }
    bool Contains(TUserFlag f) const { return (bits_ & Bit(f)) != 0; }
    void Include(TUserFlag f) { bits_ |= Bit(f); }
    bool Empty() const { return bits_ == 0; }
    friend bool operator==(TUserFlags a, TUserFlags b) { return a.bits_ == b.bits_; }

  private:
    static std::uint32_t Bit(TUserFlag f) { return 1u << static_cast<int>(f); }
    std::uint32_t bits_ = 0;
};

class TNTUserMan;

// The selected user's account data, loaded on first read and kept until the next Reset. A user
// whose data cannot be read (no such account, a shadow database the reader may not see) shows
// the reset values for what could not be read; nothing here raises.
class TUserInfo {
  public:
    explicit TUserInfo(const TNTUserMan& owner) : owner_(owner) {}

    // Flags: F_ACCOUNTDISABLE for an expired account or one without a login shell (nologin,
    // false), F_PASSWD_NOTREQD for an empty password, F_DONT_EXPIRE_PASSWD without a maximum
    // password age. Only the shell's part when the shadow entry cannot be read.
    TUserFlags Options();
    std::string FullName();  // first GECOS field
    std::string HomeDir();
    std::uint32_t UserID();          // uid; 0 when unknown
    std::uint32_t PrimaryGroupID();  // gid; 0 when unknown
    // Account expiry as a date-time; -1 for never (or when the shadow entry cannot be read).
    double AccountExpires();
    // "UNIX USER" for an account, empty when the name maps to no account.
    std::string Domain();
    // The user's SID, none when the name maps to no account.
    std::optional<TSid> UserSid();

    void Reset();

  private:
    void Load();
    void LoadSid();

    const TNTUserMan& owner_;
    bool loaded_ = false;
    bool sidLoaded_ = false;
    TUserFlags options_;
    std::string fullName_;
    std::string homeDir_;
    std::uint32_t userId_ = 0;
    std::uint32_t primaryGroupId_ = 0;
    double accountExpires_ = -1;
    std::optional<TSid> sid_;
    std::string domain_;
};

class TNTUserMan : public TNTPersistent {
  public:
    TNTUserMan() : userInfo_(*this) {}
    TNTUserMan(const TNTUserMan&) = delete;
    TNTUserMan& operator=(const TNTUserMan&) = delete;

    // The people's accounts of the machine, asked again on every read.
    const std::vector<std::string>& Users();

    const std::string& UserName() const { return userName_; }
    // Selects the user; a different name (also one differing only in case) drops the loaded
    // data. The name is not checked against the accounts.
    void SetUserName(const std::string& value);
    TUserInfo& UserInfo() { return userInfo_; }

    // Another machine clears the selection.
    void SetMachineName(const std::string& value) override;

    const std::string& LocalGroupName() const { return localGroupName_; }
    void SetLocalGroupName(const std::string& value) { localGroupName_ = value; }
    // The machine's groups; the members of LocalGroupName (all kinds); the groups of UserName.
    const std::vector<std::string>& LocalGroups();
    const std::vector<std::string>& LocalGroupMembers();
    const std::vector<std::string>& MemberOfLocal();

  private:
    std::string userName_;
    std::string localGroupName_;
    TUserInfo userInfo_;
    std::vector<std::string> users_;
    std::vector<std::string> localGroups_;
    std::vector<std::string> localGroupMembers_;
    std::vector<std::string> memberOfLocal_;
};
