/*
 * Makes, moves and frees the bitmap in memory that screen blits land in. make builds a local
 * section and returns it only once the bitmap and its memory exist; on failure the local's
 * destructor runs reset, which frees whatever was created by then.
 */
#include "sampling/win/gdi_objects.h"

#include <utility>

#include "base/win_error.h"

namespace monitor::win {

DibSection DibSection::make(int32_t width, int32_t height, std::string& error) {
    DibSection section;
    section.m_dc = CreateCompatibleDC(nullptr);
    if (section.m_dc == nullptr) {
        error = "CreateCompatibleDC failed: " + systemErrorText(GetLastError());
        return {};
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // negative: the first row in memory is the top one
    info.bmiHeader.biPlanes = 1;
    // At four bytes a pixel the rows need no padding, which rowBytes() relies on: 1251 pixels take
    // 5004 bytes.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    section.m_bitmap =
        CreateDIBSection(section.m_dc, &info, DIB_RGB_COLORS, &section.m_bits, nullptr, 0);
    if (section.m_bitmap == nullptr || section.m_bits == nullptr) {
        error = "CreateDIBSection of " + std::to_string(width) + "x" + std::to_string(height) +
                " failed: " + systemErrorText(GetLastError());
        section.m_bits = nullptr;
        return {};
    }
    section.m_previous = SelectObject(section.m_dc, section.m_bitmap);
    section.m_width = width;
    section.m_height = height;
    return section;
}

DibSection& DibSection::operator=(DibSection&& other) noexcept {
    // Moving onto itself must stop here, or reset() would free the very handles to be kept.
    // Afterwards other holds only nulls, so its destructor frees nothing.
    if (this == &other) return *this;
    reset();
    m_dc = std::exchange(other.m_dc, nullptr);
    m_bitmap = std::exchange(other.m_bitmap, nullptr);
    m_previous = std::exchange(other.m_previous, nullptr);
    m_bits = std::exchange(other.m_bits, nullptr);
    m_width = std::exchange(other.m_width, 0);
    m_height = std::exchange(other.m_height, 0);
    return *this;
}

void DibSection::reset() {
    // A bitmap still selected into a context cannot be deleted.
    if (m_dc != nullptr && m_previous != nullptr) SelectObject(m_dc, m_previous);
    if (m_bitmap != nullptr) DeleteObject(m_bitmap);
    if (m_dc != nullptr) DeleteDC(m_dc);
    // Cleared so that a second reset(), such as the destructor's, finds nothing to free.
    m_dc = nullptr;
    m_bitmap = nullptr;
    m_previous = nullptr;
    m_bits = nullptr;
    m_width = 0;
    m_height = 0;
}

}  // namespace monitor::win
