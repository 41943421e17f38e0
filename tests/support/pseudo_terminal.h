#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace monitor::test {

/// A real pseudo-terminal pair. The program under test opens slavePath(); the test reads
/// what it wrote from the master side.
class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool ok() const { return m_master.valid(); }
    const std::string& error() const { return m_error; }
    const std::string& slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master.get(); }

    /// Reads until n bytes have arrived or the timeout passes; returns what arrived.
    std::vector<uint8_t> readExactly(size_t n, std::chrono::milliseconds timeout);
    /// Reads whatever arrives within the window.
    std::vector<uint8_t> readFor(std::chrono::milliseconds window);
    /// Writes bytes towards the program (as the device would).
    bool writeToSlave(const std::vector<uint8_t>& bytes);
    /// Writes known bytes through the slave until the kernel queues no more, as for a device
    /// that stopped reading, and closes it again; the bytes stay queued for the master.
    /// Returns them, empty when the slave could not be opened or refused a write.
    std::vector<uint8_t> fillFromSlave();
    /// Closes the master: the far end goes away, as when a USB device is pulled.
    void closeMaster();

private:
    UniqueFd m_master;
    std::string m_slavePath;
    std::string m_error;
};

}  // namespace monitor::test
