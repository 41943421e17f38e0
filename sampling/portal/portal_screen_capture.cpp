#include "sampling/portal/portal_screen_capture.h"

#include <utility>

namespace monitor {

namespace {
const std::string kWhat = "cannot capture the screen through the desktop portal: ";
}  // namespace

PortalScreenCapture::PortalScreenCapture(Options options)
    : m_options(std::move(options)), m_token(m_options.tokenPath) {}

PortalScreenCapture::~PortalScreenCapture() {
    release();
}

void PortalScreenCapture::acquire() {
    m_wanted = true;
    m_retryAtRenew = false;
    startSession();
}

void PortalScreenCapture::startSession() {
    m_stream.close();
    ++m_sessionsStarted;
    const std::string token = m_token.load();
    // Left aside, the file is replaced by the token that comes after the dialog.
    if (!m_token.loadProblem().empty())
        reportPassing(
            "the stored screen-share permission is left aside, so the desktop asks again: " +
            m_token.loadProblem());
    m_session.open(
        token, [this](PortalSession::Stream s) { onStarted(std::move(s)); },
        [this](const PortalSession::Failure& f) { onFailed(f); },
        [this] { onEnded("the desktop portal closed the screen share"); });
}

void PortalScreenCapture::onStarted(PortalSession::Stream s) {
    // Always the newest token: the portal may hand out a new one at every start.
    if (!s.restoreToken.empty() && !m_token.store(s.restoreToken))
        reportPassing("cannot keep the screen-share permission for the next start: " +
                      m_token.errorString());
    ++m_streamsOpened;
    if (!m_stream.open(std::move(s.fd), s.node, m_options.maxFramerate,
                       [this](const std::string& reason) { onEnded(reason); })) {
        m_session.close();
        m_retryAtRenew = !m_token.load().empty();
        cannotRead(kWhat + m_stream.errorString());
        return;
    }
    reportReadable();
}

void PortalScreenCapture::onFailed(const PortalSession::Failure& failure) {
    // A refusal stands: asking again would show the dialog every few seconds. Anything else
    // is tried again at the renewal, once a token means no dialog can come.
    m_retryAtRenew = !failure.cancelled && !m_token.load().empty();
    cannotRead(kWhat + failure.text);
}

void PortalScreenCapture::onEnded(const std::string& reason) {
    m_stream.close();
    m_session.close();
    // Without a token a new session would ask again: that waits for the next start.
    m_retryAtRenew = !m_token.load().empty();
    cannotRead("the screen stream ended (" + reason + ")");
}

void PortalScreenCapture::cannotRead(const std::string& cause) {
    reportUnreadable(cause, m_retryAtRenew ? Unreadable::Black : Unreadable::BlackForRun);
}

void PortalScreenCapture::renew() {
    if (!m_wanted) return;
    // The session stays: only a stream that has ended is started again, with the token.
    if (m_retryAtRenew && !m_session.busy()) {
        m_retryAtRenew = false;
        startSession();
    }
}

void PortalScreenCapture::release() {
    m_wanted = false;
    m_tickFrame.reset();
    m_tickUnchanged = false;
    m_retryAtRenew = false;
    forgetReports();
    m_stream.close();
    m_session.close();
}

void PortalScreenCapture::beginTick(const std::array<ScanGrid, 3>& grids) {
    std::optional<FrameKey> now;
    if (m_stream.frame().valid()) now = FrameKey{m_streamsOpened, m_stream.framesReceived()};
    // The frame numbers only grow on a stream: the same number means that no frame came
    // during the last tick either, so all its scans read this one.
    m_tickUnchanged = now && now == m_tickFrame && grids == m_tickGrids;
    m_tickFrame = now;
    m_tickGrids = grids;
}

void PortalScreenCapture::beginScan(const ScanGrid&) {
    // Nothing to fetch: the scan reads the latest frame in memory, and that one alone, even
    // when a newer one comes during its yields.
    m_stream.pin();
}

PixelColour PortalScreenCapture::readPixel(int32_t x, int32_t y) {
    return m_stream.pinned().at(x, y);
}

void PortalScreenCapture::paintBlack(int32_t, int32_t) {}

}  // namespace monitor
