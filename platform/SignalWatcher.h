#pragma once

#include <QList>
#include <QObject>

class QSocketNotifier;

namespace zel {

// Turns process signals (SIGTERM, SIGHUP, SIGINT) into a Qt signal on the thread that made the watcher.
// The handler only writes the signal number into a pipe (async-signal-safe); everything else runs from
// the event loop. One watcher at a time; the default actions come back when it goes.
class SignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit SignalWatcher(const QList<int>& signalNumbers, QObject* parent = nullptr);
    ~SignalWatcher() override;
    bool active() const { return notifier_ != nullptr; }
    // Gives the watched signals back their default action: a second signal while the first is being
    // handled ends the process at once.
    void restoreDefaults();

signals:
    void received(int signalNumber);

private:
    void drain();
    QList<int> numbers_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace zel
