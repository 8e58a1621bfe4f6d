// Measuring the folders and files of user entries, off the window's thread.
//
//   std::vector<SizeRequest> requests = ...;
//   MeasureRunner run = ThreadedMeasuring(window);  // a progress dialog with a cancel button
//   if (auto sizes = run(requests)) ... one size per request, in the entry's unit
//   else ... cancelled: nothing may change
//
// Paths and names are CP932. A path that does not exist measures 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QWidget;
class TFilesScan;

namespace console {

struct SizeRequest {
    std::string path;
    bool owner = false;  // only what the account (or the group's members) owns
    int unit = 1;        // 0 GByte, 1 MByte, 2 KByte, else bytes
    std::string user;    // account, perhaps with a domain and a backslash
};

// One measurement at a time, stoppable from another thread.
class SizeMeasurer {
  public:
    // The size in the request's unit; nullopt once Cancel was called. Raises std::runtime_error
    // when a folder could not be read to its end for a reason other than access (I/O error, no
    // descriptors).
    std::optional<std::int64_t> Measure(const SizeRequest& request);
    void Cancel();
    bool Cancelled() const { return cancelled_; }

  private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    TFilesScan* scanning_ = nullptr;
};

// Measures every request; nullopt when cancelled.
using MeasureRunner =
    std::function<std::optional<std::vector<std::int64_t>>(const std::vector<SizeRequest>&)>;

// How one request is measured (tests slow it down); the default is SizeMeasurer::Measure.
using MeasureOne =
    std::function<std::optional<std::int64_t>(const SizeRequest&, SizeMeasurer& measurer)>;

// Runs on a worker thread while the caller's event loop goes on; a window-modal progress dialog
// (DlgMeasure) shows after a moment and its cancel button stops the measurement. An exception
// of the worker reaches the caller.
MeasureRunner ThreadedMeasuring(QWidget* parent, MeasureOne one = {});

// On the calling thread, without a dialog (for tools and tests).
std::optional<std::vector<std::int64_t>> MeasureHere(const std::vector<SizeRequest>& requests);

}  // namespace console
