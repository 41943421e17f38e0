#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>

#include "base/unique_fd.h"
#include "tools/led-emulator/frame_decoder.h"

namespace monitor::emulator {

/// The controller's end of the line: a new pseudo-terminal whose slave Monitor opens as its
/// serial port. Everything that arrives goes through a FrameDecoder.
class PtyReader final : public QObject {
    Q_OBJECT
public:
    explicit PtyReader(QObject* parent = nullptr);
    ~PtyReader() override;

    /// Creates the pseudo-terminal in raw mode and starts watching it.
    /// On failure errorString() reads like "cannot create a pseudo-terminal: No such device".
    bool open();
    QString slavePath() const { return m_slavePath; }
    QString errorString() const { return m_error; }
    const FrameDecoder& decoder() const { return m_decoder; }
    /// A client has been seen: it sent bytes, or its open end showed on the line.
    bool hasPeer() const { return m_peerSeen; }
    /// A client holds the line open now, whether or not it has sent anything.
    bool isPeerOpen() const { return m_peerSeen && !m_finished; }
    /// The client has closed its end, or reading failed; nothing more is read.
    bool isFinished() const { return m_finished; }
    /// How long the line must be quiet before a frame that waits for confirmation is taken.
    void setSettleDelay(std::chrono::milliseconds delay) { m_settleTimer.setInterval(delay); }
    /// Stops reading and decodes what is left as the end of the stream.
    void finish();

signals:
    /// Each frame as it is decoded, in stream order.
    void frameReceived(const monitor::emulator::DecodedFrame& frame);
    /// One or more frames were decoded, or the malformed count changed.
    void framesDecoded();
    /// The first sign of a client: it opened the line (it may not have sent anything yet).
    void peerConnected();
    /// The client closed its end after connecting; every byte it sent has been decoded.
    void peerClosed();
    /// Reading the line failed for another reason than the client going away.
    void failed(const QString& message);

private:
    enum class LineState { Open, HungUp, Failed };

    /// Reads what is waiting into the decoder.
    LineState drain();
    void readLine();
    void watchLine();
    void hangUp();
    void markPeer();
    void settle();
    void closeMaster();
    void publish(const std::vector<DecodedFrame>& frames);

    UniqueFd m_master;
    QString m_slavePath;
    QString m_error;
    FrameDecoder m_decoder;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_pollTimer;    // stands in for the notifier while a hang-up would make it spin
    QTimer m_settleTimer;  // a pause on the line lets a waiting frame through
    bool m_hupBeforePeer = false;
    bool m_peerSeen = false;
    bool m_finished = false;
};

}  // namespace monitor::emulator
