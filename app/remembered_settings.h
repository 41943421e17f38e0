#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace monitor {

struct Form1Controls;

/// How long the settings wait after a change before they are written: a slider dragged
/// across its range is written once, not at every step.
inline constexpr std::chrono::milliseconds kSettingsStoreDelay{1000};

/// The settings file is a few hundred bytes; one larger than this is not one, and is not read
/// past it.
inline constexpr size_t kMaxSettingsFile = 65536;

/// The window's settings kept between runs (--remember): the nine colour sliders, the speed
/// slider, the mark box, the size last set with "Set", the mode and the brightness limit.
/// They are written to one file in the user's config folder, atomically, once they have
/// stopped changing for a moment, and at the end; nothing is written when nothing changed,
/// unless the file held what could not be used. The file is an INI text: [left], [top] and
/// [right] hold red, green and blue; [light] holds mode, speed, mark, screen and
/// maxBrightness. Keys it does not know are kept as they are.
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
    /// Each light's settings apart: those of the light whose port the start named are in
    /// monitor-<port>.conf beside the default file, the port written with every byte but a
    /// letter or a digit as _ and two hex digits; those of a start naming none, the default
    /// file.
    static QString pathForPort(const QString& namedPort);

    RememberedSettings(const Form1Controls& controls, Light light, QString path = defaultPath(),
                       std::chrono::milliseconds delay = kSettingsStoreDelay,
                       QObject* parent = nullptr);
    /// Writes what is still waiting.
    ~RememberedSettings() override;

    /// Puts the kept values into the window, all but those given; from then on changes are
    /// kept. A value that cannot be read or lies out of range is left at its start value, and
    /// all such are said in one warning; a file that is no settings file (a link, not a
    /// regular file, too large, not an INI text) is said once and replaced at the next write.
    void restore(Given given);
    /// The mode or the brightness limit may have changed.
    void lightChanged() { changed(); }
    /// Writes now whatever differs from what the file holds.
    void flush();

    const QString& path() const { return m_path; }
    /// Read instead of the file while the file is not there yet: a light's own settings
    /// start from what the default file kept.
    void startFrom(const QString& path) { m_startFrom = path; }

private:
    using Values = QMap<QString, QString>;  // "group/key" to the value's text
    struct Setting;
    static const std::vector<Setting>& settings();

    void changed();
    void onSet();
    Values current() const;

    const Form1Controls& m_ui;
    Light m_light;
    QString m_path;
    QString m_startFrom;
    QTimer m_delay;
    QString m_screen;        // the size last set with "Set", as WxH; empty for none
    Values m_stored;         // the settings the file holds
    Values m_others;         // what else it holds, written back as it is
    bool m_replace = false;  // it holds what could not be used: written even if unchanged
    bool m_following = false;
    bool m_writeFailureSaid = false;
};

}  // namespace monitor
