#include "sampling/x11/x11_geometry.h"

#include <QSocketNotifier>
#include <utility>

#include "sampling/x11/x11_outputs.h"

namespace monitor {

X11Geometry::X11Geometry(std::string display) : m_display(std::move(display)) {}

X11Geometry::~X11Geometry() = default;

X11Outputs& X11Geometry::outputs() {
    if (!m_outputs) m_outputs = std::make_unique<X11Outputs>(m_display);
    return *m_outputs;
}

std::optional<ScreenLayout> X11Geometry::layout() {
    return outputs().layout();
}

std::string X11Geometry::errorString() const {
    return m_outputs ? m_outputs->errorString() : std::string();
}

void X11Geometry::watch(Changed changed, Lost lost) {
    m_changed = std::move(changed);
    m_lost = std::move(lost);
    m_notifier.reset();
    if (!m_changed && !m_lost) return;
    if (const int fd = outputs().fd(); fd >= 0) {
        m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { onReadable(); });
    }
    // Notices that came in with the replies of the first look are already queued, and the
    // descriptor will not become readable for them.
    onReadable();
}

void X11Geometry::onReadable() {
    X11Outputs& x = outputs();
    // Each look is a round trip, during which more notices may be queued: read until none.
    while (x.takeChanges()) {
        const std::optional<ScreenLayout> now = x.layout();
        if (!now) break;
        if (m_changed) m_changed(*now);
    }
    if (!x.ok()) {
        // A closed connection stays readable: stop watching it rather than spin.
        if (m_notifier) m_notifier->setEnabled(false);
        if (const Lost lost = std::exchange(m_lost, {})) lost(x.errorString());
    }
}

}  // namespace monitor
