// Objects that carry a security descriptor, and the access list (DACL) read from it as items with
// account names. Changing an item, adding or deleting one rebuilds the whole DACL from the items,
// in canonical order, and writes it back before the call returns.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "foundation/design_list.h"
#include "foundation/nt_common.h"
#include "foundation/nt_security.h"

enum TAceFlag { acfObjInherit, acfContainer, acfInheritOnly, acfNoPropagate, acfInherited };

// A set over TAceFlag; element i is bit i.
class TAceFlags {
  public:
    constexpr TAceFlags() = default;
    constexpr TAceFlags(std::initializer_list<TAceFlag> flags) {
        for (TAceFlag f : flags) bits_ |= Bit(f);
    }
    static constexpr TAceFlags FromBits(std::uint8_t bits) {
        TAceFlags f;
        f.bits_ = bits & 0x1F;
        return f;
    }
    constexpr std::uint8_t Bits() const { return bits_; }
    constexpr bool Contains(TAceFlag f) const { return bits_ & Bit(f); }
    constexpr void Include(TAceFlag f) { bits_ |= Bit(f); }
    constexpr void Exclude(TAceFlag f) { bits_ &= ~Bit(f); }
    constexpr bool operator==(const TAceFlags&) const = default;

  private:
    static constexpr std::uint8_t Bit(TAceFlag f) { return static_cast<std::uint8_t>(1u << f); }
    std::uint8_t bits_ = 0;
};

enum TAceType { actAccessAllowed, actAccessDenied, actAuditSuccess, actAuditFailure, actAuditFull };

// Entry flag byte <-> TAceFlags (Windows 0x04 and 0x08 are the elements 3 and 2).
TAceFlags AceFlagsFromWin(std::uint8_t flags);
// Adds 0x40 for audit success and 0x80 for audit failure.
std::uint8_t AceFlagsToWin(TAceFlags flags, TAceType type);
TAceType AceTypeFromWin(std::uint8_t flags, std::uint8_t type);

class TAccessList;
class TNTAbstractSecurity;

// One access-control entry. Each setter writes the owner's list through before it returns; when
// that fails the old value comes back and the exception passes on.
class TAccessItem : public TDesignItem {
  public:
    explicit TAccessItem(TAccessList* ownerList);

    std::int32_t Index = 0;

    TAceType AceType() const { return aceType_; }
    const std::string& UserName() const { return userName_; }
    std::uint32_t Mask() const { return mask_; }
    TAceFlags Flags() const { return flags_; }

    void SetAceType(TAceType value);
    void SetUserName(const std::string& value);
    void SetMask(std::uint32_t value);
    void SetFlags(TAceFlags value);

  private:
    friend class TAccessList;
    template <class T>
    void Set(T& field, const T& value);

    TAceType aceType_ = actAccessAllowed;
    std::string userName_;
    std::uint32_t mask_ = 0;
    TAceFlags flags_;
};

class TAccessList : public TDesignList {
  public:
    explicit TAccessList(TNTAbstractSecurity* owner);

    // True while the owner fills the list; changes made meanwhile write nothing.
    bool Filling = false;

    // These write the list through (outside filling); when the write fails the list is put back
    // as it was and the exception passes on.
    void Clear() override;
    void Delete(int index) override;
    virtual TAccessItem* Add(const std::string& userName, std::uint32_t mask, TAceFlags flags,
                             TAceType aceType);
    virtual void Changed() = 0;

    TAccessItem* Items(int index) const;
    TNTAbstractSecurity* OwnerSecurity() const { return owner_; }

  private:
    TNTAbstractSecurity* owner_;
};

// The DACL of its owner: allowed and denied entries only.
class TAccessControlList : public TAccessList {
  public:
    using TAccessList::TAccessList;
    TDesignList* Refresh() override;
    void Changed() override;
    // ENTException "Invalid AceType parameter" (-1) for an audit type.
    TAccessItem* Add(const std::string& userName, std::uint32_t mask, TAceFlags flags,
                     TAceType aceType) override;
};

class TNTAbstractSecurity : public TNTPersistent {
  public:
    TNTAbstractSecurity();
    ~TNTAbstractSecurity() override;

    // Re-reads the DACL into items and returns the list; items of an earlier read are freed.
    // None only when reading failed and CanRaise is False.
    TAccessControlList* AccessList();
    // The owner's account name ("" when it cannot be read and CanRaise is False).
    std::string FileOwner();

    // Rebuilds the DACL from the items of AccessList and writes it.
    void ApplyAccessList();

    void ReadSecurityInfo(std::uint32_t parts);
    void WriteSecurityInfo(std::uint32_t parts);
    void FreeDescriptor();
    void MakeSelfRelative();
    void MakeAbsolute();

    // The descriptor as last read or built; none after FreeDescriptor.
    const std::optional<ntsec::Bytes>& SelfRelativeDescriptor() const { return selfRelative_; }
    const std::optional<ntsec::SecurityDescriptor>& AbsoluteDescriptor() const { return absolute_; }

  protected:
    virtual std::uint32_t ObjectType() const = 0;
    // Frees the descriptor, leaves the self-relative descriptor of the requested parts (or none)
    // and calls MakeAbsolute.
    virtual void Read(std::uint32_t parts) = 0;
    // Writes the requested parts of the absolute descriptor.
    virtual void Write(std::uint32_t parts) = 0;

    virtual std::uint32_t DeniedMaskFromWin(std::uint32_t mask) = 0;
    virtual std::uint32_t AllowedMaskFromWin(std::uint32_t mask) = 0;
    virtual std::uint32_t DeniedMaskToWin(std::uint32_t mask) = 0;
    virtual std::uint32_t AllowedMaskToWin(std::uint32_t mask) = 0;

    void SetSelfRelative(ntsec::Bytes descriptor) { selfRelative_ = std::move(descriptor); }

    std::string objectName_;

  private:
    TAccessControlList accessList_;
    std::optional<ntsec::Bytes> selfRelative_;
    std::optional<ntsec::SecurityDescriptor> absolute_;
};

// An object whose entries carry their masks as they stand (files, the service manager): the four
// mappers pass them through.
class TNTPlainMaskSecurity : public TNTAbstractSecurity {
  protected:
    std::uint32_t DeniedMaskFromWin(std::uint32_t mask) override { return mask; }
    std::uint32_t AllowedMaskFromWin(std::uint32_t mask) override { return mask; }
    std::uint32_t DeniedMaskToWin(std::uint32_t mask) override { return mask; }
    std::uint32_t AllowedMaskToWin(std::uint32_t mask) override { return mask; }
};

// Raises ENTException for a failed descriptor operation (0 does nothing).
void RaiseSecurityError(std::uint32_t code);
