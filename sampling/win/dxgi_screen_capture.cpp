#include "sampling/win/dxgi_screen_capture.h"

#include <utility>

#include "sampling/win/gdi_screen_capture.h"
#include "base/win_error.h"

namespace monitor::win {

std::string gdiFallbackText(const DesktopDuplication::Failure& failure, bool lost) {
    const std::string why = failure.step + ": " + hresultText(failure.code);
    if (lost)
        return "DXGI Desktop Duplication stopped (" + why +
               "); the screen is read through GDI until it can be duplicated again";
    return "DXGI Desktop Duplication cannot be used (" + why + "); the screen is read through GDI";
}

DxgiScreenCapture::DxgiScreenCapture(Options options, MakeDuplication make)
    : m_options(options), m_make(make ? std::move(make) : MakeDuplication(&makeDxgiDuplication)) {}

DxgiScreenCapture::~DxgiScreenCapture() {
    release();
}

void DxgiScreenCapture::acquire() {
    ++m_epoch;
    m_cache.clear();
    // GDI in any case: the marks are painted through it, and it reads when duplication
    // cannot.
    const bool gdi = m_gdi.takeContext();
    m_retry = false;
    startDuplication(true);
    // A missing context is trouble only when duplication failed as well, since reads then have no
    // source. With duplication running, only the marks are lost.
    m_gdiTrouble = !gdi && !duplicating();
    if (m_gdiTrouble)
        reportUnreadable(kNoDesktopContext, Unreadable::Black);
    else
        reportReadable();
}

void DxgiScreenCapture::startDuplication(bool atStart) {
    // Opened as a local first: m_duplication changes only on success, and the failure referred to
    // below lives inside fresh until this function returns.
    std::unique_ptr<DesktopDuplication> fresh = m_make();
    if (fresh->open()) {
        m_duplication = std::move(fresh);
        m_retry = false;
        return;
    }
    const DesktopDuplication::Failure& failure = fresh->failure();
    // A renewal that finds the desktop still switched away says nothing new.
    if (atStart) fallBack(failure);
    // Only a desktop switch passes; every other refusal stands for the run.
    m_retry = failure.code == DXGI_ERROR_ACCESS_LOST;
}

void DxgiScreenCapture::fallBack(const DesktopDuplication::Failure& failure) {
    if (m_options.sayFallback)
        reportPassing(gdiFallbackText(failure, failure.code == DXGI_ERROR_ACCESS_LOST));
}

void DxgiScreenCapture::renew() {
    ++m_epoch;
    m_cache.clear();
    const bool held = m_gdi.holdsContext();
    if (!m_gdi.takeContext() && held && !duplicating())
        reportPassing("cannot renew the desktop's device context; the current one stays in use");
    if (!duplicating() && m_retry) startDuplication(false);
    if (m_gdiTrouble && (m_gdi.holdsContext() || duplicating())) {
        m_gdiTrouble = false;
        reportReadable();
    }
}

void DxgiScreenCapture::release() {
    clearMarks();
    ++m_epoch;
    m_cache.clear();
    m_duplication.reset();
    m_retry = false;
    m_gdiTrouble = false;
    m_gdi.release();
    forgetReports();
}

void DxgiScreenCapture::beginScan(const ScanGrid& grid) {
    ++m_epoch;
    m_cache.clear();
    m_gdi.beginMarks();
    if (m_duplication && !m_duplication->update()) {
        fallBack(m_duplication->failure());
        m_retry = m_duplication->failure().code == DXGI_ERROR_ACCESS_LOST;
        m_duplication.reset();
    }
    if (m_duplication) {
        if (m_cache.reshape(grid, m_duplication->bounds())) m_duplication->fill(m_cache);
        return;
    }
    if (!m_gdi.holdsContext() || !m_cache.reshape(grid, m_gdi.virtualScreen())) return;
    if (!m_gdi.fetch(m_cache)) {
        // As GDI alone does: the grid reads as failed until a fetch works again.
        m_gdiTrouble = true;
        reportUnreadable(m_gdi.error(), Unreadable::Black);
    } else if (m_gdiTrouble) {
        m_gdiTrouble = false;
        reportReadable();
    }
}

PixelColour DxgiScreenCapture::readPixel(int32_t x, int32_t y) {
    // A cached kReadFailed is returned too: after a failed fetch no point of the grid is tried
    // again singly.
    if (const PixelColour* cached = m_cache.find(x, y)) return *cached;
    return m_duplication ? m_duplication->pixel(x, y) : m_gdi.readPixel(x, y);
}

RowSpan DxgiScreenCapture::rowSpan(int32_t x1, int32_t x2, int32_t xStep, int32_t y) {
    return m_cache.span(x1, x2, xStep, y, &m_epoch);
}

void DxgiScreenCapture::paintBlack(int32_t x, int32_t y) {
    // The frames show the mark once the compositor has drawn it; this scan's reads at once.
    if (!m_gdi.paintBlack(x, y)) return;
    // Points that read as failed stay failed, so a mark does not turn them into black ones.
    if (PixelColour* cached = m_cache.find(x, y); cached && *cached != kReadFailed) *cached = 0;
}

void DxgiScreenCapture::clearMarks() {
    m_gdi.clearMarks();
    // What was read holds the marks: the rest of this scan reads afresh.
    ++m_epoch;
    m_cache.clear();
}

}  // namespace monitor::win
