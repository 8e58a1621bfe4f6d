// Taking the write permission from a user's own entries and giving back exactly that, on access
// lists as the kernel keeps them.
#include "foundation/write_right.h"

#include <gtest/gtest.h>

namespace writeright {
namespace {

using posixacl::Entry;
using posixacl::EntryList;
using posixacl::Tag;

// kUid and kGid share the value 1001, so an owner group of kGid is the user's own group. kOther +
// 1 is a uid that is neither the user nor kOther.
constexpr uid_t kUid = 1001, kOther = 1002;
constexpr gid_t kGid = 1001, kStaff = 50;

// Both ids are marked present, so Take and GiveBack may match entries by uid and by gid.
UserIds Bob() {
    UserIds ids;
    ids.has_uid = ids.has_gid = true;
    ids.uid = kUid;
    ids.gid = kGid;
    return ids;
}

// Each layout runs a full cycle on copies of its lists. UserMayBeGivenWrite must be true exactly
// when Take records something. Take must leave the default list alone and the user without write,
// and GiveBack must restore the original access list. In the first layout, the named entry goes
// from 7 to 5 and the mask, which let w through, is recorded too, giving 2 records. With a mask of
// 5 the user could not write anyway, so nothing is taken.
TEST(WriteRight, TakesOnlyTheUsersWriteAndGivesBackExactlyThat) {
    struct Case {
        const char* layout;
        // When owner and group equal the user's ids, UserObj and GroupObj count as the user's.
        // UserObj 7 becomes 5, and a writable GroupObj loses w too, which raises the count from 1
        // to 2.
        uid_t owner;
        gid_t group;
        EntryList access, defaults;
        EntryList restricted;  // the access list while restricted
        std::size_t taken;  // entries recorded: a Mask entry too where the mask let w through
    } cases[] = {
        {"named entry, mask computed", 0, 0,
         {{Tag::UserObj, 0, 7}, {Tag::User, kUid, 7}, {Tag::GroupObj, 0, 5}, {Tag::Mask, 0, 7}, {Tag::Other, 0, 5}},
         {},
         {{Tag::UserObj, 0, 7}, {Tag::User, kUid, 5}, {Tag::GroupObj, 0, 5}, {Tag::Mask, 0, 7}, {Tag::Other, 0, 5}},
         2},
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
        {"default list: left as it is, for what others make meanwhile", 0, 0,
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
        EXPECT_EQ(UserMayBeGivenWrite(access, c.owner, c.group, Bob()), c.taken > 0);
        const auto taken = Take(access, c.owner, c.group, Bob());
        EXPECT_EQ(taken.size(), c.taken);
        EXPECT_EQ(access, c.restricted);
        EXPECT_EQ(defaults, c.defaults);
        // Take must leave nothing that could still let the user write.
        EXPECT_FALSE(UserMayBeGivenWrite(access, c.owner, c.group, Bob()));
        // GiveBack reports whether it changed anything, so it returns false exactly in the layouts
        // where nothing was taken.
        EXPECT_EQ(GiveBack(access, defaults, c.owner, c.group, taken), c.taken > 0);
        EXPECT_EQ(access, c.access);
        EXPECT_EQ(defaults, c.defaults);
    }
}

// GiveBack checks each record against the lists as they stand now rather than replaying it.
TEST(WriteRight, GivesNothingToAnEntryThatNowStandsForSomeoneElse) {
    const EntryList original = {{Tag::UserObj, 0, 7}, {Tag::GroupObj, 0, 5}, {Tag::Other, 0, 5}};
    EntryList access = original, defaults;
    const auto taken = Take(access, kUid, 0, Bob());
    ASSERT_EQ(taken.size(), 1u);
    // The folder was given to another owner meanwhile: his entry is not the user's.
    EXPECT_FALSE(GiveBack(access, defaults, kOther, 0, taken));
    // The UserObj entry keeps the 5 that Take left, because with owner kOther it is no longer the
    // user's.
    EXPECT_EQ(access[0].perms, 5);
    // An entry the administrator removed meanwhile is not made again.
    EntryList named = {{Tag::UserObj, 0, 7}, {Tag::User, kUid, 7}, {Tag::GroupObj, 0, 5},
                       {Tag::Mask, 0, 7}, {Tag::Other, 0, 5}};
    // These records name a User entry and a mask. The list they meet has neither, so GiveBack
    // changes nothing and returns false.
    const auto takenNamed = Take(named, 0, 0, Bob());
    EntryList without = {{Tag::UserObj, 0, 7}, {Tag::GroupObj, 0, 5}, {Tag::Other, 0, 5}};
    EXPECT_FALSE(GiveBack(without, defaults, 0, 0, takenNamed));
    EXPECT_EQ(without.size(), 3u);
}

// What a release finds, after what happened to the lists during the restriction, and what it
// makes of them: w back only into an entry that is there and lacks it, and a mask widened only
// where a recomputation narrowed it.
TEST(WriteRight, GiveBackFollowsWhatHappenedMeanwhile) {
    // The first field is true for an entry of the default list. Tag Mask takes qualifier 0.
    const TakenEntry named{false, Tag::User, kUid}, mask{false, Tag::Mask, 0},
        defaultNamed{true, Tag::User, kUid};
    struct Case {
        const char* meanwhile;
        std::vector<TakenEntry> taken;
        EntryList access, defaults;  // as found at the release
        EntryList accessAfter, defaultsAfter;
        bool changed;
    } cases[] = {
        {"setfacl -x of another entry recomputed the mask without w", {named, mask},
         {{Tag::UserObj, 0, 7}, {Tag::User, kUid, 5}, {Tag::GroupObj, 0, 5}, {Tag::Mask, 0, 5}, {Tag::Other, 0, 5}},
         {},
         {{Tag::UserObj, 0, 7}, {Tag::User, kUid, 7}, {Tag::GroupObj, 0, 5}, {Tag::Mask, 0, 7}, {Tag::Other, 0, 5}},
         {},
         true},
        {"the administrator set the mask narrower by hand", {named, mask},
         {{Tag::UserObj, 0, 7}, {Tag::User, kUid, 5}, {Tag::GroupObj, 0, 5}, {Tag::Mask, 0, 4}, {Tag::Other, 0, 5}},
         {},
         {{Tag::UserObj, 0, 7}, {Tag::User, kUid, 7}, {Tag::GroupObj, 0, 5}, {Tag::Mask, 0, 4}, {Tag::Other, 0, 5}},
         {},
         true},
        {"a mask by hand that still lets another entry write more", {named, mask},
         {{Tag::UserObj, 0, 7}, {Tag::User, kUid, 5}, {Tag::GroupObj, 0, 5}, {Tag::Group, kStaff, 7},
          {Tag::Mask, 0, 5}, {Tag::Other, 0, 5}},
         {},
         {{Tag::UserObj, 0, 7}, {Tag::User, kUid, 7}, {Tag::GroupObj, 0, 5}, {Tag::Group, kStaff, 7},
          {Tag::Mask, 0, 5}, {Tag::Other, 0, 5}},
         {},
         true},
        {"the mask never let w through when taken: it is not the release's", {named},
         {{Tag::UserObj, 0, 7}, {Tag::User, kUid, 5}, {Tag::GroupObj, 0, 5}, {Tag::Mask, 0, 5}, {Tag::Other, 0, 5}},
         {},
         {{Tag::UserObj, 0, 7}, {Tag::User, kUid, 7}, {Tag::GroupObj, 0, 5}, {Tag::Mask, 0, 5}, {Tag::Other, 0, 5}},
         {},
         true},
        {"nothing happened", {named, mask},
         {{Tag::UserObj, 0, 7}, {Tag::User, kUid, 5}, {Tag::GroupObj, 0, 5}, {Tag::Mask, 0, 7}, {Tag::Other, 0, 5}},
         {},
         {{Tag::UserObj, 0, 7}, {Tag::User, kUid, 7}, {Tag::GroupObj, 0, 5}, {Tag::Mask, 0, 7}, {Tag::Other, 0, 5}},
         {},
         true},
        {"his entry was removed: none is made, the mask stays", {named, mask},
         {{Tag::UserObj, 0, 7}, {Tag::GroupObj, 0, 5}, {Tag::Group, kStaff, 5}, {Tag::Mask, 0, 5}, {Tag::Other, 0, 5}},
         {},
         {{Tag::UserObj, 0, 7}, {Tag::GroupObj, 0, 5}, {Tag::Group, kStaff, 5}, {Tag::Mask, 0, 5}, {Tag::Other, 0, 5}},
         {},
         false},
        {"w already back", {named, mask},
         {{Tag::UserObj, 0, 7}, {Tag::User, kUid, 7}, {Tag::GroupObj, 0, 5}, {Tag::Mask, 0, 7}, {Tag::Other, 0, 5}},
         {},
         {{Tag::UserObj, 0, 7}, {Tag::User, kUid, 7}, {Tag::GroupObj, 0, 5}, {Tag::Mask, 0, 7}, {Tag::Other, 0, 5}},
         {},
         false},
        {"an earlier build's record names a default entry", {named, defaultNamed},
         {{Tag::UserObj, 0, 7}, {Tag::User, kUid, 5}, {Tag::GroupObj, 0, 5}, {Tag::Mask, 0, 7}, {Tag::Other, 0, 5}},
         {{Tag::UserObj, 0, 7}, {Tag::User, kUid, 5}, {Tag::GroupObj, 0, 5}, {Tag::Mask, 0, 7}, {Tag::Other, 0, 5}},
         {{Tag::UserObj, 0, 7}, {Tag::User, kUid, 7}, {Tag::GroupObj, 0, 5}, {Tag::Mask, 0, 7}, {Tag::Other, 0, 5}},
         {{Tag::UserObj, 0, 7}, {Tag::User, kUid, 7}, {Tag::GroupObj, 0, 5}, {Tag::Mask, 0, 7}, {Tag::Other, 0, 5}},
         true},
    };
    // All cases give back under owner 0 and group 0, so only the named User entry for kUid is the
    // user's. A mask of 5 is widened back to 7 when it is what User 5 and GroupObj 5 recompute to.
    // A mask of 4, or 5 beside a staff entry of 7, is no such recomputation and stays. A mask
    // missing from the records is never touched.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meanwhile);
        EntryList access = c.access, defaults = c.defaults;
        // changed is true whenever w went back into an entry, even if the mask stays as found. It
        // is false when the entry is gone or already has w.
        EXPECT_EQ(GiveBack(access, defaults, 0, 0, c.taken), c.changed);
        EXPECT_EQ(access, c.accessAfter);
        EXPECT_EQ(defaults, c.defaultsAfter);
    }
}

}  // namespace
}  // namespace writeright
