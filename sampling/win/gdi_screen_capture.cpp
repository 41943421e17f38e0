#include "sampling/win/gdi_screen_capture.h"

namespace monitor::win {

GdiScreenCapture::~GdiScreenCapture() {
    release();
}

void GdiScreenCapture::acquire() {
    ++m_epoch;
    m_cache.clear();
    if (!m_desktop.takeContext()) {
        cannotRead(Trouble::NoContext, kNoDesktopContext);
        return;
    }
    readable();
}

void GdiScreenCapture::renew() {
    ++m_epoch;
    m_cache.clear();
    const bool held = m_desktop.holdsContext();
    if (!m_desktop.takeContext()) {
        if (held)
            reportPassing(
                "cannot renew the desktop's device context; the current one stays in use");
        else
            cannotRead(Trouble::NoContext, kNoDesktopContext);
        return;
    }
    if (m_trouble == Trouble::NoContext) readable();
}

void GdiScreenCapture::release() {
    clearMarks();
    ++m_epoch;
    m_cache.clear();
    m_desktop.release();
    m_trouble = Trouble::None;
    forgetReports();
}

void GdiScreenCapture::cannotRead(Trouble trouble, const std::string& cause) {
    m_trouble = trouble;
    reportUnreadable(cause, Unreadable::Black);
}

void GdiScreenCapture::readable() {
    m_trouble = Trouble::None;
    reportReadable();
}

void GdiScreenCapture::beginScan(const ScanGrid& grid) {
    ++m_epoch;
    m_cache.clear();
    m_desktop.beginMarks();
    if (!m_desktop.holdsContext() || !m_cache.reshape(grid, m_desktop.virtualScreen())) return;
    if (!m_desktop.fetch(m_cache)) {
        // Every point of the grid reads as failed until a fetch works again (a secure
        // desktop, a locked session): AUTO sees black, without a GetPixel per point.
        cannotRead(Trouble::BlitFailed, m_desktop.error());
        return;
    }
    if (m_trouble == Trouble::BlitFailed) readable();
}

PixelColour GdiScreenCapture::readPixel(int32_t x, int32_t y) {
    if (const PixelColour* cached = m_cache.find(x, y)) return *cached;
    return m_desktop.readPixel(x, y);
}

RowSpan GdiScreenCapture::rowSpan(int32_t x1, int32_t x2, int32_t xStep, int32_t y) {
    return m_cache.span(x1, x2, xStep, y, &m_epoch);
}

void GdiScreenCapture::paintBlack(int32_t x, int32_t y) {
    if (!m_desktop.paintBlack(x, y)) return;
    // A later read of this point in this scan must see the mark.
    if (PixelColour* cached = m_cache.find(x, y)) *cached = 0;
}

void GdiScreenCapture::clearMarks() {
    m_desktop.clearMarks();
    // What was fetched holds the marks: the rest of this scan reads the screen itself.
    ++m_epoch;
    m_cache.clear();
}

}  // namespace monitor::win
