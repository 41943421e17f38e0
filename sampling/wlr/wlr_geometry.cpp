#include "sampling/wlr/wlr_geometry.h"

#include <utility>

#include "sampling/wlr/wlr_connection.h"

namespace monitor {

WlrGeometry::WlrGeometry(std::string display) : m_display(std::move(display)) {}

WlrGeometry::~WlrGeometry() = default;

wlr::Connection& WlrGeometry::connection() {
    if (!m_connection) {
        m_connection = std::make_unique<wlr::Connection>(m_display);
        m_connection->setOutputsChanged([this] {
            if (m_changed) m_changed(m_connection->layout());
        });
        m_connection->setBroken([this] {
            if (m_lost) m_lost(m_connection->errorString());
        });
    }
    return *m_connection;
}

std::optional<ScreenLayout> WlrGeometry::layout() {
    wlr::Connection& c = connection();
    if (!c.usable()) return std::nullopt;
    return c.layout();
}

std::string WlrGeometry::errorString() const {
    return m_connection ? m_connection->errorString() : std::string();
}

void WlrGeometry::watch(Changed changed, Lost lost) {
    m_changed = std::move(changed);
    m_lost = std::move(lost);
    // The layout may have been looked at before the application object existed.
    connection().watchOnEventLoop();
}

}  // namespace monitor
