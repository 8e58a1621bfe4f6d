// Work the console waits for (measuring folders, the local service's start and stop, the runs of
// the service program, reading a log, the mail-server test) runs on a thread of its own while the
// window's event loop goes on, so that every window keeps drawing. Meanwhile the pointer is the
// hourglass and no window takes input, except the one given as `open` (a progress dialog whose
// cancel button must stay usable).
//
//   WaitOutcome outcome;
//   WaitFor([&] { outcome = service.Stop(); });     // returns once the work has ended
//   if (!WaitFor(work, std::chrono::seconds(120))) ... // the limit passed; the work goes on
//                                                      // unobserved and must own what it uses
//
// An exception of the work reaches the caller. Nothing of the work may touch a widget.
#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <optional>

class QWidget;

namespace console {

// The hourglass and no input for as long as it lives (nests). `open` and its children still
// take input; the pointer is then the arrow with the hourglass.
class BusyScope {
  public:
    explicit BusyScope(QWidget* open = nullptr);
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

  private:
    QObject* blocker_;
};

// The hourglass alone, for work done on the window's thread that is over in a moment.
class HourglassCursor {
  public:
    HourglassCursor();
    ~HourglassCursor();
    HourglassCursor(const HourglassCursor&) = delete;
    HourglassCursor& operator=(const HourglassCursor&) = delete;
};

// Runs `work` on a thread of its own and waits for it inside a BusyScope.
void WaitFor(std::function<void()> work, QWidget* open = nullptr);
// The same, for at most `limit`: false when the limit passed first.
bool WaitFor(std::function<void()> work, std::chrono::milliseconds limit, QWidget* open = nullptr);

}  // namespace console
