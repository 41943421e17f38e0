#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <chrono>
#include <cstdint>
#include <functional>

namespace monitor {

struct Form1Controls;

/// How long the settings wait after a change before they are written: a slider dragged
/// across its range is written once, not at every step.
inline constexpr std::chrono::milliseconds kSettingsStoreDelay{1000};

/// The window's settings kept between runs (--remember): the nine colour sliders, the speed
/// slider, the mark box, the size last set with "Set", the mode and the brightness limit.
/// They are written to one file in the user's config folder, atomically, once they have
/// stopped changing for a moment, and at the end; nothing is written when nothing changed.
class RememberedSettings final : public QObject {
    Q_OBJECT
public:
    /// What the settings read from the light and do to it besides the controls.
    struct Light {
        std::function<int16_t()> mode;
        std::function<void(int16_t mode)> selectMode;                // as the button would
        std::function<void(int width, int height)> enterScreenSize;  // typed, then "Set"
        std::function<int()> maxBrightness;
        std::function<void(int percent)> setMaxBrightness;
    };
    /// What the command line gave, which wins over what was kept.
    struct Given {
        bool mode = false;
        bool screen = false;
        bool maxBrightness = false;
    };

    /// $XDG_CONFIG_HOME/monitor/monitor.conf, or ~/.config/monitor/monitor.conf.
    static QString defaultPath();

    RememberedSettings(const Form1Controls& controls, Light light, QString path = defaultPath(),
                       std::chrono::milliseconds delay = kSettingsStoreDelay,
                       QObject* parent = nullptr);
    /// Writes what is still waiting.
    ~RememberedSettings() override;

    /// Puts the kept values into the window, all but those given; from then on changes are
    /// kept. A value that cannot be read or lies out of range is left at its start value, and
    /// all such are said in one warning.
    void restore(Given given);
    /// The mode or the brightness limit may have changed.
    void lightChanged() { changed(); }
    /// Writes now whatever differs from what the file holds.
    void flush();

    const QString& path() const { return m_path; }

private:
    void changed();
    void onSet();
    QVariantMap current() const;

    const Form1Controls& m_ui;
    Light m_light;
    QString m_path;
    QTimer m_delay;
    QString m_screen;      // the size last set with "Set", as WxH; empty for none
    QVariantMap m_stored;  // what the file holds
    bool m_following = false;
    bool m_writeFailureSaid = false;
};

}  // namespace monitor
