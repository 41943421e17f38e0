#include "sampling/x11/damage_watch.h"

#include <algorithm>

#include "sampling/x11/xcb_ptr.h"

namespace monitor::x11 {

namespace {
// Past this many rectangles, one bounding box: a busy screen costs no more to look up.
constexpr size_t kMaxRects = 16;
}  // namespace

DamageWatch::~DamageWatch() {
    if (m_damage != 0) xcb_damage_destroy(m_connection, m_damage);
}

bool DamageWatch::setUp(xcb_connection_t* connection, xcb_window_t root) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(connection, &xcb_damage_id);
    if (ext == nullptr || ext->present == 0) return false;
    XcbPtr<xcb_damage_query_version_reply_t> version(xcb_damage_query_version_reply(
        connection, xcb_damage_query_version(connection, 1, 1), nullptr));
    if (!version) return false;
    const xcb_damage_damage_t d = xcb_generate_id(connection);
    XcbPtr<xcb_generic_error_t> error(xcb_request_check(
        connection,
        xcb_damage_create_checked(connection, d, root, XCB_DAMAGE_REPORT_LEVEL_DELTA_RECTANGLES)));
    if (error || xcb_connection_has_error(connection) != 0) return false;
    m_connection = connection;
    m_damage = d;
    m_notify = static_cast<uint8_t>(ext->first_event + XCB_DAMAGE_NOTIFY);
    return true;
}

bool DamageWatch::take(const xcb_generic_event_t& event) {
    if (m_damage == 0 || (event.response_type & 0x7F) != m_notify) return false;
    const auto& notify = reinterpret_cast<const xcb_damage_notify_event_t&>(event);
    // Drawn before the last subtract was handled: that fetch has it already.
    if (static_cast<int16_t>(notify.sequence - m_subtracted) < 0) return true;
    const xcb_rectangle_t& a = notify.area;
    add({a.x, a.y, a.x + a.width, a.y + a.height});
    return true;
}

void DamageWatch::add(const ScreenRect& box) {
    if (box.empty()) return;
    for (const ScreenRect& r : m_damaged) {
        if (r.left <= box.left && r.top <= box.top && box.right <= r.right &&
            box.bottom <= r.bottom)
            return;
    }
    if (m_damaged.size() < kMaxRects) {
        m_damaged.push_back(box);
        return;
    }
    ScreenRect all = box;
    for (const ScreenRect& r : m_damaged) all.add(r);
    m_damaged.assign(1, all);
}

bool DamageWatch::meets(const ScreenRect& box) const {
    return std::any_of(m_damaged.begin(), m_damaged.end(),
                       [&](const ScreenRect& r) { return r.meets(box); });
}

void DamageWatch::subtract() {
    m_subtracted = static_cast<uint16_t>(
        xcb_damage_subtract(m_connection, m_damage, XCB_NONE, XCB_NONE).sequence);
    m_damaged.clear();
}

}  // namespace monitor::x11
