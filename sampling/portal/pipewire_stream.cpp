#include "sampling/portal/pipewire_stream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <QTimer>
#include <optional>

namespace monitor {

namespace {

std::optional<ByteOrder> byteOrderOf(uint32_t format) {
    switch (format) {
        case SPA_VIDEO_FORMAT_BGRx:
        case SPA_VIDEO_FORMAT_BGRA:
            return ByteOrder::BGRx;
        case SPA_VIDEO_FORMAT_RGBx:
        case SPA_VIDEO_FORMAT_RGBA:
            return ByteOrder::RGBx;
        case SPA_VIDEO_FORMAT_xRGB:
        case SPA_VIDEO_FORMAT_ARGB:
            return ByteOrder::xRGB;
        case SPA_VIDEO_FORMAT_xBGR:
        case SPA_VIDEO_FORMAT_ABGR:
            return ByteOrder::xBGR;
        default:
            return std::nullopt;
    }
}

/// The formats we take, the usual one of compositors first: four bytes a pixel, in memory
/// we can map (no modifier is offered, so no GPU buffers come).
const spa_pod* formatParam(spa_pod_builder& b, int maxFramerate) {
    spa_rectangle sizeDefault{1920, 1080};
    spa_rectangle sizeMin{1, 1};
    spa_rectangle sizeMax{16384, 16384};
    spa_fraction zero{0, 1};
    spa_fraction most{static_cast<uint32_t>(maxFramerate), 1};
    spa_pod_frame frame{};
    spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&b, SPA_FORMAT_mediaType, "I", uint32_t{SPA_MEDIA_TYPE_video},
                        SPA_FORMAT_mediaSubtype, "I", uint32_t{SPA_MEDIA_SUBTYPE_raw},
                        SPA_FORMAT_VIDEO_format, "?eI", 9, uint32_t{SPA_VIDEO_FORMAT_BGRx},
                        uint32_t{SPA_VIDEO_FORMAT_BGRx}, uint32_t{SPA_VIDEO_FORMAT_RGBx},
                        uint32_t{SPA_VIDEO_FORMAT_BGRA}, uint32_t{SPA_VIDEO_FORMAT_RGBA},
                        uint32_t{SPA_VIDEO_FORMAT_xRGB}, uint32_t{SPA_VIDEO_FORMAT_xBGR},
                        uint32_t{SPA_VIDEO_FORMAT_ARGB}, uint32_t{SPA_VIDEO_FORMAT_ABGR},
                        SPA_FORMAT_VIDEO_size, "?rR", 3, &sizeDefault, &sizeMin, &sizeMax,
                        SPA_FORMAT_VIDEO_framerate, "F", &zero, SPA_FORMAT_VIDEO_maxFramerate,
                        "?rF", 3, &most, &zero, &most, 0);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &frame));
}

}  // namespace

struct PipeWireStream::Impl {
    pw_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook coreListener{};
    spa_hook streamListener{};
    pw_core_events coreEvents{};
    pw_stream_events streamEvents{};
    uint32_t node = 0;
    int maxFramerate = 0;
    bool streaming = false;
    bool ended = false;

    /// The stream goes, its buffers with it; the connection to PipeWire stays.
    void destroyStream() {
        if (stream == nullptr) return;
        spa_hook_remove(&streamListener);
        pw_stream_destroy(stream);
        stream = nullptr;
    }

    ~Impl() {
        destroyStream();
        if (core != nullptr) {
            spa_hook_remove(&coreListener);
            pw_core_disconnect(core);
        }
        if (context != nullptr) pw_context_destroy(context);
        if (loop != nullptr) {
            pw_loop_leave(loop);
            pw_loop_destroy(loop);
        }
    }
};

/// The C callbacks, with access to the stream's private parts.
struct PipeWireCallbacks {
    static void onCoreError(void* data, uint32_t id, int, int res, const char* message) {
        auto* self = static_cast<PipeWireStream*>(data);
        if (id != PW_ID_CORE) return;
        // The remote went away (the compositor ended) or refused us.
        self->end(res == -EPIPE ? std::string("the connection to PipeWire was lost")
                                : std::string("PipeWire: ") +
                                      (message != nullptr ? message : spa_strerror(res)));
    }

    static void onStateChanged(void* data, pw_stream_state, pw_stream_state state,
                               const char* error) {
        auto* self = static_cast<PipeWireStream*>(data);
        switch (state) {
            case PW_STREAM_STATE_ERROR:
                self->end(std::string("the screen stream failed: ") +
                          (error != nullptr ? error : "unknown error"));
                break;
            case PW_STREAM_STATE_UNCONNECTED:
                self->end("the screen stream ended");
                break;
            case PW_STREAM_STATE_STREAMING:
                self->m_impl->streaming = true;
                break;
            default:
                break;
        }
    }

    static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
        auto* self = static_cast<PipeWireStream*>(data);
        if (id != SPA_PARAM_Format || param == nullptr) return;
        uint32_t mediaType = 0;
        uint32_t mediaSubtype = 0;
        spa_video_info_raw info{};
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
            mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw ||
            spa_format_video_raw_parse(param, &info) < 0) {
            self->end("the screen stream offers no raw video");
            return;
        }
        const std::optional<ByteOrder> order = byteOrderOf(info.format);
        if (!order) {
            self->end("the screen stream's pixel format " + std::to_string(info.format) +
                      " is not one of BGRx, RGBx, xRGB, xBGR or their alpha forms");
            return;
        }
        self->dropFrame();
        self->m_format =
            PipeWireStream::Format{static_cast<int32_t>(info.size.width),
                                   static_cast<int32_t>(info.size.height), masksOf(*order)};
        self->tellFormat();

        uint8_t buffer[512];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[2];
        spa_pod_frame frame{};
        spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
        // Buffers we can read with the processor: memory file descriptors or plain memory.
        spa_pod_builder_add(&b, SPA_PARAM_BUFFERS_buffers, "?ri", 3, 4, 2, 16,
                            SPA_PARAM_BUFFERS_dataType, "?fi", 1,
                            (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr), 0);
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &frame));
        spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
        spa_pod_builder_add(&b, SPA_PARAM_META_type, "I", uint32_t{SPA_META_Header},
                            SPA_PARAM_META_size, "i", static_cast<int>(sizeof(spa_meta_header)), 0);
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &frame));
        pw_stream_update_params(self->m_impl->stream, params, 2);
    }

    static void onRemoveBuffer(void* data, pw_buffer* buffer) {
        auto* self = static_cast<PipeWireStream*>(data);
        if (buffer == self->m_held) {
            self->m_held = nullptr;
            self->m_frame = {};
        }
        if (buffer == self->m_pinned) {
            self->m_pinned = nullptr;
            self->m_pinnedFrame = {};
        }
    }

    static void onProcess(void* data) {
        auto* self = static_cast<PipeWireStream*>(data);
        pw_stream* stream = self->m_impl->stream;
        // Buffers that come while the stream is being made inactive go back unread.
        if (!self->m_active) {
            while (pw_buffer* b = pw_stream_dequeue_buffer(stream))
                pw_stream_queue_buffer(stream, b);
            return;
        }
        // Only the newest of the waiting buffers matters; the others go straight back.
        pw_buffer* newest = nullptr;
        while (pw_buffer* b = pw_stream_dequeue_buffer(stream)) {
            if (newest != nullptr) pw_stream_queue_buffer(stream, newest);
            newest = b;
        }
        if (newest != nullptr) self->hold(newest);
    }
};

PipeWireStream::PipeWireStream() = default;

PipeWireStream::~PipeWireStream() {
    close();
}

bool PipeWireStream::open(UniqueFd fd, uint32_t node, int maxFramerate, EndedHandler ended) {
    close();
    static const bool initialised = [] {
        pw_init(nullptr, nullptr);
        return true;
    }();
    (void)initialised;
    m_ended = std::move(ended);
    m_framesReceived = 0;
    m_impl = std::make_unique<Impl>();
    Impl& p = *m_impl;
    p.loop = pw_loop_new(nullptr);
    if (p.loop == nullptr) {
        m_error = std::string("cannot create a PipeWire loop: ") + spa_strerror(-errno);
        m_impl.reset();
        return false;
    }
    // This thread runs the loop, from the event loop's notifier.
    pw_loop_enter(p.loop);
    p.context = pw_context_new(p.loop, nullptr, 0);
    if (p.context == nullptr) {
        m_error = std::string("cannot create a PipeWire context: ") + spa_strerror(-errno);
        m_impl.reset();
        return false;
    }
    // The core owns the descriptor from here.
    p.core = pw_context_connect_fd(p.context, fd.release(), nullptr, 0);
    if (p.core == nullptr) {
        m_error =
            std::string("cannot connect to the portal's PipeWire remote: ") + spa_strerror(-errno);
        m_impl.reset();
        return false;
    }
    p.coreEvents.version = PW_VERSION_CORE_EVENTS;
    p.coreEvents.error = &PipeWireCallbacks::onCoreError;
    pw_core_add_listener(p.core, &p.coreListener, &p.coreEvents, this);

    p.node = node;
    p.maxFramerate = maxFramerate;
    if (!connectStream()) {
        m_impl.reset();
        return false;
    }
    m_notifier = std::make_unique<QSocketNotifier>(pw_loop_get_fd(p.loop), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { iterate(); });
    // Work queued during the set-up runs at once, not at the first wake-up.
    QTimer::singleShot(0, this, [this] { iterate(); });
    return true;
}

bool PipeWireStream::connectStream() {
    Impl& p = *m_impl;
    p.streaming = false;
    p.stream = pw_stream_new(p.core, "monitor screen edges",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                               "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (p.stream == nullptr) {
        m_error = std::string("cannot create a PipeWire stream: ") + spa_strerror(-errno);
        return false;
    }
    p.streamEvents.version = PW_VERSION_STREAM_EVENTS;
    p.streamEvents.state_changed = &PipeWireCallbacks::onStateChanged;
    p.streamEvents.param_changed = &PipeWireCallbacks::onParamChanged;
    p.streamEvents.remove_buffer = &PipeWireCallbacks::onRemoveBuffer;
    p.streamEvents.process = &PipeWireCallbacks::onProcess;
    pw_stream_add_listener(p.stream, &p.streamListener, &p.streamEvents, this);

    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[] = {formatParam(b, p.maxFramerate)};
    int flags = PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS;
    if (!m_active) flags |= PW_STREAM_FLAG_INACTIVE;
    const int res = pw_stream_connect(p.stream, PW_DIRECTION_INPUT, p.node,
                                      static_cast<pw_stream_flags>(flags), params, 1);
    if (res < 0) {
        m_error = "cannot connect to the screen stream (node " + std::to_string(p.node) +
                  "): " + spa_strerror(res);
        return false;
    }
    return true;
}

void PipeWireStream::iterate() {
    if (m_impl && !m_impl->ended) pw_loop_iterate(m_impl->loop, 0);
}

void PipeWireStream::close() {
    m_notifier.reset();
    // The stream takes its buffers back as it goes.
    m_held = nullptr;
    m_frame = {};
    m_pinned = nullptr;
    m_pinnedFrame = {};
    m_impl.reset();
    m_ended = nullptr;
}

void PipeWireStream::setActive(bool active) {
    if (active == m_active) return;
    m_active = active;
    if (!isOpen() || m_impl->stream == nullptr) return;
    if (!active) {
        // What is held would be old by the time the stream runs again. A frame pinned by a
        // scan under way stays readable until the next pin().
        pw_buffer* held = m_held;
        m_held = nullptr;
        m_frame = {};
        giveBack(held);
        pw_stream_set_active(m_impl->stream, false);
        return;
    }
    // A resumed stream gets nothing from a compositor that sends frames only for changes,
    // while a new one on the same connection and node gets the screen as it is now, in the
    // same session. Its buffers go with the old stream, a pinned frame too.
    m_held = m_pinned = nullptr;
    m_frame = m_pinnedFrame = {};
    m_impl->destroyStream();
    if (!connectStream()) end(m_error);
    // The new stream's first work runs at once, not at the next wake-up.
    QTimer::singleShot(0, this, [this] { iterate(); });
}

bool PipeWireStream::isOpen() const {
    return m_impl != nullptr && !m_impl->ended;
}

bool PipeWireStream::streaming() const {
    return isOpen() && m_impl->streaming;
}

void PipeWireStream::giveBack(pw_buffer* buffer) {
    if (buffer == nullptr || buffer == m_held || buffer == m_pinned) return;
    if (m_impl && m_impl->stream != nullptr) pw_stream_queue_buffer(m_impl->stream, buffer);
}

void PipeWireStream::dropFrame() {
    pw_buffer* held = m_held;
    pw_buffer* pinned = m_pinned;
    m_held = m_pinned = nullptr;
    m_frame = m_pinnedFrame = {};
    giveBack(held);
    giveBack(pinned);
}

void PipeWireStream::pin() {
    pw_buffer* previous = m_pinned;
    m_pinned = m_held;
    m_pinnedFrame = m_frame;
    giveBack(previous);
}

void PipeWireStream::hold(pw_buffer* buffer) {
    spa_buffer* b = buffer->buffer;
    const auto* header = static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(b, SPA_META_Header, sizeof(spa_meta_header)));
    const spa_data* d = b->n_datas > 0 ? &b->datas[0] : nullptr;
    const Format& f = m_format;
    const bool complete =
        (header == nullptr || (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) == 0) &&
        d != nullptr && d->data != nullptr && d->chunk != nullptr && d->chunk->size > 0 &&
        (d->chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) == 0 && f.width > 0 && f.height > 0;
    const int32_t stride = d != nullptr && d->chunk != nullptr && d->chunk->stride > 0
                               ? d->chunk->stride
                               : f.width * 4;
    // The whole picture must lie in the mapped memory, or no pixel of it is read.
    const bool fits = complete && stride >= f.width * 4 &&
                      uint64_t{d->chunk->offset} + uint64_t(stride) * uint64_t(f.height - 1) +
                              uint64_t(f.width) * 4 <=
                          uint64_t{d->maxsize};
    if (!fits) {
        // An update of the cursor alone, or a damaged frame: the one held stays.
        pw_stream_queue_buffer(m_impl->stream, buffer);
        return;
    }
    pw_buffer* previous = m_held;
    m_held = buffer;
    giveBack(previous);
    m_frame = Frame{static_cast<const uint8_t*>(d->data) + d->chunk->offset, f.width, f.height,
                    stride, f.masks};
    ++m_framesReceived;
}

void PipeWireStream::tellFormat() {
    // From the event loop, as the end is, so the handler may do anything.
    QTimer::singleShot(0, this, [this, width = m_format.width, height = m_format.height] {
        if (FormatHandler told = m_formatHandler) told(width, height);
    });
}

void PipeWireStream::end(const std::string& reason) {
    if (!m_impl || m_impl->ended) return;
    m_impl->ended = true;
    m_impl->streaming = false;
    // The loop is not run any more: its descriptor may stay readable, and must not wake us.
    if (m_notifier) m_notifier->setEnabled(false);
    m_held = m_pinned = nullptr;
    m_frame = m_pinnedFrame = {};
    // Said from the event loop, never from inside PipeWire's own callback, so the handler
    // may close this stream.
    QTimer::singleShot(0, this, [this, reason] {
        if (EndedHandler ended = m_ended) ended(reason);
    });
}

}  // namespace monitor
