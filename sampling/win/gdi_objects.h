#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace monitor::win {

/// The device context of the whole desktop (GetDC of no window), released once by its
/// owner. Through it, coordinates are those of the virtual screen.
class ScreenDc {
public:
    ScreenDc() = default;
    /// A new context; an empty one when the system gave none.
    static ScreenDc open() { return ScreenDc(GetDC(nullptr)); }
    ~ScreenDc() { reset(); }
    ScreenDc(ScreenDc&& other) noexcept : m_dc(other.m_dc) { other.m_dc = nullptr; }
    ScreenDc& operator=(ScreenDc&& other) noexcept {
        if (this != &other) {
            reset();
            m_dc = other.m_dc;
            other.m_dc = nullptr;
        }
        return *this;
    }
    ScreenDc(const ScreenDc&) = delete;
    ScreenDc& operator=(const ScreenDc&) = delete;

    HDC get() const { return m_dc; }
    explicit operator bool() const { return m_dc != nullptr; }
    void reset() {
        if (m_dc != nullptr) ReleaseDC(nullptr, m_dc);
        m_dc = nullptr;
    }

private:
    explicit ScreenDc(HDC dc) : m_dc(dc) {}
    HDC m_dc = nullptr;
};

/// A 32-bit top-down DIB section selected into a memory device context of its own: what a
/// BitBlt from the screen lands in, its pixels readable in memory (blue in the low byte).
class DibSection {
public:
    DibSection() = default;
    /// A section of width x height; an empty one, with error set, when it cannot be made.
    static DibSection make(int32_t width, int32_t height, std::string& error);
    ~DibSection() { reset(); }
    DibSection(DibSection&& other) noexcept { *this = std::move(other); }
    DibSection& operator=(DibSection&& other) noexcept;
    DibSection(const DibSection&) = delete;
    DibSection& operator=(const DibSection&) = delete;

    explicit operator bool() const { return m_bits != nullptr; }
    HDC dc() const { return m_dc; }
    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    size_t rowBytes() const { return static_cast<size_t>(m_width) * 4; }
    /// The pixels; call GdiFlush() after drawing into the section, before reading them.
    const uint8_t* bits() const { return static_cast<const uint8_t*>(m_bits); }
    void reset();

private:
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_previous = nullptr;  // the memory context's own bitmap, put back before deletion
    void* m_bits = nullptr;
    int32_t m_width = 0;
    int32_t m_height = 0;
};

}  // namespace monitor::win
