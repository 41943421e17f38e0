#include "sampling/x11/x11_outputs.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "sampling/x11/x11_display.h"
#include "sampling/x11/xcb_ptr.h"

namespace monitor {

namespace {

std::string displayName(const std::string& display) {
    if (!display.empty()) return display;
    const char* env = std::getenv("DISPLAY");
    return env == nullptr ? std::string() : std::string(env);
}

}  // namespace

X11Outputs::X11Outputs(const std::string& display) {
    const std::string name = displayName(display);
    if (name.empty()) {
        m_error = "no display: DISPLAY is not set";
        return;
    }
    int screenNumber = 0;
    m_connection = xcb_connect(name.c_str(), &screenNumber);
    if (const int error = xcb_connection_has_error(m_connection); error != 0) {
        m_error = x11ConnectionProblem(error, name, screenNumber);
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) {
        m_error = "display " + name + " has no screen " + std::to_string(screenNumber);
        return;
    }
    m_root = it.data->root;
    m_rootWidth = it.data->width_in_pixels;
    m_rootHeight = it.data->height_in_pixels;

    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(m_connection, &xcb_randr_id);
    if (randr == nullptr || randr->present == 0) return;  // no RandR: no monitors, no notices
    m_randrEvent = randr->first_event;
    const XcbPtr<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
        m_connection, xcb_randr_query_version(m_connection, 1, 5), nullptr));
    if (!version) return;
    m_monitors =
        version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 5);
    // Defining or removing a monitor sends no RandR event of its own: the server tells of it
    // with a ConfigureNotify on the root window, which resizing the screen sends as well.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    xcb_randr_select_input(m_connection, m_root,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    xcb_flush(m_connection);
}

X11Outputs::~X11Outputs() {
    if (m_connection != nullptr) xcb_disconnect(m_connection);
}

bool X11Outputs::ok() const {
    return m_connection != nullptr && xcb_connection_has_error(m_connection) == 0 &&
           m_error.empty();
}

bool X11Outputs::connectionLost() {
    if (m_connection != nullptr && xcb_connection_has_error(m_connection) != 0 && m_error.empty())
        m_error = "the connection to the X server was lost";
    return !ok();
}

int X11Outputs::fd() const {
    return m_connection == nullptr ? -1 : xcb_get_file_descriptor(m_connection);
}

std::optional<ScreenLayout> X11Outputs::layout() {
    if (!ok()) return std::nullopt;
    // The root's size now, not at connection time: the screen may have been resized since.
    const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(m_connection, m_root);
    xcb_randr_get_monitors_cookie_t monitorsCookie{};
    if (m_monitors) monitorsCookie = xcb_randr_get_monitors(m_connection, m_root, 1);

    ScreenLayout layout;
    layout.width = m_rootWidth;
    layout.height = m_rootHeight;
    if (const XcbPtr<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(m_connection, geometryCookie, nullptr));
        geometry) {
        layout.width = m_rootWidth = geometry->width;
        layout.height = m_rootHeight = geometry->height;
    }
    if (!m_monitors) return connectionLost() ? std::nullopt : std::optional(layout);

    const XcbPtr<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(m_connection, monitorsCookie, nullptr));
    if (!reply) return connectionLost() ? std::nullopt : std::optional(layout);
    // The names are atoms: every name asked for before the first answer is read.
    std::vector<xcb_get_atom_name_cookie_t> names;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* info = it.data;
        layout.monitors.push_back(
            {{}, info->x, info->y, info->width, info->height, info->primary != 0});
        names.push_back(xcb_get_atom_name(m_connection, info->name));
    }
    for (size_t i = 0; i < names.size(); ++i) {
        const XcbPtr<xcb_get_atom_name_reply_t> name(
            xcb_get_atom_name_reply(m_connection, names[i], nullptr));
        if (name) {
            layout.monitors[i].name.assign(
                xcb_get_atom_name_name(name.get()),
                static_cast<size_t>(xcb_get_atom_name_name_length(name.get())));
        }
    }
    if (connectionLost()) return std::nullopt;
    return layout;
}

bool X11Outputs::takeChanges() {
    if (!ok()) return false;
    bool changed = false;
    // poll_for_event reads the socket once and then hands out what is queued, including the
    // events that came in while an earlier reply was awaited.
    while (const XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(m_connection)}) {
        const uint8_t type = event->response_type & 0x7F;
        if (type == XCB_CONFIGURE_NOTIFY) {
            changed = changed ||
                      reinterpret_cast<const xcb_configure_notify_event_t*>(event.get())->window ==
                          m_root;
        } else if (m_randrEvent != 0 && (type == m_randrEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                                         type == m_randrEvent + XCB_RANDR_NOTIFY)) {
            changed = true;
        }
    }
    connectionLost();
    return changed;
}

}  // namespace monitor
