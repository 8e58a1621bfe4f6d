/*
 * Maps Windows ACE flag and type bytes to TAceFlags and TAceType, and keeps a security object's
 * DACL as a list of items named by account. AccessList reads the DACL through Read and fills the
 * list while Filling is set, so filling writes nothing back. Outside filling, each setter and Add,
 * Delete and Clear call Changed; the control list's Changed runs ApplyAccessList. ApplyAccessList
 * re-reads the DACL, resolves each item's account to a SID, builds a new ACL in canonical order
 * and writes it through Write. When that throws, the item or the list is put back as it was and
 * the exception passes on.
 */
#include "foundation/abstract_security.h"

#include <algorithm>
#include <vector>

#include "foundation/nt_common.h"
#include "foundation/nt_exception.h"
#include "foundation/nt_sid.h"

using namespace ntsec;

// ---------------------------------------------------------------------------------------------
// Conversions

namespace {

// Pairs one Windows ACE flag bit with its TAceFlag, so both conversions below walk the same table
// and cannot disagree.
struct FlagBit {
    std::uint8_t win;
    TAceFlag flag;
};
constexpr FlagBit kFlagBits[] = {
    {OBJECT_INHERIT_ACE, acfObjInherit},
    {CONTAINER_INHERIT_ACE, acfContainer},
    {NO_PROPAGATE_INHERIT_ACE, acfNoPropagate},
    {INHERIT_ONLY_ACE, acfInheritOnly},
    {INHERITED_ACE, acfInherited},
};

}  // namespace

// Bits outside the table, such as the audit bits 0x40 and 0x80, are dropped here; AceTypeFromWin
// reads those instead.
TAceFlags AceFlagsFromWin(std::uint8_t flags) {
    TAceFlags result;
    for (const FlagBit& b : kFlagBits) {
        if (flags & b.win) result.Include(b.flag);
    }
    return result;
}

// Example: {acfObjInherit, acfContainer} with actAccessAllowed gives 0x01 | 0x02 = 0x03; the same
// set with actAuditFull adds 0x40 and 0x80.
std::uint8_t AceFlagsToWin(TAceFlags flags, TAceType type) {
    std::uint8_t result = 0;
    for (const FlagBit& b : kFlagBits) {
        if (flags.Contains(b.flag)) result |= b.win;
    }
    if (type == actAuditSuccess || type == actAuditFull) result |= SUCCESSFUL_ACCESS_ACE_FLAG;
    if (type == actAuditFailure || type == actAuditFull) result |= FAILED_ACCESS_ACE_FLAG;
    return result;
}

// A type byte that is neither denied nor audit reads as actAccessAllowed; an audit entry becomes
// full, success or failure from its two flag bits.
TAceType AceTypeFromWin(std::uint8_t flags, std::uint8_t type) {
    if (type == ACCESS_DENIED_ACE_TYPE) return actAccessDenied;
    if (type == SYSTEM_AUDIT_ACE_TYPE) {
        bool success = flags & SUCCESSFUL_ACCESS_ACE_FLAG;
        bool failure = flags & FAILED_ACCESS_ACE_FLAG;
        if (success && failure) return actAuditFull;
        if (success) return actAuditSuccess;
        if (failure) return actAuditFailure;
    }
    return actAccessAllowed;
}

// The unsigned status is reinterpreted as signed so that the message text and the exception code
// both come from the same value.
void RaiseSecurityError(std::uint32_t code) {
    if (code == 0) return;
    std::int32_t c = static_cast<std::int32_t>(code);
    RaiseNTError(SysErrorText(c), c);
}

namespace {

[[noreturn]] void RaiseInvalidAceType() { RaiseNTError("Invalid AceType parameter", -1); }

// The lookup can fail without leaving an error code; ERROR_NONE_MAPPED is set then, so
// RaiseLastNTError always has a code to raise.
TSid ResolveAccount(const std::string& machine, const std::string& userName) {
    std::string domain;
    std::optional<TSid> sid = AccountNameToSid(machine, userName, domain);
    if (!sid) {
        if (GetLastNTError() == 0) SetLastNTError(win32::ERROR_NONE_MAPPED);
        RaiseLastNTError();
    }
    return *sid;
}

// The account name a SID of the descriptor reads as, its domain dropped when it is this
// machine's built-in authority.
std::string AccountNameOfSid(const std::string& machine, ByteView sidBytes) {
    std::optional<TSid> sid = TSid::FromBytes(sidBytes);
    if (!sid) RaiseSecurityError(ERROR_INVALID_SID);
    std::string name, domain;
    if (!SidToAccountName(machine, *sid, name, domain)) RaiseLastNTError();
    return JoinAccountName(DropNtAuthority(machine, domain), name);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Items and lists

TAccessItem::TAccessItem(TAccessList* ownerList) : TDesignItem(ownerList) {}

// Assigns first and only then writes the list through, because ApplyAccessList reads the new value
// from the item; on a throw the old value is restored before rethrowing. An equal value returns at
// once and writes nothing.
template <class T>
void TAccessItem::Set(T& field, const T& value) {
    if (field == value) return;
    T old = field;
    field = value;
    try {
        static_cast<TAccessList*>(OwnerList())->Changed();
    } catch (...) {
        field = old;
        throw;
    }
}

void TAccessItem::SetAceType(TAceType value) { Set(aceType_, value); }
void TAccessItem::SetUserName(const std::string& value) { Set(userName_, value); }
void TAccessItem::SetMask(std::uint32_t value) { Set(mask_, value); }
void TAccessItem::SetFlags(TAceFlags value) { Set(flags_, value); }

TAccessList::TAccessList(TNTAbstractSecurity* owner) : TDesignList(owner), owner_(owner) {}

// The items are taken out before Changed, so the DACL is written empty; if that write throws they
// go back at their old positions and are freed only after success.
void TAccessList::Clear() {
    std::vector<TDesignItem*> items = ExtractAll();
    try {
        Changed();
    } catch (...) {
        for (std::size_t i = 0; i < items.size(); ++i) Insert(static_cast<int>(i), items[i]);
        throw;
    }
    for (TDesignItem* item : items) FreeItem(item);
}

// Same pattern as Clear for one item: write without it, reinsert at `index` on failure, free only
// once the write has succeeded.
void TAccessList::Delete(int index) {
    TDesignItem* item = Extract(index);
    try {
        Changed();
    } catch (...) {
        Insert(index, item);
        throw;
    }
    FreeItem(item);
}

// Fields are set directly, not through the setters, so that adding writes the list once, not once
// per field.
TAccessItem* TAccessList::Add(const std::string& userName, std::uint32_t mask, TAceFlags flags,
                              TAceType aceType) {
    auto* item = new TAccessItem(this);
    item->userName_ = userName;
    item->mask_ = mask;
    item->flags_ = flags;
    item->aceType_ = aceType;
    int index = AddItem(item);
    // Index records the position the item was added at; ApplyAccessList uses it to break ties when
    // it sorts.
    item->Index = index;
    try {
        Changed();
    } catch (...) {
        // Rolls back by taking out the item at the index it was added at and freeing it, so a
        // failed write leaves neither an entry nor a leaked item.
        FreeItem(Extract(index));
        throw;
    }
    return item;
}

TAccessItem* TAccessList::Items(int index) const {
    return static_cast<TAccessItem*>(TDesignList::Items(index));
}

TDesignList* TAccessControlList::Refresh() { return OwnerSecurity()->AccessList(); }

// While the owner fills the list, changes only build items; writing then would rebuild the DACL
// from a half-filled list.
void TAccessControlList::Changed() {
    if (!Filling) OwnerSecurity()->ApplyAccessList();
}

TAccessItem* TAccessControlList::Add(const std::string& userName, std::uint32_t mask,
                                     TAceFlags flags, TAceType aceType) {
    if (aceType != actAccessAllowed && aceType != actAccessDenied) RaiseInvalidAceType();
    return TAccessList::Add(userName, mask, flags, aceType);
}

// ---------------------------------------------------------------------------------------------
// The security object

TNTAbstractSecurity::TNTAbstractSecurity() : accessList_(this) {}

TNTAbstractSecurity::~TNTAbstractSecurity() = default;

void TNTAbstractSecurity::FreeDescriptor() {
    selfRelative_.reset();
    absolute_.reset();
}

// absolute_ is cleared before converting, so a failed conversion leaves no absolute descriptor
// from an earlier read; the new one is stored only on success.
void TNTAbstractSecurity::MakeAbsolute() {
    if (!selfRelative_) return;
    absolute_.reset();
    SecurityDescriptor sd;
    RaiseSecurityError(ntsec::MakeAbsolute(*selfRelative_, sd));
    absolute_ = std::move(sd);
}

// selfRelative_ is replaced only when the conversion succeeds; on failure the earlier bytes stay.
void TNTAbstractSecurity::MakeSelfRelative() {
    if (!absolute_) return;
    Bytes bytes;
    RaiseSecurityError(ntsec::MakeSelfRelative(*absolute_, bytes));
    selfRelative_ = std::move(bytes);
}

void TNTAbstractSecurity::ReadSecurityInfo(std::uint32_t parts) { Read(parts); }

void TNTAbstractSecurity::WriteSecurityInfo(std::uint32_t parts) { Write(parts); }

// Filling stays set across Clear and each Add so that neither writes the DACL back, and it is
// reset on every exit path. A descriptor without a DACL, or with a null one, yields an empty list.
TAccessControlList* TNTAbstractSecurity::AccessList() {
    accessList_.Filling = true;
    try {
        accessList_.Clear();
        ReadSecurityInfo(DACL_SECURITY_INFORMATION);
        if (absolute_ && absolute_->DaclPresent() && absolute_->dacl) {
            const Acl& dacl = *absolute_->dacl;
            std::string machine = MachineName();
            for (std::uint32_t i = 0; i < dacl.AceCount(); ++i) {
                AceView ace;
                RaiseSecurityError(dacl.GetAce(i, ace));
                TAceFlags flags = AceFlagsFromWin(ace.flags);
                TAceType type = AceTypeFromWin(ace.flags, ace.type);
                // An audit entry in a DACL is rejected rather than listed, so the list holds only
                // allowed and denied items.
                if (type != actAccessAllowed && type != actAccessDenied) RaiseInvalidAceType();
                std::uint32_t mask = type == actAccessDenied ? DeniedMaskFromWin(ace.mask)
                                                             : AllowedMaskFromWin(ace.mask);
                accessList_.Add(AccountNameOfSid(machine, ace.sid), mask, flags, type);
            }
        }
    } catch (...) {
        accessList_.Filling = false;
        if (CanRaise()) throw;
        return nullptr;
    }
    accessList_.Filling = false;
    return &accessList_;
}

// Returns "" without raising when the descriptor or its owner SID is absent, whatever CanRaise
// says.
std::string TNTAbstractSecurity::FileOwner() {
    try {
        ReadSecurityInfo(OWNER_SECURITY_INFORMATION);
        if (!absolute_ || !absolute_->owner) return "";
        return AccountNameOfSid(MachineName(), *absolute_->owner);
    } catch (...) {
        if (CanRaise()) throw;
        return "";
    }
}

// Re-reads the DACL first, so it works on the descriptor as it now stands; the old DACL is dropped
// and rebuilt from the items alone.
void TNTAbstractSecurity::ApplyAccessList() {
    ReadSecurityInfo(DACL_SECURITY_INFORMATION);
    if (!absolute_) return;
    absolute_->dacl.reset();
    std::string machine = MachineName();

    // Each account once, in list order; size: the header and, per item, an 8-byte entry head
    // and the SID.
    struct Planned {
        TAccessItem* item;
        TSid sid;
    };
    std::vector<Planned> planned;
    // Example: two items whose SIDs are 12 and 28 bytes give ACL_HEADER_SIZE + (8 + 12) + (8 +
    // 28), where 8 is the ACE header plus its mask.
    std::uint32_t size = ACL_HEADER_SIZE;
    for (int i = 0; i < accessList_.Count(); ++i) {
        TAccessItem* item = accessList_.Items(i);
        planned.push_back({item, ResolveAccount(machine, item->UserName())});
        size += 8 + static_cast<std::uint32_t>(planned.back().sid.Length());
    }
    Acl dacl;
    RaiseSecurityError(dacl.Initialize(size, ACL_REVISION));

    // Canonical order: explicit denied, explicit allowed, inherited denied, inherited allowed,
    // each group in list order.
    std::stable_sort(planned.begin(), planned.end(), [](const Planned& pa, const Planned& pb) {
        const TAccessItem* a = pa.item;
        const TAccessItem* b = pb.item;
        bool ia = a->Flags().Contains(acfInherited), ib = b->Flags().Contains(acfInherited);
        if (ia != ib) return !ia;
        bool da = a->AceType() == actAccessDenied, db = b->AceType() == actAccessDenied;
        if (da != db) return da;
        return a->Index < b->Index;
    });

    for (const auto& [item, sid] : planned) {
        std::uint32_t rc;
        if (item->AceType() == actAccessDenied) {
            rc = dacl.AddAccessDeniedAce(ACL_REVISION, DeniedMaskToWin(item->Mask()), sid.Bytes());
        } else if (item->AceType() == actAccessAllowed) {
            rc =
                dacl.AddAccessAllowedAce(ACL_REVISION, AllowedMaskToWin(item->Mask()), sid.Bytes());
        } else {
            // An item carrying any other type gets no entry, although its size was counted above.
            continue;
        }
        RaiseSecurityError(rc);
        // The entry was just appended, so it is the last one; its inheritance bits are set
        // separately because the add calls take none.
        RaiseSecurityError(
            dacl.SetAceFlags(dacl.AceCount() - 1u, AceFlagsToWin(item->Flags(), item->AceType())));
    }

    absolute_->SetDacl(true, std::move(dacl), false);
    // The round trip leaves the self-relative and absolute forms holding the same new DACL before
    // Write takes the absolute one.
    MakeSelfRelative();
    MakeAbsolute();
    WriteSecurityInfo(DACL_SECURITY_INFORMATION);
}
