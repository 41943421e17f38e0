#pragma once

#include <QTimer>
#include <QWidget>

#include "tools/led-emulator/pty_reader.h"

class QPushButton;

namespace monitor::emulator {

/// The monitor program a "Start Monitor" button runs: the one next to this program, else the
/// first on PATH; empty when there is none.
QString findMonitorProgram();

/// The three strips around a drawn monitor, each in the last colour received, with the
/// frames per second of each zone and the malformed count. While nobody holds the line, a
/// button starts Monitor on it.
class EmulatorWindow final : public QWidget {
    Q_OBJECT
public:
    /// Quiet leaves out how to connect Monitor by hand, and the button, for a script that
    /// connects it.
    explicit EmulatorWindow(const PtyReader& reader, bool quiet = false, QWidget* parent = nullptr);

    /// The state of the line as shown below the strips: waiting, connected or disconnected.
    QString stateText() const;
    /// What became of the last press of the button; empty before it.
    QString noteText() const { return m_note; }
    /// The program the button runs (findMonitorProgram() unless set); empty: none found.
    void setMonitorProgram(const QString& path) { m_monitorProgram = path; }
    /// The process id of the Monitor the button started, 0 before.
    qint64 startedPid() const { return m_monitorPid; }

signals:
    /// The user closed the window.
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void startMonitor();
    void updateButton();
    void placeButton();

    const PtyReader& m_reader;
    bool m_quiet;
    QString m_monitorProgram;
    QString m_note;
    bool m_started = false;
    qint64 m_monitorPid = 0;
    QPushButton* m_startButton = nullptr;
    QTimer m_rateTimer;  // the rates fall back to 0 when the frames stop
};

}  // namespace monitor::emulator
