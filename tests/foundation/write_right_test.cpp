// Taking the write permission from a user's own entries and giving back exactly that, on access
// lists as the kernel keeps them.
#include "foundation/write_right.h"

#include <gtest/gtest.h>

namespace writeright {
namespace {

using posixacl::Entry;
using posixacl::EntryList;
using posixacl::Tag;

constexpr uid_t kUid = 1001, kOther = 1002;
constexpr gid_t kGid = 1001, kStaff = 50;

UserIds Bob() {
    UserIds ids;
    ids.has_uid = ids.has_gid = true;
    ids.uid = kUid;
    ids.gid = kGid;
    return ids;
}

TEST(WriteRight, TakesOnlyTheUsersWriteAndGivesBackExactlyThat) {
    struct Case {
        const char* layout;
        uid_t owner;
        gid_t group;
        EntryList access, defaults;
        EntryList restricted;  // the access list while restricted
        std::size_t taken;
    } cases[] = {
        {"named entry, mask computed", 0, 0,
         {{Tag::UserObj, 0, 7}, {Tag::User, kUid, 7}, {Tag::GroupObj, 0, 5}, {Tag::Mask, 0, 7}, {Tag::Other, 0, 5}},
         {},
         {{Tag::UserObj, 0, 7}, {Tag::User, kUid, 5}, {Tag::GroupObj, 0, 5}, {Tag::Mask, 0, 7}, {Tag::Other, 0, 5}},
         1},
        {"his own folder, mode bits only, private group read-only", kUid, kGid,
         {{Tag::UserObj, 0, 7}, {Tag::GroupObj, 0, 5}, {Tag::Other, 0, 0}},
         {},
         {{Tag::UserObj, 0, 5}, {Tag::GroupObj, 0, 5}, {Tag::Other, 0, 0}},
         1},
        {"his own folder, private group writable", kUid, kGid,
         {{Tag::UserObj, 0, 7}, {Tag::GroupObj, 0, 7}, {Tag::Other, 0, 5}},
         {},
         {{Tag::UserObj, 0, 5}, {Tag::GroupObj, 0, 5}, {Tag::Other, 0, 5}},
         2},
        {"mask keeps him and a group read-only: nothing to take", 0, 0,
         {{Tag::UserObj, 0, 7}, {Tag::User, kUid, 7}, {Tag::GroupObj, 0, 5}, {Tag::Group, kStaff, 7},
          {Tag::Mask, 0, 5}, {Tag::Other, 0, 5}},
         {},
         {{Tag::UserObj, 0, 7}, {Tag::User, kUid, 7}, {Tag::GroupObj, 0, 5}, {Tag::Group, kStaff, 7},
          {Tag::Mask, 0, 5}, {Tag::Other, 0, 5}},
         0},
        {"default list: his named entry, not the owner entries", 0, 0,
         {{Tag::UserObj, 0, 7}, {Tag::User, kUid, 7}, {Tag::GroupObj, 0, 5}, {Tag::Mask, 0, 7}, {Tag::Other, 0, 5}},
         {{Tag::UserObj, 0, 7}, {Tag::User, kUid, 7}, {Tag::GroupObj, 0, 5}, {Tag::Mask, 0, 7}, {Tag::Other, 0, 5}},
         {{Tag::UserObj, 0, 7}, {Tag::User, kUid, 5}, {Tag::GroupObj, 0, 5}, {Tag::Mask, 0, 7}, {Tag::Other, 0, 5}},
         2},
        {"a read-only subfolder of his: nothing to take", 0, 0,
         {{Tag::UserObj, 0, 7}, {Tag::User, kUid, 5}, {Tag::GroupObj, 0, 5}, {Tag::Mask, 0, 5}, {Tag::Other, 0, 5}},
         {},
         {{Tag::UserObj, 0, 7}, {Tag::User, kUid, 5}, {Tag::GroupObj, 0, 5}, {Tag::Mask, 0, 5}, {Tag::Other, 0, 5}},
         0},
        {"someone else's entry only", kOther, 0,
         {{Tag::UserObj, 0, 7}, {Tag::User, kOther + 1, 7}, {Tag::GroupObj, 0, 7}, {Tag::Mask, 0, 7}, {Tag::Other, 0, 7}},
         {},
         {{Tag::UserObj, 0, 7}, {Tag::User, kOther + 1, 7}, {Tag::GroupObj, 0, 7}, {Tag::Mask, 0, 7}, {Tag::Other, 0, 7}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        EntryList access = c.access, defaults = c.defaults;
        EXPECT_EQ(UserMayBeGivenWrite(access, defaults, c.owner, c.group, Bob()), c.taken > 0);
        const auto taken = Take(access, defaults, c.owner, c.group, Bob());
        EXPECT_EQ(taken.size(), c.taken);
        EXPECT_EQ(access, c.restricted);
        EXPECT_FALSE(UserMayBeGivenWrite(access, defaults, c.owner, c.group, Bob()));
        EXPECT_EQ(GiveBack(access, defaults, c.owner, c.group, taken), c.taken > 0);
        EXPECT_EQ(access, c.access);
        EXPECT_EQ(defaults, c.defaults);
    }
}

TEST(WriteRight, GivesNothingToAnEntryThatNowStandsForSomeoneElse) {
    const EntryList original = {{Tag::UserObj, 0, 7}, {Tag::GroupObj, 0, 5}, {Tag::Other, 0, 5}};
    EntryList access = original, defaults;
    const auto taken = Take(access, defaults, kUid, 0, Bob());
    ASSERT_EQ(taken.size(), 1u);
    // The folder was given to another owner meanwhile: his entry is not the user's.
    EXPECT_FALSE(GiveBack(access, defaults, kOther, 0, taken));
    EXPECT_EQ(access[0].perms, 5);
    // An entry the administrator removed meanwhile is not made again.
    EntryList named = {{Tag::UserObj, 0, 7}, {Tag::User, kUid, 7}, {Tag::GroupObj, 0, 5},
                       {Tag::Mask, 0, 7}, {Tag::Other, 0, 5}};
    const auto takenNamed = Take(named, defaults, 0, 0, Bob());
    EntryList without = {{Tag::UserObj, 0, 7}, {Tag::GroupObj, 0, 5}, {Tag::Other, 0, 5}};
    EXPECT_FALSE(GiveBack(without, defaults, 0, 0, takenNamed));
    EXPECT_EQ(without.size(), 3u);
}

}  // namespace
}  // namespace writeright
