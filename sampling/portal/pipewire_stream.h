#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/unique_fd.h"
#include "sampling/portal/pixel_masks.h"
#include "sampling/screen_capture.h"

struct pw_buffer;

namespace monitor {

/// A video stream consumed from PipeWire on the window's thread: the PipeWire loop's
/// descriptor sits on a QSocketNotifier and is run without waiting, so no thread of our own
/// is needed. The latest complete frame is held (its buffer stays ours until a newer one
/// comes), since a compositor sends frames only when the screen changes.
class PipeWireStream final : public QObject {
    Q_OBJECT
public:
    /// The frame held now; valid until the next call into the stream or the event loop.
    struct Frame {
        const uint8_t* data = nullptr;
        int32_t width = 0;
        int32_t height = 0;
        int32_t stride = 0;
        PixelMasks masks;
        bool valid() const { return data != nullptr; }
        PixelColour at(int32_t x, int32_t y) const {
            if (data == nullptr || x < 0 || y < 0 || x >= width || y >= height) return kReadFailed;
            return masks.convert(data + static_cast<size_t>(y) * static_cast<size_t>(stride) +
                                 static_cast<size_t>(x) * 4);
        }
    };
    /// The stream ended or could not start: reason names what happened.
    using EndedHandler = std::function<void(const std::string& reason)>;
    /// The size of the frames, each time a format is agreed for them.
    using FormatHandler = std::function<void(int32_t width, int32_t height)>;

    PipeWireStream();
    ~PipeWireStream() override;
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

    /// Connects to the PipeWire remote on fd and asks node for frames at no more than
    /// maxFramerate per second. False, with errorString(), when the connection cannot even be
    /// made; later trouble comes through ended, once.
    bool open(UniqueFd fd, uint32_t node, int maxFramerate, EndedHandler ended);
    /// Disconnects and lets the frame go.
    void close();
    /// Called from the event loop whenever the stream's format gives the frames' size, in
    /// this stream and the ones opened after it.
    void setFormatHandler(FormatHandler handler) { m_formatHandler = std::move(handler); }

    /// Inactive, the stream asks the compositor for no frames and lets the one held go; made
    /// active again, it connects anew to the same node in the same session and holds the
    /// first frame that comes after, the screen as it is then. A stream opened while
    /// inactive starts so.
    void setActive(bool active);
    bool active() const { return m_active; }

    bool isOpen() const;
    /// Frames have been negotiated and the stream runs.
    bool streaming() const;
    /// The latest complete frame.
    const Frame& frame() const { return m_frame; }
    /// Takes the latest frame for a scan: it stays readable, its buffer kept from the
    /// compositor, until the next pin() even when newer frames come meanwhile, so a scan
    /// sees one picture.
    void pin();
    const Frame& pinned() const { return m_pinnedFrame; }
    /// Frames taken since open().
    uint64_t framesReceived() const { return m_framesReceived; }
    const std::string& errorString() const { return m_error; }

    struct Impl;

private:
    /// A new stream on the connection, to the node and at the rate of open().
    bool connectStream();
    void iterate();
    void hold(pw_buffer* buffer);
    void dropFrame();
    /// Gives a buffer back to the stream unless a frame still refers to it.
    void giveBack(pw_buffer* buffer);
    void end(const std::string& reason);
    void tellFormat();

    /// What the negotiated format says of every frame.
    struct Format {
        int32_t width = 0;
        int32_t height = 0;
        PixelMasks masks;
    };

    std::unique_ptr<Impl> m_impl;
    std::unique_ptr<QSocketNotifier> m_notifier;
    Format m_format;
    Frame m_frame;
    pw_buffer* m_held = nullptr;
    Frame m_pinnedFrame;
    pw_buffer* m_pinned = nullptr;
    uint64_t m_framesReceived = 0;
    bool m_active = true;
    EndedHandler m_ended;
    FormatHandler m_formatHandler;
    std::string m_error;

    friend struct PipeWireCallbacks;
};

}  // namespace monitor
