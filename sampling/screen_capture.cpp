/*
 * Turns a source's trouble and recovery into reports for the handler. The three report functions
 * for sources set the standing problem first and then go through report(), which sends it along
 * with a sentence only when that differs from the last one said. forgetReports() resets the same
 * state without calling the handler.
 */
#include "sampling/screen_capture.h"

namespace monitor {

namespace {

/// What AUTO does in each state, after the cause: the one wording of each.
const char* consequence(Unreadable state) {
    switch (state) {
        case Unreadable::Black: return "; AUTO shows black until the screen can be read";
        case Unreadable::BlackForRun: return "; AUTO shows black until the next start";
        case Unreadable::ScansLost:
            return "; AUTO sends nothing and the strips keep their colour until the screen can "
                   "be read";
    }
    return "";
}

}  // namespace

void ScreenCapture::reportPassing(const std::string& text) {
    report(text);
}

void ScreenCapture::reportUnreadable(const std::string& cause, Unreadable state) {
    m_problem = cause + consequence(state);
    m_scansLost = state == Unreadable::ScansLost;
    report(m_problem);
}

void ScreenCapture::reportReadable() {
    // Cleared even when no problem stands, so a repeated passing report counts as news after a
    // good read.
    m_lastSaid.clear();
    m_scansLost = false;
    if (m_problem.empty()) return;
    m_problem.clear();
    report({});
}

void ScreenCapture::forgetReports() {
    m_lastSaid.clear();
    m_problem.clear();
    m_scansLost = false;
}

void ScreenCapture::report(const std::string& said) {
    CaptureReport news;
    if (said != m_lastSaid) {
        news.said = said;
        m_lastSaid = said;
    }
    news.problem = m_problem;
    if (m_reportHandler) m_reportHandler(news);
}

}  // namespace monitor
