#include "sampling/portal/portal_geometry.h"

#include <utility>

namespace monitor {

void PortalGeometry::watch(Changed changed, Lost) {
    // The share, once had, is that monitor's until the next start: there is nothing to lose.
    m_changed = std::move(changed);
}

void PortalGeometry::tellSize(int32_t width, int32_t height) {
    m_layout = ScreenLayout{width, height, {}};
    if (m_changed) m_changed(*m_layout);
}

}  // namespace monitor
