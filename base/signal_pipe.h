#pragma once

#include <initializer_list>
#include <vector>

namespace monitor {

/// Turns signals into bytes on a pipe that an event loop can watch: the handler only writes
/// the signal's number, the one safe thing to do there. One at a time in a process.
class SignalPipe {
public:
    /// Catches signals until this goes; ok() says whether it could.
    explicit SignalPipe(std::initializer_list<int> numbers);
    /// Gives the signals back their default action, unless keepCaught() was called.
    ~SignalPipe();
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    /// False when the pipe could not be made or a signal not caught (errno says why); the
    /// signals then keep their default action.
    bool ok() const { return m_ok; }
    /// Readable when a signal has come.
    int fd() const;
    /// The signals that came since the last call, in their order.
    std::vector<int> take();
    /// The signals stay caught once this goes, for the rest of the process: their bytes go
    /// to the pipe, which no one reads any more, so a signal that comes while the program
    /// ends changes nothing.
    void keepCaught() { m_kept = true; }

private:
    std::vector<int> m_numbers;
    bool m_ok = false;
    bool m_kept = false;
};

}  // namespace monitor
