#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>

#include "link/port_choice.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace monitor {

/// The program's icon, drawn here so it needs no file or image plugin: a monitor with its
/// three light strips, left, top and right.
QIcon monitorIcon();

/// The icon in the desktop's tray, when it has one: a menu with the four modes (the current
/// one ticked), "Show window" and "Quit", and a tooltip with the mode and the port.
class TrayIcon final : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(int16_t mode)> selectMode;
        std::function<void()> showWindow;
        std::function<void()> quit;
    };

    TrayIcon(QString portName, Actions actions, QObject* parent = nullptr);
    ~TrayIcon() override;

    /// Ticks the mode in the menu and names it in the tooltip.
    void showMode(int16_t mode);
    /// A line under the mode in the tooltip, such as a lost controller; empty for none.
    void showStatus(const QString& status);
    /// The port the tooltip names.
    void showPort(const QString& portName);

    /// "Identify strips", above "Show window".
    void addIdentifyEntry(std::function<void()> identify);
    /// The "Port" submenu, above "Show window": the serial devices found when it opens
    /// (listed by list), the one in use (current) ticked; a click on one calls choose.
    void addPortMenu(std::function<QList<SerialDevice>()> list, std::function<QString()> current,
                     std::function<void(const QString& path)> choose);

    QSystemTrayIcon* icon() const { return m_icon; }
    QMenu* menu() const { return m_menu; }

private:
    void updateToolTip();

    QString m_portName;
    Actions m_actions;
    QMenu* m_menu = nullptr;
    QSystemTrayIcon* m_icon = nullptr;
    QAction* m_showAction = nullptr;          // the entries added later go above it
    std::array<QAction*, 4> m_modeActions{};  // indexed by mode
    int16_t m_mode = 0;
    QString m_status;
};

}  // namespace monitor
