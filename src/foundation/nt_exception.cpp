/*
 * Keeps a per-thread last-error code and turns errno values and Win32-style codes into
 * ENTException objects with readable messages. Errno values go through Win32ErrorFromErrno, either
 * into the thread's last error or straight into an exception through RaiseErrno. SysErrorText
 * builds the message from kSysTexts, or from strerror for flagged errno codes, and NetErrorText
 * puts the LAN Manager table in front of it for codes in that table's range. Every Raise function
 * returns quietly for code 0 and otherwise throws through RaiseNTError.
 */
#include "foundation/nt_exception.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// thread_local gives each thread its own slot, so a code set on one thread is never seen by
// GetLastNTError on another; it starts at 0 (success).
thread_local std::int32_t lastError = 0;

struct SysText {
    std::int32_t code;
    const char* text;
};

// The texts the library's codes carry, in the wording of the Win32 message table.
constexpr SysText kSysTexts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {13, "The data is invalid."},
    {17, "The system cannot move the file to a different disk drive."},
    {19, "The media is write protected."},
    {21, "The device is not ready."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {38, "Reached the end of the file."},
    {50, "The request is not supported."},
    {53, "The network path was not found."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {112, "There is not enough space on the disk."},
    {122, "The data area passed to a system call is too small."},
    {145, "The directory is not empty."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {206, "The filename or extension is too long."},
    {234, "More data is available."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {995,
     "The I/O operation has been aborted because of either a thread exit or an application "
     "request."},
    {1117, "The request could not be performed because of an I/O device error."},
    {1307, "This security ID may not be assigned as the owner of this object."},
    {1314, "A required privilege is not held by the client."},
    {1332, "No mapping between account names and security IDs was done."},
    {1336, "The access control list (ACL) structure is invalid."},
    {1337, "The security ID structure is invalid."},
    {1338, "The security descriptor structure is invalid."},
    {1460, "This operation returned because the timeout period expired."},
    {1789, "The trust relationship between this workstation and the primary domain failed."},
    {1921, "The name of the file cannot be resolved by the system."},
};

}  // namespace

std::int32_t GetLastNTError() { return lastError; }
void SetLastNTError(std::int32_t code) { lastError = code; }

std::int32_t Win32ErrorFromErrno(int err) {
    using namespace win32;
    // Several errno values collapse onto one Win32 code (EPERM and EACCES both give
    // ERROR_ACCESS_DENIED), so the original errno cannot be recovered from a mapped code.
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        case EPERM:
        case EACCES:
            return ERROR_ACCESS_DENIED;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case EROFS:
            return ERROR_WRITE_PROTECT;
        case EBUSY:
        case ETXTBSY:
            return ERROR_BUSY;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case EISDIR:
            return ERROR_DIRECTORY;
        case EXDEV:
            return ERROR_NOT_SAME_DEVICE;
        case ELOOP:
            return ERROR_CANT_RESOLVE_FILENAME;
        case ERANGE:
            return ERROR_INSUFFICIENT_BUFFER;
        // The guard keeps both labels only where the two errno values differ; where they are
        // equal, a second case label with the same value would not compile.
        case ENOSYS:
#if EOPNOTSUPP != ENOTSUP
        case EOPNOTSUPP:
#endif
        case ENOTSUP:
            return ERROR_NOT_SUPPORTED;
        case EIO:
            return ERROR_IO_DEVICE;
        case EPIPE:
            return ERROR_BROKEN_PIPE;
        case ETIMEDOUT:
            return ERROR_TIMEOUT;
        case ECANCELED:
            return ERROR_OPERATION_ABORTED;
        case ENXIO:
        case ENODEV:
            return ERROR_NOT_READY;
        // An unmapped errno keeps its value in the low bits with bit 29 set: errno 42 becomes
        // 0x2000002A, which SysErrorText recognises and hands back to strerror.
        default:
            return ERRNO_CODE_FLAG | err;
    }
}

void SetLastNTErrorFromErrno(int err) { SetLastNTError(Win32ErrorFromErrno(err)); }

void RaiseNTError(const std::string& message, std::int32_t code) {
    throw ENTException(message, code);
}

std::string SysErrorText(std::int32_t code) {
    std::string result = std::to_string(code) + ": ";
    // Only codes whose bits above the low 16 are exactly ERRNO_CODE_FLAG take this path;
    // 0x2000002A yields "536870954: " followed by strerror(42) and CR LF.
    if ((code & ~0xFFFF) == win32::ERRNO_CODE_FLAG) {
        result += std::strerror(code & 0xFFFF);
        result += "\r\n";
        return result;
    }
    // Linear search by exact code; a code missing from the table, such as 1306, leaves just "1306:
    // " with no CR LF.
    for (const auto& t : kSysTexts) {
        if (t.code == code) {
            result += t.text;
            result += "\r\n";
            break;
        }
    }
    return result;
}

void RaiseLastNTError() {
    std::int32_t code = GetLastNTError();
    // A zero last error means no failure was recorded, so nothing is thrown; the stored code is
    // not cleared in either case.
    if (code == 0) return;
    RaiseNTError(SysErrorText(code), code);
}

void RaiseErrno(int err) {
    // Mapping first means errno 0 becomes ERROR_SUCCESS and returns without raising, while every
    // other errno raises with its Win32 or flagged code.
    std::int32_t code = Win32ErrorFromErrno(err);
    if (code == 0) return;
    RaiseNTError(SysErrorText(code), code);
}

std::string NetErrorText(std::int32_t code) {
    // Only codes in the LAN Manager range consult that table; a null text falls through to
    // SysErrorText, and an empty stored text is reported as "Unknown error". This path adds no CR
    // LF.
    if (code >= 2102 && code <= 2690) {
        if (const char* text = LanManErrorText(code)) {
            return std::to_string(code) + ": " + (*text ? text : "Unknown error");
        }
    }
    return SysErrorText(code);
}

void RaiseNetError(std::int32_t code) {
    if (code == 0) return;
    RaiseNTError(NetErrorText(code), code);
}
