#pragma once

#include <deque>
#include <string>
#include <utility>

namespace monitor {

/// The warnings a screen source has for the user, oldest first, each given once: a warning
/// equal to the last one given is dropped, until forget() makes the next one news again.
/// The window takes them from the source (ScreenCapture::takeWarning) and says them.
class WarningQueue {
public:
    void give(const std::string& text) {
        if (text == m_last) return;
        m_last = text;
        m_pending.push_back(text);
    }
    /// Counts text as given without queueing it, for a failure its caller reports itself.
    void givenElsewhere(std::string text) { m_last = std::move(text); }
    void forget() { m_last.clear(); }
    /// The oldest warning not yet taken; empty when there is none.
    std::string take() {
        if (m_pending.empty()) return {};
        std::string first = std::move(m_pending.front());
        m_pending.pop_front();
        return first;
    }

private:
    std::deque<std::string> m_pending;
    std::string m_last;
};

}  // namespace monitor
