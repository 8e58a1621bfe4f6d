// The library's error model: one exception class carrying a Win32-style error code, the
// thread's "last error" that name and SID translations leave behind instead of raising, and the
// mapping of errno values onto the Win32 codes callers test for.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// Win32 error codes this library produces or callers test for.
namespace win32 {
constexpr std::int32_t ERROR_SUCCESS = 0;
constexpr std::int32_t ERROR_INVALID_FUNCTION = 1;
constexpr std::int32_t ERROR_FILE_NOT_FOUND = 2;
constexpr std::int32_t ERROR_PATH_NOT_FOUND = 3;
constexpr std::int32_t ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr std::int32_t ERROR_ACCESS_DENIED = 5;
constexpr std::int32_t ERROR_INVALID_HANDLE = 6;
constexpr std::int32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr std::int32_t ERROR_INVALID_DATA = 13;
constexpr std::int32_t ERROR_WRITE_PROTECT = 19;
constexpr std::int32_t ERROR_NOT_READY = 21;
constexpr std::int32_t ERROR_GEN_FAILURE = 31;
constexpr std::int32_t ERROR_SHARING_VIOLATION = 32;
constexpr std::int32_t ERROR_NOT_SAME_DEVICE = 17;
constexpr std::int32_t ERROR_HANDLE_EOF = 38;
constexpr std::int32_t ERROR_NOT_SUPPORTED = 50;
constexpr std::int32_t ERROR_BAD_NETPATH = 53;
constexpr std::int32_t ERROR_FILE_EXISTS = 80;
constexpr std::int32_t ERROR_INVALID_PARAMETER = 87;
constexpr std::int32_t ERROR_BROKEN_PIPE = 109;
constexpr std::int32_t ERROR_DISK_FULL = 112;
constexpr std::int32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr std::int32_t ERROR_DIR_NOT_EMPTY = 145;
constexpr std::int32_t ERROR_BUSY = 170;
constexpr std::int32_t ERROR_ALREADY_EXISTS = 183;
constexpr std::int32_t ERROR_FILENAME_EXCED_RANGE = 206;
constexpr std::int32_t ERROR_MORE_DATA = 234;
constexpr std::int32_t ERROR_NO_MORE_ITEMS = 259;
constexpr std::int32_t ERROR_DIRECTORY = 267;
constexpr std::int32_t ERROR_OPERATION_ABORTED = 995;
constexpr std::int32_t ERROR_IO_DEVICE = 1117;
constexpr std::int32_t ERROR_PRIVILEGE_NOT_HELD = 1314;
constexpr std::int32_t ERROR_INVALID_OWNER = 1307;
constexpr std::int32_t ERROR_NONE_MAPPED = 1332;
constexpr std::int32_t ERROR_INVALID_SID = 1337;
constexpr std::int32_t ERROR_INVALID_ACL = 1336;
constexpr std::int32_t ERROR_INVALID_SECURITY_DESCR = 1338;
constexpr std::int32_t ERROR_TIMEOUT = 1460;
constexpr std::int32_t ERROR_TRUSTED_RELATIONSHIP_FAILURE = 1789;
constexpr std::int32_t ERROR_CANT_RESOLVE_FILENAME = 1921;
// Network management (LAN Manager) codes.
constexpr std::int32_t NERR_GroupNotFound = 2220;
constexpr std::int32_t NERR_UserNotFound = 2221;
// Bit 29 marks codes an application defines itself; an errno without a Win32 counterpart is
// carried as this bit plus the errno, so its text can still be told.
constexpr std::int32_t ERRNO_CODE_FLAG = 0x20000000;
}  // namespace win32

// A failed operating-system call. ErrorCode is a Win32 code, a LAN Manager code (2100-2999),
// or 0 when a facility is missing altogether.
class ENTException : public std::runtime_error {
  public:
    ENTException(const std::string& message, std::int32_t errorCode)
        : std::runtime_error(message), ErrorCode(errorCode) {}
    std::int32_t ErrorCode;
};

// The calling thread's last error (GetLastError / SetLastError of the original platform).
std::int32_t GetLastNTError();
void SetLastNTError(std::int32_t code);

// Win32 code for an errno value; 0 stays 0. Values without a counterpart become
// ERRNO_CODE_FLAG | errno.
std::int32_t Win32ErrorFromErrno(int err);
// Sets the thread's last error from errno (or the given errno value).
void SetLastNTErrorFromErrno(int err);

// Raises ENTException(message, code); never returns.
[[noreturn]] void RaiseNTError(const std::string& message, std::int32_t code);
// Decimal code, ": " and the system's text for it (ending in CR LF); code, colon and space alone
// when there is no text.
std::string SysErrorText(std::int32_t code);
// Raises ENTException(SysErrorText(code), code) for the thread's last error; nothing when it is 0.
void RaiseLastNTError();
// Raises for an errno value (mapped to Win32) unless it is 0.
void RaiseErrno(int err);
// Message for a LAN Manager or Win32 code.
std::string NetErrorText(std::int32_t code);
// Raises ENTException(NetErrorText(code), code) unless the code is 0.
void RaiseNetError(std::int32_t code);

// Stored text of a LAN Manager code of the table (2102-2690); nullptr when the table lacks it.
const char* LanManErrorText(std::int32_t code);
// Number of codes in the LAN Manager table.
std::size_t LanManErrorCount();
