/*
 * A signal handler writes each signal number as one byte into a process-wide pipe, and a socket
 * notifier on the read end runs drain from the event loop. A watcher made while that pipe exists
 * stays inactive and installs nothing; so does one whose pipe cannot be made.
 */
#include "platform/SignalWatcher.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace zel {

namespace {

int gPipe[2] = {-1, -1};

extern "C" void onSignal(int number) {
    // The write may change errno, and the interrupted code may be about to read it.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds enough to wake the loop; the byte may go.
    [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

SignalWatcher::SignalWatcher(const QList<int>& signalNumbers, QObject* parent)
    : QObject(parent), numbers_(signalNumbers) {
    if (gPipe[0] >= 0 || ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = &onSignal;
    sigemptyset(&sa.sa_mask);
    // Calls that the signal interrupts are resumed instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    for (int number : numbers_)
        ::sigaction(number, &sa, nullptr);
    notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalWatcher::drain);
}

SignalWatcher::~SignalWatcher() {
    // An inactive watcher installed no handlers and must not close the pipe that the active one
    // uses.
    if (!notifier_) return;
    restoreDefaults();
    delete notifier_;
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    // Marking the pipe closed lets a later watcher create it again.
    gPipe[0] = gPipe[1] = -1;
}

void SignalWatcher::restoreDefaults() {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int number : numbers_)
        ::sigaction(number, &sa, nullptr);
}

void SignalWatcher::drain() {
    unsigned char bytes[64];
    QList<int> seen;
    for (;;) {
        const ssize_t n = ::read(gPipe[0], bytes, sizeof bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Repeats are merged in the order first seen: bytes for SIGTERM, SIGTERM, SIGHUP give one
        // received(SIGTERM), then one received(SIGHUP).
        for (ssize_t i = 0; i < n; ++i)
            if (!seen.contains(bytes[i])) seen << bytes[i];
    }
    for (int number : seen)
        emit received(number);
}

} // namespace zel
