#include "service/signal_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace service {

namespace {

int g_pipe[2] = {-1, -1};
std::vector<int> g_signals;

void OnSignal(int signo) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    (void)!::write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

SignalPipe::SignalPipe(std::initializer_list<int> signalNumbers, Handler handler)
    : handler_(std::move(handler)) {
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Drain(); });
    // One handler at a time: a nested one would write its number first, and two signals sent
    // one after the other (pause, continue) would reach the loop the other way round.
    sigset_t all;
    sigemptyset(&all);
    for (int signo : signalNumbers) sigaddset(&all, signo);
    for (int signo : signalNumbers) {
        struct sigaction sa {};
        sa.sa_handler = &OnSignal;
        sa.sa_mask = all;
        sa.sa_flags = SA_RESTART;
        ::sigaction(signo, &sa, nullptr);
        g_signals.push_back(signo);
    }
}

SignalPipe::~SignalPipe() {
    for (int signo : g_signals) ::signal(signo, SIG_DFL);
    g_signals.clear();
    notifier_.reset();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void SignalPipe::Drain() {
    unsigned char buf[64];
    for (;;) {
        const ssize_t n = ::read(g_pipe[0], buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) handler_(buf[i]);
    }
}

}  // namespace service
