/*
 * Tests the Windows-style error layer. Win32ErrorFromErrno maps errno values to numeric codes, and
 * SysErrorText and NetErrorText render a code as a code-colon-text string. A per-thread last-error
 * value can be set, read and raised, and the Raise helpers throw ENTException carrying the code.
 * The LanMan table behind NetErrorText is checked for its size and text layout.
 */
#include "foundation/nt_exception.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace {

TEST(ErrnoMapping, CommonErrnoValues) {
    struct Case {
        int err;
        std::int32_t code;
    };
    const Case cases[] = {
        {0, 0},           {EACCES, 5},         {EPERM, 5},    {ENOENT, 2},   {ENOTDIR, 3},
        {EINVAL, 87},     {ENOMEM, 8},         {EEXIST, 183}, {ENOSPC, 112}, {EROFS, 19},
        {ENOTEMPTY, 145}, {ENAMETOOLONG, 206}, {ENOTSUP, 50}, {EIO, 1117},   {EBADF, 6},
    };
    for (const auto& c : cases) EXPECT_EQ(Win32ErrorFromErrno(c.err), c.code) << c.err;
}

TEST(ErrnoMapping, UnmappedErrnoKeepsItsText) {
    // An errno with no mapping is kept, tagged with ERRNO_CODE_FLAG. Its text still starts with
    // the code and a colon and carries more than that prefix.
    std::int32_t code = Win32ErrorFromErrno(EPROTO);
    EXPECT_EQ(code, win32::ERRNO_CODE_FLAG | EPROTO);
    std::string text = SysErrorText(code);
    EXPECT_EQ(text.rfind(std::to_string(code) + ": ", 0), 0u);
    EXPECT_GT(text.size(), std::to_string(code).size() + 4);
}

// Known texts end in CR LF; an unknown code gives only the prefix.
TEST(SysErrorText, CodeColonTextWithLineBreak) {
    EXPECT_EQ(SysErrorText(5), "5: Access is denied.\r\n");
    EXPECT_EQ(SysErrorText(1332),
              "1332: No mapping between account names and security IDs was done.\r\n");
    // no text for the code: the code, a colon and a space
    EXPECT_EQ(SysErrorText(12345), "12345: ");
}

// A new thread starts with last error 0, and its own setting does not reach the calling thread.
TEST(LastError, IsPerThread) {
    SetLastNTError(1332);
    std::int32_t seen = -1;
    std::thread([&] {
        seen = GetLastNTError();
        SetLastNTError(5);
    }).join();
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(GetLastNTError(), 1332);
}

TEST(Raise, LastErrorRaisesOnlyWhenSet) {
    SetLastNTError(0);
    EXPECT_NO_THROW(RaiseLastNTError());
    SetLastNTError(2);
    try {
        RaiseLastNTError();
        FAIL() << "no exception";
    } catch (const ENTException& e) {
        EXPECT_EQ(e.ErrorCode, 2);
        EXPECT_STREQ(e.what(), "2: The system cannot find the file specified.\r\n");
    }
}

TEST(Raise, ErrnoRaisesMappedCode) {
    EXPECT_NO_THROW(RaiseErrno(0));
    try {
        RaiseErrno(EACCES);
        FAIL() << "no exception";
    } catch (const ENTException& e) {
        EXPECT_EQ(e.ErrorCode, 5);
    }
}

// Unlike the other helpers, RaiseNTError uses the given message as what() unchanged and throws
// even for code 0.
TEST(Raise, NTErrorCarriesMessageAndCode) {
    try {
        RaiseNTError("whole message", 0);
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        auto* nt = dynamic_cast<const ENTException*>(&e);
        ASSERT_NE(nt, nullptr);
        EXPECT_EQ(nt->ErrorCode, 0);
        EXPECT_STREQ(e.what(), "whole message");
    }
}

// A code with a table entry gets that text after the prefix, and a leading space in the text shows
// as two spaces. A code without an entry, inside or outside the table's span, falls back to the
// system text, which is empty for these codes. RaiseNetError throws with the same text, and 0
// raises nothing.
TEST(NetError, MessagesByRange) {
    struct Case {
        std::int32_t code;
        const char* message;
    };
    const Case cases[] = {
        {2221, "2221:  The user name could not be found."},
        {2220, "2220:  The group name could not be found."},
        {2137, "2137: Unknown error"},
        {2105, "2105:  A network resource shortage occurred ."},
        {2104,
         "2104:  An internal error occurred.  The network cannot access a shared memory segment."},
        {2377, "2377:  Log file %1 is full."},
        {2626, "2626: An internal service error has occured."},
        {2690, "2690: Dfs internal error"},
        {5, "5: Access is denied.\r\n"},
        {2108, "2108: "},  // in the range, not in the table: the system's (absent) text
        {2100, "2100: "},
        {2691, "2691: "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NetErrorText(c.code), c.message) << c.code;
        try {
            RaiseNetError(c.code);
            FAIL() << c.code;
        } catch (const ENTException& e) {
            EXPECT_EQ(e.ErrorCode, c.code);
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    EXPECT_NO_THROW(RaiseNetError(0));
}

}  // namespace

namespace {

// Empty entries count toward the 285 but skip the spacing checks. Gaps such as 2101 and 2108
// return nullptr rather than an empty text, and 2515 and 2516 share one text.
TEST(LanManTable, ShapeAndLeadingSpaces) {
    EXPECT_EQ(LanManErrorCount(), 285u);
    int listed = 0;
    for (std::int32_t code = 2100; code <= 2700; ++code) {
        const char* text = LanManErrorText(code);
        if (!text) continue;
        ++listed;
        if (*text == '\0') continue;
        // texts up to 2550 begin with one space, later ones with none
        EXPECT_EQ(text[0] == ' ', code <= 2550) << code;
        EXPECT_NE(text[code <= 2550 ? 1 : 0], ' ') << code;
    }
    EXPECT_EQ(listed, 285);
    EXPECT_EQ(LanManErrorText(2101), nullptr);
    EXPECT_EQ(LanManErrorText(2108), nullptr);
    EXPECT_STREQ(LanManErrorText(2515), LanManErrorText(2516));
    EXPECT_STREQ(LanManErrorText(2204), " @W The logon processor did not add the message alias.");
    EXPECT_STREQ(LanManErrorText(2640),
                 "(boot name, vendor id);is in use by some other boot block record.");
}

}  // namespace
