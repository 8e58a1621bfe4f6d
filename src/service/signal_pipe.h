// Delivers process signals to the Qt event loop: the handler only writes the signal number to a
// pipe, and a socket notifier on the loop's thread reads it and calls the callback there.
#pragma once

#include <QSocketNotifier>
#include <functional>
#include <initializer_list>
#include <memory>

namespace service {

class SignalPipe {
  public:
    using Handler = std::function<void(int signo)>;

    // Installs handlers for `signalNumbers`; one SignalPipe per process.
    SignalPipe(std::initializer_list<int> signalNumbers, Handler handler);
    ~SignalPipe();

  private:
    void Drain();

    Handler handler_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace service
