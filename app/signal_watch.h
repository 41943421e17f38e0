#pragma once

#include <QObject>
#include <initializer_list>

class QSocketNotifier;

namespace monitor {

/// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the event loop. The handler only
/// writes the signal's number to a pipe; everything else happens in received().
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

    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace monitor
