#pragma once

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sampling/grid_cache.h"

namespace monitor::x11 {

/// What has been drawn on the root window since the last fetch, through DAMAGE: a few
/// rectangles, so that drawing in one zone leaves the others alone, merged into one
/// bounding box when there are too many.
class DamageWatch {
public:
    DamageWatch() = default;
    ~DamageWatch();
    DamageWatch(const DamageWatch&) = delete;
    DamageWatch& operator=(const DamageWatch&) = delete;

    /// Watches root on connection, which must outlive the watch; false when the server
    /// lacks DAMAGE or refused.
    bool setUp(xcb_connection_t* connection, xcb_window_t root);
    /// Whether setUp succeeded.
    explicit operator bool() const { return m_damage != 0; }

    /// Takes in a DamageNotify; false for any other event.
    bool take(const xcb_generic_event_t& event);
    /// Starts afresh: what is drawn from here on belongs to the next fetch. Sends one request.
    void subtract();
    /// Counts a drawing of our own before the server reports it.
    void add(const ScreenRect& box);
    /// Whether anything drawn since lies in box.
    bool meets(const ScreenRect& box) const;
    const std::vector<ScreenRect>& damaged() const { return m_damaged; }

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_damage_damage_t m_damage = 0;
    uint8_t m_notify = 0;  // the event's response type
    std::vector<ScreenRect> m_damaged;
    uint16_t m_subtracted = 0;  // the sequence number of the last DamageSubtract
};

}  // namespace monitor::x11
