/*
 * Starts a headless sway compositor whose outputs show pictures computed by the test, so that
 * Wayland clients have known pixels to read. The constructor does the whole start in order:
 * private runtime folder, pictures and config, the process, then a wait for its sockets. A failure
 * leaves its text in m_error and returns early, with the later members still empty. The socket
 * paths found there feed command() and environment(), and the destructor stops sway before it
 * deletes the folder.
 */
#include "tests/support/sway_desktop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/requirements.h"
#include "tests/support/wayland_desktop.h"

namespace monitor::test {

namespace {

using namespace std::chrono_literals;

bool savePicture(const SwayDesktop::Picture& picture, int width, int height,
                 const std::string& path) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Without a picture function the image is black.
            const uint32_t c = picture ? picture(x, y) : 0;
            // Red sits in the low byte, while qRgb takes red first: 0x001E1EE6 becomes qRgb(230,
            // 30, 30).
            image.setPixel(x, y, qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)));
        }
    }
    return image.save(QString::fromStdString(path), "PNG");
}

}  // namespace

std::string SwayDesktop::missingPart() {
    return firstMissing({"sway", "swaybg", "swaymsg"});
}

SwayDesktop::SwayDesktop(const Options& options) {
    char folder[] = "/tmp/monitor-sway-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        m_error = std::string("cannot create a runtime folder: ") + std::strerror(errno);
        return;
    }
    // Set once the folder exists, so after a failed mkdtemp the destructor has nothing to remove.
    m_runtime = folder;
    // One picture per output size, each shown at its size.
    std::ofstream config(m_runtime + "/config");
    // sway tiles a new window over the whole output: monitor's own window is kept off the
    // edges its zones read.
    config << "default_border none\n"
           << "for_window [app_id=\"^monitor$\"] floating enable, move position 400 300\n";
    for (const Output& o : options.outputs) {
        const std::string picture = m_runtime + "/" + o.name + ".png";
        // Coordinates start at 0 for each output, wherever it is positioned, so every output shows
        // the picture from its own top left corner.
        if (!savePicture(options.picture, o.width, o.height, picture)) {
            m_error = "cannot write the background picture " + picture;
            return;
        }
        config << "output " << o.name << " resolution " << o.width << "x" << o.height
               << " position " << o.x << " " << o.y << " bg " << picture << " fill\n";
    }
    // Flushes the config to disk before sway is started and reads it.
    config.close();

    const std::string log = m_runtime + "/sway.log";
    m_sway = std::make_unique<ChildProcess>(
        std::vector<std::string>{"sway", "-c", m_runtime + "/config"},
        ChildProcess::Options{.env = {"XDG_RUNTIME_DIR=" + m_runtime, "WLR_BACKENDS=headless",
                                      "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1",
                                      "HOME=" + m_runtime, "XDG_CONFIG_HOME=" + m_runtime,
                                      "WAYLAND_DISPLAY", "DISPLAY", "SWAYSOCK", "I3SOCK"},
                              .stdoutFile = log,
                              .stderrFile = log});
    if (!m_sway->started()) {
        m_error = "cannot start sway: " + m_sway->err();
        return;
    }
    // sway takes the first free socket name, wayland-1 as a rule, and its IPC socket after.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (m_display.empty() || m_ipc.empty()) {
        // With an error code, a folder that cannot be opened gives an empty pass and another try,
        // not an exception.
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(m_runtime, ignored)) {
            const std::string name = entry.path().filename().string();
            // The dot test passes over the lock file: wayland-1 is taken, wayland-1.lock is not.
            if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos)
                m_display = entry.path().string();
            if (name.rfind("sway-ipc.", 0) == 0) m_ipc = entry.path().string();
        }
        if (m_sway->waitFor(0ms) || std::chrono::steady_clock::now() > deadline) {
            // The local log, a path, hides the member function, hence this->.
            m_error = "sway did not start; its log ends:\n" + this->log();
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
}

SwayDesktop::~SwayDesktop() {
    // Sway keeps its log and sockets in the folder, so it has to end first.
    stop();
    if (!m_runtime.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_runtime, ignored);
    }
}

bool SwayDesktop::command(const std::string& text) {
    ChildProcess swaymsg({"swaymsg", "-s", m_ipc, text});
    const std::optional<int> status = swaymsg.waitFor(10s);
    // An empty status, when swaymsg has not ended within 10 s, also differs from 0 and counts as
    // failure.
    if (status != 0) {
        m_error = "swaymsg " + text + " failed: " + swaymsg.out() + swaymsg.err();
        return false;
    }
    return true;
}

void SwayDesktop::stop() {
    // swaybg, its child, ends with the compositor it draws on.
    if (m_sway) m_sway->terminate(5s);
    // Leaves m_sway null, so the destructor may call stop() again after a test did.
    m_sway.reset();
}

std::vector<std::string> SwayDesktop::environment() const {
    // m_display is the socket's full path, which libwayland accepts in place of a bare name.
    return {"XDG_RUNTIME_DIR=" + m_runtime, "WAYLAND_DISPLAY=" + m_display,
            "QT_QPA_PLATFORM=wayland", "DISPLAY"};
}

std::string SwayDesktop::log() const {
    return logTail(m_runtime + "/sway.log");
}

}  // namespace monitor::test
