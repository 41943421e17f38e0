#pragma once

#include <QTimer>
#include <QWidget>

#include "tools/led-emulator/pty_reader.h"

namespace monitor::emulator {

/// The three strips around a drawn monitor, each in the last colour received, with the
/// frames per second of each zone and the malformed count.
class EmulatorWindow final : public QWidget {
    Q_OBJECT
public:
    /// Quiet leaves out how to connect Monitor by hand, for a script that connects it.
    explicit EmulatorWindow(const PtyReader& reader, bool quiet = false, QWidget* parent = nullptr);

    /// The state of the line as shown below the strips: waiting, connected or disconnected.
    QString stateText() const;

signals:
    /// The user closed the window.
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    const PtyReader& m_reader;
    bool m_quiet;
    QTimer m_rateTimer;  // the rates fall back to 0 when the frames stop
};

}  // namespace monitor::emulator
