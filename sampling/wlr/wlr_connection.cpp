#include "sampling/wlr/wlr_connection.h"

#include <poll.h>
#include <wayland-client.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "wlr-screencopy-client-protocol.h"
#include "xdg-output-client-protocol.h"

namespace monitor::wlr {

namespace {

Connection* self(void* data) {
    return static_cast<Connection*>(data);
}

void onGlobal(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
    self(data)->addGlobal(name, interface, version);
}

void onGlobalRemove(void* data, wl_registry*, uint32_t name) {
    self(data)->removeGlobal(name);
}

const wl_registry_listener kRegistryListener{onGlobal, onGlobalRemove};

void onGeometry(void* data, wl_output* o, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                const char*, const char*, int32_t) {
    if (Output* out = self(data)->outputOf(o)) {
        out->x = out->hasLogical ? out->x : x;
        out->y = out->hasLogical ? out->y : y;
    }
}

void onMode(void* data, wl_output* o, uint32_t flags, int32_t width, int32_t height, int32_t) {
    Output* out = self(data)->outputOf(o);
    if (out == nullptr || (flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
    out->modeWidth = width;
    out->modeHeight = height;
}

void onOutputDone(void* data, wl_output* o) {
    if (Output* out = self(data)->outputOf(o)) {
        out->described = true;
        self(data)->outputChanged();
    }
}

void onScale(void* data, wl_output* o, int32_t factor) {
    if (Output* out = self(data)->outputOf(o)) out->scale = std::max(1, factor);
}

void onOutputName(void* data, wl_output* o, const char* name) {
    if (Output* out = self(data)->outputOf(o)) out->name = name;
}

void onOutputDescription(void*, wl_output*, const char*) {}

const wl_output_listener kOutputListener{onGeometry, onMode,       onOutputDone,
                                         onScale,    onOutputName, onOutputDescription};

void onLogicalPosition(void* data, zxdg_output_v1* o, int32_t x, int32_t y) {
    if (Output* out = self(data)->outputOf(o)) {
        out->x = x;
        out->y = y;
        out->hasLogical = true;
    }
}

void onLogicalSize(void* data, zxdg_output_v1* o, int32_t width, int32_t height) {
    if (Output* out = self(data)->outputOf(o)) {
        out->width = width;
        out->height = height;
        out->hasLogical = true;
    }
}

void onXdgDone(void* data, zxdg_output_v1* o) {
    if (Output* out = self(data)->outputOf(o)) {
        out->described = true;
        self(data)->outputChanged();
    }
}

void onXdgName(void* data, zxdg_output_v1* o, const char* name) {
    if (Output* out = self(data)->outputOf(o)) out->name = name;
}

void onXdgDescription(void*, zxdg_output_v1*, const char*) {}

const zxdg_output_v1_listener kXdgOutputListener{onLogicalPosition, onLogicalSize, onXdgDone,
                                                 onXdgName, onXdgDescription};

}  // namespace

MonitorArea Output::area() const {
    if (hasLogical) return {name, x, y, width, height, false};
    return {name, x, y, modeWidth / scale, modeHeight / scale, false};
}

Connection::Connection(const std::string& display) {
    const char* fromEnvironment = std::getenv("WAYLAND_DISPLAY");
    m_name = !display.empty()                                      ? display
             : fromEnvironment != nullptr && *fromEnvironment != 0 ? fromEnvironment
                                                                   : "wayland-0";
    m_display = wl_display_connect(m_name.c_str());
    if (m_display == nullptr) {
        m_error = "cannot connect to the Wayland compositor at " + m_name + ": " +
                  std::strerror(errno != 0 ? errno : ENOENT);
        return;
    }
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &kRegistryListener, this);
    // The globals, then what the outputs and their xdg-output objects say of themselves.
    if (wl_display_roundtrip(m_display) < 0 || wl_display_roundtrip(m_display) < 0) {
        checkError();
        return;
    }
    for (const auto& output : m_outputs) output->described = true;
    m_changedPending = false;
    watchOnEventLoop();
}

void Connection::watchOnEventLoop() {
    if (m_notifier || !usable() || QCoreApplication::instance() == nullptr) return;
    m_notifier =
        std::make_unique<QSocketNotifier>(wl_display_get_fd(m_display), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { onReadable(); });
}

Connection::~Connection() {
    m_notifier.reset();
    if (m_display == nullptr) return;
    for (const auto& output : m_outputs) {
        if (output->xdgOutput != nullptr) zxdg_output_v1_destroy(output->xdgOutput);
        if (wl_output_get_version(output->output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
            wl_output_release(output->output);
        else
            wl_output_destroy(output->output);
    }
    if (m_xdgOutputs != nullptr) zxdg_output_manager_v1_destroy(m_xdgOutputs);
    if (m_screencopy != nullptr) zwlr_screencopy_manager_v1_destroy(m_screencopy);
    if (m_shm != nullptr) wl_shm_destroy(m_shm);
    if (m_registry != nullptr) wl_registry_destroy(m_registry);
    wl_display_flush(m_display);
    wl_display_disconnect(m_display);
}

void Connection::addGlobal(uint32_t name, const char* interface, uint32_t version) {
    const std::string_view kind(interface);
    if (kind == wl_shm_interface.name && m_shm == nullptr) {
        m_shm = static_cast<wl_shm*>(wl_registry_bind(m_registry, name, &wl_shm_interface, 1));
    } else if (kind == zwlr_screencopy_manager_v1_interface.name && m_screencopy == nullptr) {
        m_screencopyVersion = std::min(version, 3u);
        m_screencopy = static_cast<zwlr_screencopy_manager_v1*>(wl_registry_bind(
            m_registry, name, &zwlr_screencopy_manager_v1_interface, m_screencopyVersion));
    } else if (kind == zxdg_output_manager_v1_interface.name && m_xdgOutputs == nullptr) {
        m_xdgOutputs = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
            m_registry, name, &zxdg_output_manager_v1_interface, std::min(version, 3u)));
        for (const auto& output : m_outputs) watchOutput(*output);
    } else if (kind == wl_output_interface.name) {
        auto output = std::make_unique<Output>();
        output->global = name;
        output->output = static_cast<wl_output*>(
            wl_registry_bind(m_registry, name, &wl_output_interface, std::min(version, 4u)));
        wl_output_add_listener(output->output, &kOutputListener, this);
        watchOutput(*output);
        m_outputs.push_back(std::move(output));
    }
}

void Connection::watchOutput(Output& output) {
    if (m_xdgOutputs == nullptr || output.xdgOutput != nullptr) return;
    output.xdgOutput = zxdg_output_manager_v1_get_xdg_output(m_xdgOutputs, output.output);
    zxdg_output_v1_add_listener(output.xdgOutput, &kXdgOutputListener, this);
}

void Connection::removeGlobal(uint32_t name) {
    const auto it = std::find_if(m_outputs.begin(), m_outputs.end(),
                                 [name](const auto& o) { return o->global == name; });
    if (it == m_outputs.end()) return;
    Output& output = **it;
    if (output.xdgOutput != nullptr) zxdg_output_v1_destroy(output.xdgOutput);
    if (wl_output_get_version(output.output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
        wl_output_release(output.output);
    else
        wl_output_destroy(output.output);
    m_outputs.erase(it);
    outputChanged();
}

Output* Connection::outputOf(wl_output* output) {
    for (const auto& o : m_outputs)
        if (o->output == output) return o.get();
    return nullptr;
}

Output* Connection::outputOf(zxdg_output_v1* xdgOutput) {
    for (const auto& o : m_outputs)
        if (o->xdgOutput == xdgOutput) return o.get();
    return nullptr;
}

std::vector<const Output*> Connection::outputs() const {
    std::vector<const Output*> described;
    for (const auto& o : m_outputs)
        if (o->described) described.push_back(o.get());
    return described;
}

const Output* Connection::findOutput(uint32_t global) const {
    for (const auto& o : m_outputs)
        if (o->global == global && o->described) return o.get();
    return nullptr;
}

ScreenLayout Connection::layout() const {
    ScreenLayout layout;
    for (const Output* o : outputs()) {
        const MonitorArea area = o->area();
        if (area.width <= 0 || area.height <= 0) continue;
        layout.width = std::max(layout.width, area.x + area.width);
        layout.height = std::max(layout.height, area.y + area.height);
        layout.monitors.push_back(area);
    }
    return layout;
}

bool Connection::checkError() {
    if (m_display == nullptr) return false;
    if (!m_error.empty()) return false;
    const int error = wl_display_get_error(m_display);
    if (error == 0) return true;
    m_error = error == EPIPE || error == ECONNRESET
                  ? "the connection to the Wayland compositor at " + m_name + " was lost"
                  : "the Wayland compositor at " + m_name +
                        " closed the connection: " + std::strerror(error);
    if (m_notifier) m_notifier->setEnabled(false);
    return false;
}

bool Connection::flush() {
    if (!usable()) return false;
    if (wl_display_flush(m_display) < 0 && errno != EAGAIN) {
        if (checkError() && errno == EPIPE)
            m_error = "the connection to the Wayland compositor at " + m_name + " was lost";
        return false;
    }
    return checkError();
}

bool Connection::dispatch() {
    if (!usable()) return false;
    while (wl_display_prepare_read(m_display) != 0) {
        if (wl_display_dispatch_pending(m_display) < 0) return checkError();
    }
    wl_display_flush(m_display);
    pollfd readable{wl_display_get_fd(m_display), POLLIN, 0};
    if (::poll(&readable, 1, 0) > 0) {
        if (wl_display_read_events(m_display) < 0) {
            // A closed socket reads as the end, and libwayland may not call it an error.
            if (checkError())
                m_error = "the connection to the Wayland compositor at " + m_name + " was lost";
            if (m_notifier) m_notifier->setEnabled(false);
            return false;
        }
    } else {
        wl_display_cancel_read(m_display);
    }
    wl_display_dispatch_pending(m_display);
    // The handlers may have asked for something (a new output bound): it goes out now.
    wl_display_flush(m_display);
    return checkError();
}

void Connection::onReadable() {
    const bool works = dispatch();
    if (m_changedPending && works) {
        m_changedPending = false;
        if (m_outputsChanged) m_outputsChanged();
    }
    if (!works && !m_brokenTold) {
        m_brokenTold = true;
        if (m_notifier) m_notifier->setEnabled(false);
        if (m_broken) m_broken();
    }
}

std::optional<std::string> screenCopyMissing(const std::string& display) {
    const Connection connection(display);
    if (!connection.usable()) return connection.errorString();
    if (connection.screencopy() == nullptr)
        return "the Wayland compositor at " + connection.name() + " offers no screen copy";
    if (connection.shm() == nullptr)
        return "the Wayland compositor at " + connection.name() + " offers no shared memory";
    return std::nullopt;
}

}  // namespace monitor::wlr
