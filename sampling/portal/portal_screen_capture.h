#pragma once

#include <QObject>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "sampling/portal/pipewire_stream.h"
#include "sampling/portal/portal_session.h"
#include "sampling/portal/restore_token.h"
#include "sampling/reading_demand.h"
#include "sampling/screen_capture.h"

namespace monitor {

/// The screen of a Wayland desktop (or any desktop with the ScreenCast portal), through the
/// desktop portal and a PipeWire stream. The handshake runs on the event loop: reads fail,
/// so AUTO sees black, until the first frame has come. The portal cannot draw on the
/// screen, so marks are missing on this source.
///
/// The handle is the portal session with its stream; the frame a scan reads is taken afresh
/// at every scan. A renewal keeps the session (a new one would cost a round trip and, on some
/// desktops, a dialog). Once the stream has ended, the next renewal starts a new session with
/// the restore token, so no dialog shows; without a token, or after the user refused, it
/// waits for the next start. While nothing reads (setReading), the stream rests.
class PortalScreenCapture final : public QObject, public ScreenCapture, public ReadingDemand {
    Q_OBJECT
public:
    struct Options {
        int maxFramerate = 40;
        std::string tokenPath;  // empty: RestoreToken::defaultPath()
    };

    explicit PortalScreenCapture(Options options);
    ~PortalScreenCapture() override;

    /// Starts the handshake; its failures are reported as they come, each once.
    void acquire() override;
    void renew() override;
    void release() override;
    /// A tick whose grids are those of the tick before and for which no frame has come
    /// since is unchanged: its scans read the frame that tick read.
    void beginTick(const std::array<ScanGrid, 3>& grids) override;
    bool tickUnchanged() const override { return m_tickUnchanged; }
    void beginScan(const ScanGrid& grid) override;
    PixelColour readPixel(int32_t x, int32_t y) override;
    /// The portal gives no way to draw: the mark is missing.
    void paintBlack(int32_t x, int32_t y) override;
    /// Outside AUTO the stream is made inactive, in the same session: the compositor draws and
    /// sends nothing for it. Back in AUTO, reads fail (AUTO shows black) until a frame drawn
    /// after that has come.
    void setReading(bool reading) override { m_stream.setActive(reading); }

    /// A stream is up and a frame has come.
    bool hasFrame() const { return m_stream.frame().valid(); }
    /// Called from the event loop with the shared monitor's size, each time a stream agrees
    /// on a format for its frames.
    void setStreamSizeHandler(PipeWireStream::FormatHandler handler) {
        m_stream.setFormatHandler(std::move(handler));
    }
    const PipeWireStream& stream() const { return m_stream; }
    /// Sessions started since construction (the first one and each restart).
    int sessionsStarted() const { return m_sessionsStarted; }

private:
    void startSession();
    void onStarted(PortalSession::Stream stream);
    void onFailed(const PortalSession::Failure& failure);
    void onEnded(const std::string& reason);
    /// Reports a failure that leaves no stream to read, shown until a stream is up again.
    void cannotRead(const std::string& cause);

    Options m_options;
    RestoreToken m_token;
    PortalSession m_session;
    PipeWireStream m_stream;
    bool m_wanted = false;        // between acquire() and release()
    bool m_retryAtRenew = false;  // the stream ended: a new session at the next renewal
    int m_sessionsStarted = 0;
    /// Which frame is the latest: the stream it came on and its number there.
    struct FrameKey {
        uint64_t stream = 0;
        uint64_t frame = 0;
        bool operator==(const FrameKey&) const = default;
    };
    uint64_t m_streamsOpened = 0;
    std::optional<FrameKey> m_tickFrame;  // at the last tick's start, if a frame was there
    std::array<ScanGrid, 3> m_tickGrids{};
    bool m_tickUnchanged = false;
};

}  // namespace monitor
