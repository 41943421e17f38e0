#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sampling/screen_layout.h"

class QSocketNotifier;
struct wl_display;
struct wl_registry;
struct wl_shm;
struct wl_output;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;
struct zwlr_screencopy_manager_v1;

namespace monitor::wlr {

/// One output of the compositor as it tells it: its name, and its place and size in the
/// desktop's logical coordinates (the xdg-output ones where the compositor has them).
struct Output {
    uint32_t global = 0;
    wl_output* output = nullptr;
    zxdg_output_v1* xdgOutput = nullptr;
    std::string name;
    int32_t x = 0, y = 0;
    int32_t width = 0, height = 0;          // logical
    int32_t modeWidth = 0, modeHeight = 0;  // the current mode, in pixels
    int32_t scale = 1;
    bool hasLogical = false;
    bool described = false;  // the first description is complete

    /// Where it lies on the desktop; its mode's size divided by its scale when the
    /// compositor tells no logical size.
    MonitorArea area() const;
};

/// A connection of our own to a Wayland compositor: the globals a screen copy needs and
/// the outputs, followed as they come and go. Its descriptor is watched on Qt's event loop
/// (once the application object exists), so the events are handled there, on this thread.
class Connection final : public QObject {
public:
    /// display empty: $WAYLAND_DISPLAY (wayland-0 without it). Connects and waits for the
    /// globals and the outputs' descriptions, so a new connection knows them.
    explicit Connection(const std::string& display);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Connected and not broken since.
    bool usable() const { return m_display != nullptr && m_error.empty(); }
    /// Why it could not connect or broke.
    const std::string& errorString() const { return m_error; }
    /// The display's name, for messages.
    const std::string& name() const { return m_name; }

    wl_display* display() const { return m_display; }
    wl_shm* shm() const { return m_shm; }
    zwlr_screencopy_manager_v1* screencopy() const { return m_screencopy; }
    uint32_t screencopyVersion() const { return m_screencopyVersion; }

    /// The outputs described so far, in the order they came.
    std::vector<const Output*> outputs() const;
    const Output* findOutput(uint32_t global) const;
    /// Bumped whenever an output comes, goes or changes.
    uint64_t outputsGeneration() const { return m_outputsGeneration; }
    /// The desktop: the outputs' bounding box (from the origin) and the outputs.
    ScreenLayout layout() const;

    /// Called from the event loop after events that changed the outputs, and once when the
    /// connection breaks; empty ones stop the calls. Neither may destroy the connection.
    void setOutputsChanged(std::function<void()> changed) { m_outputsChanged = std::move(changed); }
    void setBroken(std::function<void()> broken) { m_broken = std::move(broken); }

    /// Watches the descriptor on Qt's event loop from now on; done by the constructor when
    /// the application object exists, else by the first user that needs the event loop.
    void watchOnEventLoop();
    /// Reads what has come without waiting and handles it; false once the connection broke.
    bool dispatch();
    /// Sends what is queued; false once the connection broke.
    bool flush();

    // The listeners' way in.
    void addGlobal(uint32_t name, const char* interface, uint32_t version);
    void removeGlobal(uint32_t name);
    Output* outputOf(wl_output* output);
    Output* outputOf(zxdg_output_v1* xdgOutput);
    void outputChanged() {
        ++m_outputsGeneration;
        m_changedPending = true;
    }

private:
    void watchOutput(Output& output);
    /// After a call that may have broken the connection: sets the error once.
    bool checkError();
    void onReadable();

    std::string m_name;
    std::string m_error;
    wl_display* m_display = nullptr;
    wl_registry* m_registry = nullptr;
    wl_shm* m_shm = nullptr;
    zwlr_screencopy_manager_v1* m_screencopy = nullptr;
    uint32_t m_screencopyVersion = 0;
    zxdg_output_manager_v1* m_xdgOutputs = nullptr;
    std::vector<std::unique_ptr<Output>> m_outputs;
    uint64_t m_outputsGeneration = 0;
    bool m_changedPending = false;
    bool m_brokenTold = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void()> m_outputsChanged;
    std::function<void()> m_broken;
};

/// Whether the compositor at display (empty: $WAYLAND_DISPLAY) offers the screen copy and
/// shared memory this source needs: nothing when it does, else why not.
std::optional<std::string> screenCopyMissing(const std::string& display = {});

}  // namespace monitor::wlr
