#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "sampling/screen_capture.h"

namespace monitor {

/// The whole X11 desktop (the root window of the default screen), through XCB. Uses MIT-SHM
/// where the server has it, plain image requests where it does not.
///
/// The handle is one connection with its graphics context, staging pixmap and shared-memory
/// segment. A renewal makes a new pixmap and segment on the same connection and gives the
/// old ones back; only when the connection no longer works does it open a new one. A
/// renewal that fails keeps what works and says so once (takeWarning). A scan costs one
/// round trip: its rows are gathered in the staging pixmap and come back as one image.
class X11ScreenCapture final : public ScreenCapture {
public:
    /// displayName empty: $DISPLAY.
    explicit X11ScreenCapture(std::string displayName = {});
    ~X11ScreenCapture() override;
    X11ScreenCapture(const X11ScreenCapture&) = delete;
    X11ScreenCapture& operator=(const X11ScreenCapture&) = delete;

    bool acquire() override;
    void renew() override;
    void release() override;
    void beginScan(const ScanGrid& grid) override;
    PixelColour readPixel(int32_t x, int32_t y) override;
    void paintBlack(int32_t x, int32_t y) override;
    std::string errorString() const override;
    std::string takeWarning() override;
    bool connectionLost() const override;

    /// Whether the current handle reads through shared memory.
    bool usesShm() const;

private:
    struct Handle;
    struct ScanCache;

    PixelColour readDirect(int32_t x, int32_t y);
    /// Fills the cache's values for its columns and rows from the screen.
    void fetch(ScanCache& cache);
    void warnOnce(const std::string& text);
    /// Whether there is a handle and its connection works; notes a connection that broke.
    bool connectionWorks();

    std::string m_displayName;
    std::unique_ptr<Handle> m_handle;
    std::unique_ptr<ScanCache> m_cache;
    std::string m_error;
    std::deque<std::string> m_warnings;  // not yet taken, oldest first
    std::string m_reported;              // the last warning given, so that it is given once
    bool m_lost = false;                 // the connection broke since the current scan began
};

}  // namespace monitor
