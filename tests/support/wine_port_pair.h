#pragma once

// Serial ports for the tests of the Windows build under Wine: two COM ports joined back to
// back through pseudo-terminals of the Linux side, so that what a link writes to one can be
// read from the other, and the pair can be pulled and plugged back like a USB adapter.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace monitor::test {

/// Made by the Unix script tests/support/wine-port-pair, which Wine runs as a Unix program
/// (Wine starts any program that is not a Windows one that way). Needs WINEPREFIX and socat.
class WinePortPair {
public:
    WinePortPair();
    ~WinePortPair();
    WinePortPair(const WinePortPair&) = delete;
    WinePortPair& operator=(const WinePortPair&) = delete;

    bool ok() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }

    /// The port under test: "COM20".
    const std::string& port() const { return m_port; }
    /// The port at the far end, which the pair opens itself to read from and write to.
    const std::string& farPort() const { return m_farPort; }

    /// Reads from the far end until n bytes have come or limit has passed.
    std::vector<uint8_t> readExactly(size_t n, std::chrono::milliseconds limit);
    /// Reads from the far end for the whole window.
    std::vector<uint8_t> readFor(std::chrono::milliseconds window);
    /// Writes to the far end; the bytes the port under test will receive. Returns how many
    /// were taken within limit.
    size_t writeFar(const std::vector<uint8_t>& bytes, std::chrono::milliseconds limit);

    /// The terminals go away, as a pulled adapter's port does: the ports are not found.
    bool pull();
    /// They come back under the same names; the far end is opened again.
    bool plug();

private:
    bool run(const std::string& command, const std::string& doneFile);
    bool openFar();
    void closeFar();

    std::string m_unixDir;     // the pair's folder, as Linux names it
    std::string m_windowsDir;  // and as Wine does
    std::string m_prefix;
    std::string m_port;
    std::string m_farPort;
    void* m_far = nullptr;  // the far end's handle
    std::string m_error;
};

}  // namespace monitor::test
