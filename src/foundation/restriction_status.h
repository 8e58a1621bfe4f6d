// The one result of every step of a write restriction: taking, giving back, recording. Each
// outcome has its own name, so that no caller takes "nothing was there" for "given back" or
// drops a failure; `why` says it in words (English, for a log entry's detail).
#pragma once

#include <string>
#include <utility>

namespace writeright {

class [[nodiscard]] Status {
  public:
    enum class Code {
        Done,         // the step did what it was asked, and that was checked
        NothingToDo,  // nothing was left to take or give back on the object
        Gone,         // the object no longer exists anywhere: nothing to give back
        NotFound,     // the object cannot be found again (moved, replaced, unreachable)
        NotRecorded,  // what would be taken could not be recorded first, so nothing was taken
        Failed,       // the system refused (errno in `error`)
    };

    static Status Done() { return Status(Code::Done, 0, {}); }
    static Status NothingToDo() { return Status(Code::NothingToDo, 0, {}); }
    static Status Gone(std::string why) { return Status(Code::Gone, 0, std::move(why)); }
    static Status NotFound(std::string why) { return Status(Code::NotFound, 0, std::move(why)); }
    static Status NotRecorded(std::string why) {
        return Status(Code::NotRecorded, 0, std::move(why));
    }
    static Status Failed(int error, std::string why) {
        return Status(Code::Failed, error, std::move(why));
    }

    Code code() const { return code_; }
    // The object is as the step wanted it: done, nothing to do, or gone for good.
    bool ok() const { return code_ == Code::Done || code_ == Code::NothingToDo || code_ == Code::Gone; }
    int error() const { return error_; }
    const std::string& why() const { return why_; }

  private:
    Status(Code code, int error, std::string why) : code_(code), error_(error), why_(std::move(why)) {}
    Code code_;
    int error_;
    std::string why_;
};

}  // namespace writeright
