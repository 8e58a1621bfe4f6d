// The descriptor machinery on an object that keeps its descriptor in memory, so that every entry
// kind (denied, inherited, any SID) can be read and rewritten byte for byte.
#include "foundation/abstract_security.h"

#include <gtest/gtest.h>

#include <functional>

#include "foundation/nt_exception.h"
#include "foundation/nt_sid.h"

using namespace ntsec;

namespace {

class MemorySecurity : public TNTAbstractSecurity {
  public:
    std::optional<Bytes> stored;
    int reads = 0, writes = 0;
    std::uint32_t lastWriteParts = 0;
    bool failWrites = false;

  protected:
    std::uint32_t ObjectType() const override { return 1; }
    void Read(std::uint32_t) override {
        ++reads;
        FreeDescriptor();
        if (!stored) return;
        SetSelfRelative(*stored);
        MakeAbsolute();
    }
    void Write(std::uint32_t parts) override {
        if (failWrites) RaiseNTError(SysErrorText(5), 5);
        ++writes;
        lastWriteParts = parts;
        stored = *SelfRelativeDescriptor();
    }
    // Distinct mappers show which one each path takes.
    std::uint32_t DeniedMaskFromWin(std::uint32_t m) override { return m | 0x01000000; }
    std::uint32_t AllowedMaskFromWin(std::uint32_t m) override { return m; }
    std::uint32_t DeniedMaskToWin(std::uint32_t m) override { return m & ~0x01000000u; }
    std::uint32_t AllowedMaskToWin(std::uint32_t m) override { return m; }
};

struct AceSpec {
    std::string sid;
    std::uint32_t mask;
    std::uint8_t flags;
    std::uint8_t type;
    bool operator==(const AceSpec&) const = default;
};

std::ostream& operator<<(std::ostream& os, const AceSpec& a) {
    return os << a.sid << " mask " << std::hex << a.mask << " flags " << int(a.flags) << " type "
              << int(a.type);
}

// The system writes no audit entries; a descriptor made elsewhere may hold one in its DACL.
Acl WithAuditType(const Acl& acl, std::uint32_t index) {
    Bytes bytes = acl.Data();
    std::uint32_t at = 8;  // past the list's header
    AceView ace;
    for (std::uint32_t i = 0; i < index; ++i) {
        EXPECT_EQ(acl.GetAce(i, ace), 0u);
        at += ace.size;
    }
    bytes[at] = SYSTEM_AUDIT_ACE_TYPE;
    Acl out;
    EXPECT_EQ(Acl::FromBytes(bytes, out), 0u);
    return out;
}

Bytes Descriptor(const std::vector<AceSpec>& aces) {
    Acl acl;
    EXPECT_EQ(acl.Initialize(1024, ACL_REVISION), 0u);
    for (const AceSpec& a : aces) {
        TSid sid;
        EXPECT_TRUE(StringToSid(a.sid, sid)) << a.sid;
        if (a.type == ACCESS_DENIED_ACE_TYPE) {
            EXPECT_EQ(acl.AddAccessDeniedAce(ACL_REVISION, a.mask, sid.Bytes()), 0u);
        } else {
            EXPECT_EQ(acl.AddAccessAllowedAce(ACL_REVISION, a.mask, sid.Bytes()), 0u);
        }
        acl.SetAceFlags(acl.AceCount() - 1u, a.flags);
        if (a.type == SYSTEM_AUDIT_ACE_TYPE) acl = WithAuditType(acl, acl.AceCount() - 1u);
    }
    SecurityDescriptor sd;
    sd.owner = UidToSid(0).Bytes();
    sd.SetDacl(true, acl, false);
    Bytes out;
    EXPECT_EQ(MakeSelfRelative(sd, out), 0u);
    return out;
}

std::vector<AceSpec> Entries(const Bytes& selfRelative) {
    SecurityDescriptor sd;
    EXPECT_EQ(MakeAbsolute(selfRelative, sd), 0u);
    std::vector<AceSpec> out;
    if (!sd.dacl) return out;
    for (std::uint32_t i = 0; i < sd.dacl->AceCount(); ++i) {
        AceView ace;
        EXPECT_EQ(sd.dacl->GetAce(i, ace), 0u);
        out.push_back({SidToString(*TSid::FromBytes(ace.sid)), ace.mask, ace.flags, ace.type});
    }
    return out;
}

std::int32_t CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ENTException& e) {
        return e.ErrorCode;
    }
    return 0;
}

const std::string kA = "S-1-22-1-70011", kB = "S-1-22-1-70012", kC = "S-1-22-1-70013";

TEST(AbstractSecurity, RewriteIsCanonicalAndKeepsFlags) {
    MemorySecurity sec;
    // Read as inherited-before-explicit and allowed-before-denied; every flag bit set somewhere.
    sec.stored = Descriptor({
        {kA, 0x1200A9, 0x10, 0},              // inherited allowed
        {kB, 0x2, 0x10 | 0x01, 1},            // inherited denied
        {"S-1-1-0", 0x1200A9, 0x02, 0},       // explicit allowed
        {"S-1-5-32-544", 0x1F01FF, 0x0F, 0},  // explicit allowed, all inheritance flags
        {kC, 0x6, 0x00, 1},                   // explicit denied
        {"S-1-3-0", 0x1F01FF, 0x1B, 0},       // inherited allowed
    });
    TAccessControlList* list = sec.AccessList();
    ASSERT_EQ(list->Count(), 6);
    EXPECT_EQ(list->Items(0)->UserName(), kA);  // no account: the SID text
    EXPECT_EQ(list->Items(1)->AceType(), actAccessDenied);
    EXPECT_EQ(list->Items(1)->Mask(), 0x01000002u);  // through the denied mapper
    EXPECT_EQ(list->Items(3)->Flags(),
              (TAceFlags{acfObjInherit, acfContainer, acfNoPropagate, acfInheritOnly}));
    EXPECT_EQ(sec.writes, 0);

    // Changing the mask of an inherited entry.
    list->Items(0)->SetMask(0x1301FF);
    EXPECT_EQ(sec.writes, 1);
    EXPECT_EQ(sec.lastWriteParts, DACL_SECURITY_INFORMATION);
    std::vector<AceSpec> want = {
        {kC, 0x6, 0x00, 1}, {"S-1-1-0", 0x1200A9, 0x02, 0}, {"S-1-5-32-544", 0x1F01FF, 0x0F, 0},
        {kB, 0x2, 0x11, 1}, {kA, 0x1301FF, 0x10, 0},        {"S-1-3-0", 0x1F01FF, 0x1B, 0},
    };
    EXPECT_EQ(Entries(*sec.stored), want);
    // The owner part of the stored descriptor was carried along untouched.
    SecurityDescriptor sd;
    ASSERT_EQ(MakeAbsolute(*sec.stored, sd), 0u);
    EXPECT_EQ(sd.owner, UidToSid(0).Bytes());
}

TEST(AbstractSecurity, SameValueWritesNothing) {
    MemorySecurity sec;
    sec.stored = Descriptor({{kA, 0x1200A9, 0, 0}});
    TAccessItem* item = sec.AccessList()->Items(0);
    item->SetMask(0x1200A9);
    item->SetUserName(kA);
    item->SetFlags({});
    item->SetAceType(actAccessAllowed);
    EXPECT_EQ(sec.writes, 0);
    item->SetFlags({acfInherited});
    EXPECT_EQ(sec.writes, 1);
    EXPECT_EQ(Entries(*sec.stored), (std::vector<AceSpec>{{kA, 0x1200A9, 0x10, 0}}));
}

TEST(AbstractSecurity, EmptyNullAndMissingDacl) {
    MemorySecurity sec;
    EXPECT_EQ(sec.AccessList()->Count(), 0);  // no descriptor at all
    sec.AccessList()->Clear();                // nothing to write into
    EXPECT_EQ(sec.writes, 0);

    SecurityDescriptor sd;
    Bytes bytes;
    sd.SetDacl(true, std::nullopt, false);  // null DACL
    ASSERT_EQ(MakeSelfRelative(sd, bytes), 0u);
    sec.stored = bytes;
    EXPECT_EQ(sec.AccessList()->Count(), 0);
    sd.SetDacl(false, std::nullopt, false);  // no DACL
    ASSERT_EQ(MakeSelfRelative(sd, bytes), 0u);
    sec.stored = bytes;
    EXPECT_EQ(sec.AccessList()->Count(), 0);

    sec.stored = Descriptor({{kA, 1, 0, 0}, {kB, 1, 0, 0}});
    ASSERT_EQ(sec.AccessList()->Count(), 2);
    sec.AccessList()->Clear();  // an empty DACL: nobody has access
    EXPECT_EQ(sec.writes, 1);
    SecurityDescriptor back;
    ASSERT_EQ(MakeAbsolute(*sec.stored, back), 0u);
    ASSERT_TRUE(back.DaclPresent() && back.dacl);
    EXPECT_EQ(back.dacl->AceCount(), 0);
    EXPECT_EQ(back.dacl->AclSize(), 8);
}

TEST(AbstractSecurity, AuditEntryInTheDaclRaises) {
    MemorySecurity sec;
    sec.stored = Descriptor({{kA, 1, 0x40, SYSTEM_AUDIT_ACE_TYPE}});
    EXPECT_EQ(CodeOf([&] { sec.AccessList(); }), -1);
    // Without success or failure flag the type reads as allowed.
    sec.stored = Descriptor({{kA, 1, 0, SYSTEM_AUDIT_ACE_TYPE}});
    ASSERT_EQ(sec.AccessList()->Count(), 1);
    EXPECT_EQ(sec.AccessList()->Items(0)->AceType(), actAccessAllowed);
    // While loading, a failed read answers none instead.
    sec.stored = Descriptor({{kA, 1, 0x80, SYSTEM_AUDIT_ACE_TYPE}});
    sec.BeginLoading();
    EXPECT_EQ(sec.AccessList(), nullptr);
    sec.Loaded();
}

TEST(AbstractSecurity, FailuresLeaveItemListAndStoreAsTheyWere) {
    MemorySecurity sec;
    sec.stored = Descriptor({{kA, 0x1200A9, 0, 0}, {kB, 0x1200A9, 0, 0}});
    Bytes before = *sec.stored;
    TAccessControlList* list = sec.AccessList();

    // An account that cannot be resolved during the rebuild.
    EXPECT_EQ(CodeOf([&] { list->Items(0)->SetUserName("tvxa-no-such-account"); }), 1332);
    EXPECT_EQ(list->Items(0)->UserName(), kA);
    EXPECT_EQ(*sec.stored, before);

    // A write the system refuses.
    sec.failWrites = true;
    struct Case {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"mask", [&] { list->Items(1)->SetMask(0x1301FF); }},
        {"add", [&] { list->Add(kC, 1, {}, actAccessDenied); }},
        {"delete", [&] { list->Delete(0); }},
        {"clear", [&] { list->Clear(); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CodeOf(c.change), 5) << c.what;
        ASSERT_EQ(list->Count(), 2) << c.what;
        EXPECT_EQ(list->Items(0)->UserName(), kA) << c.what;
        EXPECT_EQ(list->Items(1)->Mask(), 0x1200A9u) << c.what;
        EXPECT_EQ(*sec.stored, before) << c.what;
    }
    EXPECT_THROW(list->Delete(2), std::out_of_range);
    EXPECT_EQ(list->Count(), 2);
}

TEST(AbstractSecurity, AddAndDeleteRewrite) {
    MemorySecurity sec;
    sec.stored = Descriptor({{kA, 0x1200A9, 0, 0}});
    TAccessControlList* list = sec.AccessList();
    TAccessItem* added = list->Add(kB, 0x01000004, {acfObjInherit}, actAccessDenied);
    EXPECT_EQ(added->Index, 1);
    EXPECT_EQ(list->Items(1), added);
    // The denied entry goes first, its mask through the denied mapper.
    EXPECT_EQ(Entries(*sec.stored),
              (std::vector<AceSpec>{{kB, 0x4, 0x01, 1}, {kA, 0x1200A9, 0, 0}}));
    EXPECT_EQ(CodeOf([&] { list->Add(kC, 1, {}, actAuditFailure); }), -1);
    list->Delete(0);
    EXPECT_EQ(Entries(*sec.stored), (std::vector<AceSpec>{{kB, 0x4, 0x01, 1}}));
}

}  // namespace
