/*
 * Puts the program in the system tray, with a menu to choose the mode, show the window or quit,
 * and optional entries for identifying strips and choosing a port. Menu entries act only through
 * the callbacks handed in. News comes back through showMode(), showStatus() and showPort(), which
 * store what they are told and rebuild the tooltip from all three.
 */
#include "app/tray_icon.h"

#include <QActionGroup>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "engine/controller_record.h"

namespace monitor {

namespace {

struct ModeEntry {
    int16_t mode;
    const char* text;
};
// The order of the window's buttons.
constexpr std::array<ModeEntry, 4> kModes{{
    {kModeOn, "ON"},
    {kModeRnd, "RND"},
    {kModeAuto, "AUTO"},
    {kModeOff, "OFF"},
}};

// A mode without an entry in kModes shows as "?" in the tooltip.
QString modeText(int16_t mode) {
    for (const ModeEntry& entry : kModes)
        if (entry.mode == mode) return QLatin1String(entry.text);
    return QStringLiteral("?");
}

QPixmap drawIcon(int side) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Shapes are laid out on a 32 by 32 grid and scaled by u: at side 16, u is 0.5 and the left
    // strip is 1.5 pixels wide and 8 tall.
    const qreal u = side / 32.0;
    // The strips, on the wall behind the monitor.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xF0, 0x62, 0x92));
    painter.drawRoundedRect(QRectF(1 * u, 6 * u, 3 * u, 16 * u), 1.5 * u, 1.5 * u);
    painter.setBrush(QColor(0xF5, 0xC2, 0x3C));
    painter.drawRoundedRect(QRectF(5 * u, 1 * u, 22 * u, 3 * u), 1.5 * u, 1.5 * u);
    painter.setBrush(QColor(0x4F, 0xB3, 0xE8));
    painter.drawRoundedRect(QRectF(28 * u, 6 * u, 3 * u, 16 * u), 1.5 * u, 1.5 * u);
    // The monitor and its stand.
    painter.setBrush(QColor(0x2B, 0x2F, 0x36));
    painter.drawRoundedRect(QRectF(5 * u, 5 * u, 22 * u, 18 * u), 2 * u, 2 * u);
    painter.drawRect(QRectF(14 * u, 23 * u, 4 * u, 4 * u));
    painter.drawRoundedRect(QRectF(9 * u, 27 * u, 14 * u, 3 * u), 1.5 * u, 1.5 * u);
    painter.setBrush(QColor(0x5C, 0x6B, 0x80));
    // Painted after the monitor's body, which stays visible as a frame two units wide on each
    // side.
    painter.drawRect(QRectF(7 * u, 7 * u, 18 * u, 14 * u));
    return pixmap;
}

}  // namespace

QIcon monitorIcon() {
    QIcon icon;
    // Each size is drawn on its own, so the tray can be given a sharp pixmap near the size it
    // needs instead of a scaled one.
    for (int side : {16, 22, 24, 32, 48, 64, 128}) icon.addPixmap(drawIcon(side));
    return icon;
}

TrayIcon::TrayIcon(QString portName, Actions actions, QObject* parent)
    : QObject(parent), m_portName(std::move(portName)), m_actions(std::move(actions)) {
    m_menu = new QMenu;
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    auto* group = new QActionGroup(m_menu);
    group->setExclusive(true);
    for (const ModeEntry& entry : kModes) {
        QAction* action = m_menu->addAction(QLatin1String(entry.text));
        action->setCheckable(true);
        group->addAction(action);
        const int16_t mode = entry.mode;
        // The same handlers as the buttons; the window then ticks what it selected.
        connect(action, &QAction::triggered, this, [this, mode] { m_actions.selectMode(mode); });
        // Indexed by the mode's value, not its place in kModes, so showMode() finds the action
        // directly. A new mode's value has to fit the array.
        m_modeActions[static_cast<size_t>(mode)] = action;
    }
    m_menu->addSeparator();
    m_showAction = m_menu->addAction(QStringLiteral("Show window"));
    connect(m_showAction, &QAction::triggered, this, [this] { m_actions.showWindow(); });
    connect(m_menu->addAction(QStringLiteral("Quit")), &QAction::triggered, this,
            [this] { m_actions.quit(); });

    m_icon = new QSystemTrayIcon(monitorIcon(), this);
    m_icon->setObjectName(QStringLiteral("trayIcon"));
    m_icon->setContextMenu(m_menu);
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
        // Other activation reasons, such as the request for the context menu, must not bring up
        // the window.
        if (why == QSystemTrayIcon::Trigger) m_actions.showWindow();
    });
    // Needs m_icon and the mode actions in place, since it checks an action and sets the tooltip.
    showMode(kModeOff);
    m_icon->show();
}

TrayIcon::~TrayIcon() {
    // The icon itself is deleted later, as a child of this object, so it is hidden before its menu
    // goes.
    m_icon->hide();
    delete m_menu;  // a menu with no parent widget is ours to delete
}

void TrayIcon::showMode(int16_t mode) {
    m_mode = mode;
    // setChecked() emits toggled but not triggered, so showing a mode does not select it again.
    // The exclusive group unchecks the previous entry. A mode without an action leaves the check
    // mark where it was.
    if (mode >= 0 && static_cast<size_t>(mode) < m_modeActions.size() && m_modeActions[static_cast<size_t>(mode)])
        m_modeActions[static_cast<size_t>(mode)]->setChecked(true);
    updateToolTip();
}

void TrayIcon::showStatus(const QString& status) {
    m_status = status;
    updateToolTip();
}

void TrayIcon::showPort(const QString& portName) {
    m_portName = portName;
    updateToolTip();
}

void TrayIcon::addIdentifyEntry(std::function<void()> identify) {
    auto* action = new QAction(QStringLiteral("Identify strips"), m_menu);
    action->setObjectName(QStringLiteral("identifyStrips"));
    connect(action, &QAction::triggered, this, [identify = std::move(identify)] { identify(); });
    // Inserted before "Show window", so it lands below the separator. The port menu uses the same
    // spot, so whichever is added later sits lower.
    m_menu->insertAction(m_showAction, action);
}

void TrayIcon::addPortMenu(std::function<QList<SerialDevice>()> list,
                           std::function<QString()> current,
                           std::function<void(const QString& path)> choose) {
    auto* ports = new QMenu(QStringLiteral("Port"), m_menu);
    ports->setObjectName(QStringLiteral("portMenu"));
    // Filled each time it opens: devices come and go while the program runs.
    connect(ports, &QMenu::aboutToShow, this, [ports, list, current, choose] {
        // Deletes the entries of the last opening along with their connections, so choices do not
        // pile up.
        ports->clear();
        const QString inUse = current();
        const QList<SerialDevice> devices = list();
        if (devices.isEmpty())
            ports->addAction(QStringLiteral("No serial devices found"))->setEnabled(false);
        for (const SerialDevice& device : devices) {
            const QString text =
                device.description.isEmpty()
                    ? device.path
                    : QStringLiteral("%1 (%2)").arg(device.path, device.description);
            QAction* action = ports->addAction(text);
            action->setCheckable(true);
            // Compared as exact text; when the port in use is not among the listed paths, no entry
            // is checked.
            action->setChecked(device.path == inUse);
            const QString path = device.path;
            QObject::connect(action, &QAction::triggered, ports, [choose, path] { choose(path); });
        }
    });
    m_menu->insertMenu(m_showAction, ports);
}

void TrayIcon::updateToolTip() {
    // AUTO on /dev/ttyUSB0 reads "Monitor: AUTO on /dev/ttyUSB0", with a status on a second line.
    // Both arguments go into one arg() call, so a "%1" inside a port name is not replaced.
    QString tip = m_portName.isEmpty()
                      ? QStringLiteral("Monitor: %1").arg(modeText(m_mode))
                      : QStringLiteral("Monitor: %1 on %2").arg(modeText(m_mode), m_portName);
    if (!m_status.isEmpty()) tip += QLatin1Char('\n') + m_status;
    m_icon->setToolTip(tip);
}

}  // namespace monitor
