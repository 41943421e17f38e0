#include "sampling/win/gdi_desktop.h"

#include <algorithm>
#include <utility>

#include "base/win_error.h"
#include "sampling/win/bgra_picture.h"
#include "sampling/win/win_geometry.h"

namespace monitor::win {

namespace {

// Under Wine a blit of more than about half a megabyte costs four times as much per pixel
// as a smaller one (measured: 1251 x 101 pixels 0.22 ms, 1251 x 130 pixels 1.1 ms), and
// each blit costs about 0.09 ms of its own: a wide zone is fetched in a few bands of rows.
constexpr int64_t kBandPixels = 128 * 1024;

}  // namespace

bool GdiDesktop::takeContext() {
    ScreenDc fresh = ScreenDc::open();
    if (!fresh) return false;
    ++m_counters.contexts;
    // The new context first, then the previous one given back.
    std::swap(m_dc, fresh);
    fresh.reset();
    const DesktopRects rects = desktopRects();
    m_virtual = rects.virtualScreen;
    m_monitors = rects.monitors;
    return true;
}

void GdiDesktop::release() {
    m_dc.reset();
    m_dib.reset();
}

bool GdiDesktop::fetch(GridCache& cache) {
    if (!m_dc || cache.empty()) return false;
    const ScreenRect box = cache.box();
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
    const GridAxis& rows = cache.rows();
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
    fillFromBgra(cache, m_dib.bits(), m_dib.rowBytes(), box, m_monitors);
    return true;
}

PixelColour GdiDesktop::readPixel(int32_t x, int32_t y) {
    if (!m_dc) return kReadFailed;
    ++m_counters.pixelReads;
    // COLORREF is 0x00BBGGRR, and CLR_INVALID, off the screen, has every bit set.
    return GetPixel(m_dc.get(), x, y);
}

bool GdiDesktop::paintBlack(int32_t x, int32_t y) {
    if (!m_dc) return false;
    ++m_counters.marks;
    if (SetPixel(m_dc.get(), x, y, RGB(0, 0, 0)) == CLR_INVALID) return false;
    if (m_markBox.empty())
        m_markBox = {x, y, x + 1, y + 1};
    else
        m_markBox = {std::min(m_markBox.left, x), std::min(m_markBox.top, y),
                     std::max(m_markBox.right, x + 1), std::max(m_markBox.bottom, y + 1)};
    return true;
}

void GdiDesktop::beginMarks() {
    if (m_markBox.empty()) return;
    const auto holds = [](const ScreenRect& outer, const ScreenRect& inner) {
        return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
               outer.bottom >= inner.bottom;
    };
    const ScreenRect box = std::exchange(m_markBox, {});
    if (std::any_of(m_marked.begin(), m_marked.end(),
                    [&](const ScreenRect& kept) { return holds(kept, box); }))
        return;
    std::erase_if(m_marked, [&](const ScreenRect& kept) { return holds(box, kept); });
    m_marked.push_back(box);
}

void GdiDesktop::clearMarks() {
    beginMarks();
    for (const ScreenRect& box : m_marked) {
        // The desktop's own coordinates are the screen's; its children are the top-level
        // windows, frames included.
        const RECT area{box.left, box.top, box.right, box.bottom};
        RedrawWindow(nullptr, &area, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    }
    m_marked.clear();
}

}  // namespace monitor::win
