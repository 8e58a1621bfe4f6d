/*
 * Runs work on a detached thread while the window's thread spins a nested QEventLoop, and
 * BusyScope keeps user input out of every window but the one named. The first BusyScope installs a
 * single application-wide InputBlocker, each scope pushes its window onto the blocker's stack, and
 * the last scope to end removes and deletes it. The worker reports its end through a queued call
 * on the application object, which marks Shared finished and quits the loop. Wait then rethrows
 * what the work threw, or returns false when the limit ran out first.
 */
#include "console/background_work.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

namespace console {

namespace {

bool IsInput(const QEvent& event) {
    switch (event.type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TabletPress:
        case QEvent::DragEnter:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

// Swallows the input of every window but the open ones, and the window manager's close.
class InputBlocker : public QObject {
  public:
    std::vector<QPointer<QWidget>> open;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only a close coming from the window system is filtered; a close the program sends itself
        // goes through.
        const bool closing = event->type() == QEvent::Close && event->spontaneous();
        if (!closing && !IsInput(*event)) return false;
        // Returning true drops the event, so input reaches only the innermost open window and its
        // children.
        return !IsOpen(watched);
    }

  private:
    // Only the innermost wait's window is open.
    bool IsOpen(QObject* watched) const {
        // A destroyed window or a null `open` leaves no open window, and then all input is
        // blocked.
        const QWidget* w = open.empty() ? nullptr : open.back().data();
        if (!w) return false;
        // The window handle is compared too, so events aimed at the QWindow rather than the widget
        // also pass.
        if (watched == w || watched == w->windowHandle()) return true;
        auto* widget = qobject_cast<QWidget*>(watched);
        return widget && w->isAncestorOf(widget);
    }
};

// Shared by all nested scopes; depth counts them, and the blocker exists only while depth is above
// zero.
InputBlocker* blocker = nullptr;
int depth = 0;

struct Shared {
    std::exception_ptr error;    // written by the worker before it reports the end
    bool finished = false;       // the window's thread only
    QEventLoop* loop = nullptr;  // the window's thread only
};

bool Wait(std::function<void()> work, std::optional<std::chrono::milliseconds> limit,
          QWidget* open) {
    // Held by shared_ptr because the detached worker and its queued call may outlive Wait when the
    // limit expires; they then write into Shared with loop already null, so nothing is quit.
    auto shared = std::make_shared<Shared>();
    BusyScope busy(open);
    std::thread([work = std::move(work), shared] {
        try {
            work();
        } catch (...) {
            shared->error = std::current_exception();
        }
        // Queued onto the application object, so finished and loop are only touched on its thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [shared] {
                shared->finished = true;
                if (shared->loop) shared->loop->quit();
            },
            Qt::QueuedConnection);
    }).detach();
    QEventLoop loop;
    QTimer timer;
    if (limit) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(*limit);
    }
    // Set just before exec: a worker that ends early still has its queued call wait for this loop
    // to run, so the quit is not lost.
    shared->loop = &loop;
    loop.exec();
    shared->loop = nullptr;
    // A timeout leaves finished false while the work keeps running on its thread.
    if (!shared->finished) return false;
    if (shared->error) std::rethrow_exception(shared->error);
    return true;
}

}  // namespace

// Pointers exist only where there are windows (not in a program without them, as in tests).
bool HasPointer() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()); }

BusyScope::BusyScope(QWidget* open) {
    if (!blocker) {
        blocker = new InputBlocker;
        QCoreApplication::instance()->installEventFilter(blocker);
    }
    ++depth;
    blocker->open.emplace_back(open);
    blocker_ = blocker;
    // BusyCursor when a window stays open, WaitCursor when none does; each scope's override is
    // undone in its destructor.
    if (HasPointer()) QGuiApplication::setOverrideCursor(open ? Qt::BusyCursor : Qt::WaitCursor);
}

BusyScope::~BusyScope() {
    if (HasPointer()) QGuiApplication::restoreOverrideCursor();
    auto* b = static_cast<InputBlocker*>(blocker_);
    b->open.pop_back();
    // pop_back removes the newest window, so scopes must end in reverse order of creation.
    if (--depth == 0) {
        QCoreApplication::instance()->removeEventFilter(b);
        delete b;
        blocker = nullptr;
    }
}

HourglassCursor::HourglassCursor() {
    if (HasPointer()) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}
HourglassCursor::~HourglassCursor() {
    if (HasPointer()) QGuiApplication::restoreOverrideCursor();
}

void WaitFor(std::function<void()> work, QWidget* open) {
    Wait(std::move(work), std::nullopt, open);
}

bool WaitFor(std::function<void()> work, std::chrono::milliseconds limit, QWidget* open) {
    return Wait(std::move(work), limit, open);
}

}  // namespace console
