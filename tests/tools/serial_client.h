/*
 * Opens a serial line from a test and pushes bytes down it. The constructor does the set-up that
 * can fail and leaves the outcome in ok() and error(), so a test asks ok() before it writes.
 * frame() builds the five bytes that write() and writeFrames() then send.
 */
#pragma once

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace monitor::test {

/// Monitor's side of the line: opens the emulator's slave path and writes each frame with a
/// write() of its own, as the serial link does.
class SerialClient {
public:
    enum class Line { AsMonitorSetsIt, AsFound };

    explicit SerialClient(const std::string& path, Line line = Line::AsMonitorSetsIt) {
        m_fd.reset(
            retryOnEintr([&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC); }));
        if (!m_fd) {
            m_error = "cannot open " + path + ": " + std::strerror(errno);
            return;
        }
        // AsFound skips the set-up below, so the bytes pass through whatever modes the terminal
        // already has.
        if (line == Line::AsFound) return;
        termios tio{};
        if (::tcgetattr(m_fd.get(), &tio) != 0) {
            m_error = std::string("tcgetattr: ") + std::strerror(errno);
            return;
        }
        ::cfmakeraw(&tio);  // 115200 8N1, no flow control
        ::cfsetspeed(&tio, B115200);
        tio.c_cflag |= CLOCAL | CREAD;
        // cfmakeraw() already gives eight bits without parity but leaves CSTOPB and CRTSCTS as
        // they were, so they are cleared here.
        tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
        if (::tcsetattr(m_fd.get(), TCSANOW, &tio) != 0) {
            m_error = std::string("tcsetattr: ") + std::strerror(errno);
        }
    }
    SerialClient(const SerialClient&) = delete;
    SerialClient& operator=(const SerialClient&) = delete;

    bool ok() const { return m_fd.valid() && m_error.empty(); }
    const std::string& error() const { return m_error; }

    bool write(const std::vector<uint8_t>& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = retryOnEintr(
                [&] { return ::write(m_fd.get(), bytes.data() + done, bytes.size() - done); });
            // A result of 0 counts as a failure too, since done would not move and the loop would
            // never end.
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    bool writeFrames(const std::vector<std::vector<uint8_t>>& frames) {
        for (const auto& frame : frames) {
            if (!write(frame)) return false;
        }
        return true;
    }
    void close() { m_fd.reset(); }

private:
    UniqueFd m_fd;
    std::string m_error;
};

inline std::vector<uint8_t> frame(uint8_t zone, uint8_t red, uint8_t green, uint8_t blue) {
    // The zone is not checked: frame(3, 0, 0, 0) builds a frame that the decoder rejects.
    return {zone, red, green, blue, 13};
}

}  // namespace monitor::test
