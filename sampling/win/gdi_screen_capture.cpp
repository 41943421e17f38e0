#include "sampling/win/gdi_screen_capture.h"

#include <algorithm>
#include <utility>

#include "sampling/win/win_error.h"
#include "sampling/win/win_monitors.h"

namespace monitor::win {

namespace {

constexpr const char* kBlackUntilRead = "; AUTO shows black until the screen can be read";
// Under Wine a blit of more than about half a megabyte costs four times as much per pixel
// as a smaller one (measured: 1251 x 101 pixels 0.22 ms, 1251 x 130 pixels 1.1 ms), and
// each blit costs about 0.09 ms of its own: a wide zone is fetched in a few bands of rows.
constexpr int64_t kBandPixels = 128 * 1024;

}  // namespace

GdiScreenCapture::GdiScreenCapture() = default;

GdiScreenCapture::~GdiScreenCapture() {
    release();
}

bool GdiScreenCapture::acquire() {
    ++m_epoch;
    m_cache.clear();
    m_dc = ScreenDc::open();
    if (!m_dc) {
        m_error = "cannot read the screen: the system gave no device context for the desktop";
        cannotRead(Trouble::NoContext, false);
        return false;
    }
    ++m_counters.contexts;
    updateGeometry();
    readable();
    return true;
}

void GdiScreenCapture::renew() {
    ++m_epoch;
    m_cache.clear();
    ScreenDc fresh = ScreenDc::open();
    if (!fresh) {
        if (m_dc) {
            m_warnings.give(
                "cannot renew the desktop's device context; the current one stays in use");
        } else {
            m_error = "cannot read the screen: the system gave no device context for the desktop";
            cannotRead(Trouble::NoContext, true);
        }
        return;
    }
    ++m_counters.contexts;
    // The new context first, then the previous one given back.
    std::swap(m_dc, fresh);
    fresh.reset();
    updateGeometry();
    if (m_trouble == Trouble::NoContext) readable();
}

void GdiScreenCapture::release() {
    ++m_epoch;
    m_cache.clear();
    m_dc.reset();
    m_dib.reset();
    m_problem.clear();
    m_trouble = Trouble::None;
}

void GdiScreenCapture::cannotRead(Trouble trouble, bool warn) {
    m_trouble = trouble;
    m_problem = m_error + kBlackUntilRead;
    // The load says a failed acquisition itself; later ones come as warnings, each once.
    if (warn)
        m_warnings.give(m_problem);
    else
        m_warnings.givenElsewhere(m_problem);
}

void GdiScreenCapture::readable() {
    if (m_trouble == Trouble::None) return;
    m_trouble = Trouble::None;
    m_problem.clear();
    m_warnings.forget();  // a later failure is news again
}

void GdiScreenCapture::updateGeometry() {
    const DesktopRects rects = desktopRects();
    m_virtual = rects.virtualScreen;
    m_monitors = rects.monitors;
}

void GdiScreenCapture::beginScan(const ScanGrid& grid) {
    ++m_epoch;
    m_cache.clear();
    if (!m_dc) return;
    if (!m_cache.reshape(grid, m_virtual)) return;
    const ScreenRect box = m_cache.box();
    if (!blit(box)) {
        // Every point of the grid reads as failed until a blit works again (a secure
        // desktop, a locked session): AUTO sees black, without a GetPixel per point.
        cannotRead(Trouble::BlitFailed, true);
        return;
    }
    readable();
    m_cache.fill(m_dib.bits(), m_dib.rowBytes(), box, m_monitors);
}

bool GdiScreenCapture::blit(const ScreenRect& box) {
    if (m_dib.width() < box.width() || m_dib.height() < box.height()) {
        std::string error;
        DibSection bigger = DibSection::make(std::max(m_dib.width(), box.width()),
                                             std::max(m_dib.height(), box.height()), error);
        if (!bigger) {
            m_error = "cannot read the screen: " + error;
            return false;
        }
        m_dib = std::move(bigger);
    }
    ++m_counters.fetches;
    // Bands of whole sampled rows, each at most kBandPixels, land where the box would.
    const GridAxis& rows = m_cache.rows();
    const int64_t rowsPerBand =
        std::max<int64_t>(1, (kBandPixels / box.width() - 1) / rows.step + 1);
    for (int64_t first = 0; first < rows.count; first += rowsPerBand) {
        const int64_t last = std::min(rows.count, first + rowsPerBand) - 1;
        const auto top = static_cast<int32_t>(rows.first + first * rows.step);
        const auto height = static_cast<int32_t>((last - first) * rows.step + 1);
        ++m_counters.blits;
        // CAPTUREBLT: layered windows (menus, tooltips, translucent windows) are part of what
        // the screen shows, and GetPixel sees them too.
        if (!BitBlt(m_dib.dc(), 0, top - box.top, box.width(), height, m_dc.get(), box.left, top,
                    SRCCOPY | CAPTUREBLT)) {
            m_error = "cannot read the screen: BitBlt failed: " + systemErrorText(GetLastError());
            return false;
        }
    }
    // GDI may batch the drawing: the section's memory is only complete after a flush.
    GdiFlush();
    return true;
}

PixelColour GdiScreenCapture::readPixel(int32_t x, int32_t y) {
    if (const PixelColour* cached = m_cache.find(x, y)) return *cached;
    if (!m_dc) return kReadFailed;
    ++m_counters.pixelReads;
    // COLORREF is 0x00BBGGRR, and CLR_INVALID, off the screen, has every bit set.
    return GetPixel(m_dc.get(), x, y);
}

RowSpan GdiScreenCapture::rowSpan(int32_t x1, int32_t x2, int32_t xStep, int32_t y) {
    return m_cache.span(x1, x2, xStep, y, &m_epoch);
}

void GdiScreenCapture::paintBlack(int32_t x, int32_t y) {
    if (!m_dc) return;
    ++m_counters.marks;
    if (SetPixel(m_dc.get(), x, y, RGB(0, 0, 0)) == CLR_INVALID) return;
    // A later read of this point in this scan must see the mark.
    if (PixelColour* cached = m_cache.find(x, y)) *cached = 0;
}

}  // namespace monitor::win
