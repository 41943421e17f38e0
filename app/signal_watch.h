#pragma once

#include <QObject>
#include <memory>

namespace monitor {

/// Turns the ways of asking the program to end from outside into a Qt signal on the event
/// loop: SIGTERM, SIGINT and SIGHUP on Linux, through the signal pipe, and they stay caught
/// until the process ends, so later ones change nothing while it ends; on Windows Ctrl+C and
/// the closing of a console it runs in, and the end of the session. Each platform's watch is
/// a file of its own.
class SignalWatch final : public QObject {
    Q_OBJECT
public:
    explicit SignalWatch(QObject* parent = nullptr);
    ~SignalWatch() override;
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    /// False when the watch could not be set up; the process then ends as it would without.
    bool ok() const;

signals:
    /// The signal's number on Linux; on Windows the console event or WM_ENDSESSION.
    void received(int signalNumber);

private:
    struct Watch;
    std::unique_ptr<Watch> m_watch;
};

}  // namespace monitor
