#pragma once

#include <QObject>

#include "base/signal_pipe.h"

class QSocketNotifier;

namespace monitor {

/// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the event loop, through the signal
/// pipe; everything but the pipe's byte happens in received().
class SignalWatch final : public QObject {
    Q_OBJECT
public:
    explicit SignalWatch(QObject* parent = nullptr);
    ~SignalWatch() override;
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    /// False when the pipe could not be made; the signals then keep their default action.
    bool ok() const { return m_notifier != nullptr; }

signals:
    void received(int signalNumber);

private:
    void readPending();

    SignalPipe m_pipe;
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace monitor
