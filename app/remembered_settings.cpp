#include "app/remembered_settings.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSize>
#include <QSlider>
#include <QStandardPaths>
#include <QStringList>
#include <array>
#include <cstdio>
#include <optional>

#include "app/command_line.h"
#include "app/failure_report.h"
#include "app/form1_controls.h"
#include "engine/controller_record.h"
#include "engine/scan_areas.h"
#include "link/brightness_limit.h"

namespace monitor {

namespace {

constexpr std::array<const char*, kZones> kZoneNames{"left", "top", "right"};
const QString kMode = QStringLiteral("light/mode");
const QString kSpeed = QStringLiteral("light/speed");
const QString kMark = QStringLiteral("light/mark");
const QString kScreen = QStringLiteral("light/screen");
const QString kMaxBrightness = QStringLiteral("light/maxBrightness");

QString channelKey(int zone, const char* channel) {
    return QStringLiteral("%1/%2").arg(QLatin1String(kZoneNames[static_cast<size_t>(zone)]),
                                       QLatin1String(channel));
}

/// A whole number written in plain digits within minimum..maximum.
std::optional<int> wholeIn(const QString& text, int minimum, int maximum) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(text).hasMatch()) return std::nullopt;
    const int value = text.toInt();
    if (value < minimum || value > maximum) return std::nullopt;
    return value;
}

/// The size as "Set" would take it: digits only, and rectangles that fit.
std::optional<QSize> settableSize(const QString& width, const QString& height) {
    const std::optional<QSize> size =
        screenSizeFromText(QStringLiteral("%1x%2").arg(width, height));
    if (!size) return std::nullopt;
    ControllerRecord scratch;
    if (recomputeAreas(scratch, width.toStdString(), height.toStdString())) return std::nullopt;
    return size;
}

}  // namespace

QString RememberedSettings::defaultPath() {
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                           QStringLiteral("/monitor/monitor.conf"));
}

RememberedSettings::RememberedSettings(const Form1Controls& controls, Light light, QString path,
                                       std::chrono::milliseconds delay, QObject* parent)
    : QObject(parent), m_ui(controls), m_light(std::move(light)), m_path(std::move(path)) {
    m_delay.setSingleShot(true);
    m_delay.setInterval(delay);
    connect(&m_delay, &QTimer::timeout, this, &RememberedSettings::flush);
    for (int zone = 0; zone < kZones; ++zone) {
        const size_t z = static_cast<size_t>(zone);
        for (QSlider* slider : {m_ui.slR[z], m_ui.slG[z], m_ui.slB[z]})
            connect(slider, &QSlider::valueChanged, this, &RememberedSettings::changed);
    }
    connect(m_ui.Slider1, &QSlider::valueChanged, this, &RememberedSettings::changed);
    connect(m_ui.chkMark, &QCheckBox::toggled, this, &RememberedSettings::changed);
    // After the window's own handler: the size counts once "Set" has taken it.
    connect(m_ui.cmdSet, &QPushButton::clicked, this, &RememberedSettings::onSet);
}

RememberedSettings::~RememberedSettings() {
    if (m_following) flush();
}

void RememberedSettings::restore(Given given) {
    QSettings file(m_path, QSettings::IniFormat);
    QStringList leftAside;
    QVariantMap stored;
    // Each kept value, checked; what fails is named with what it should have been.
    const auto take = [&](const QString& key, const QString& expected,
                          const std::function<bool(const QString&)>& use) {
        if (!file.contains(key)) return;
        const QString text = file.value(key).toString();
        if (use(text)) {
            stored.insert(key, file.value(key));
        } else {
            leftAside << QStringLiteral("%1=%2 (not %3)").arg(key, text, expected);
        }
    };

    if (file.status() == QSettings::FormatError) {
        reportWarning(QStringLiteral("cannot read the kept settings in %1 (not a settings "
                                     "file): the start values are used")
                          .arg(m_path));
    } else {
        static const char* const kChannels[] = {"red", "green", "blue"};
        for (int zone = 0; zone < kZones; ++zone) {
            const size_t z = static_cast<size_t>(zone);
            const std::array<QSlider*, 3> sliders{m_ui.slR[z], m_ui.slG[z], m_ui.slB[z]};
            for (size_t c = 0; c < sliders.size(); ++c) {
                QSlider* slider = sliders[c];
                take(channelKey(zone, kChannels[c]), QStringLiteral("0 to 255"),
                     [slider](const QString& text) {
                         const std::optional<int> v =
                             wholeIn(text, slider->minimum(), slider->maximum());
                         if (v) slider->setValue(*v);
                         return v.has_value();
                     });
            }
        }
        take(kSpeed, QStringLiteral("1 to 5"), [this](const QString& text) {
            const std::optional<int> v =
                wholeIn(text, m_ui.Slider1->minimum(), m_ui.Slider1->maximum());
            if (v) m_ui.Slider1->setValue(*v);
            return v.has_value();
        });
        take(kMark, QStringLiteral("true or false"), [this](const QString& text) {
            if (text != QLatin1String("true") && text != QLatin1String("false")) return false;
            m_ui.chkMark->setChecked(text == QLatin1String("true"));
            return true;
        });
        take(kScreen, QStringLiteral("a size that \"Set\" takes, such as 1920x1080"),
             [this, given](const QString& text) {
                 const QStringList sides = text.split(QLatin1Char('x'));
                 const std::optional<QSize> size =
                     sides.size() == 2 ? settableSize(sides[0], sides[1]) : std::nullopt;
                 if (!size) return false;
                 m_screen = text;
                 if (!given.screen) m_light.enterScreenSize(size->width(), size->height());
                 return true;
             });
        take(kMaxBrightness, QStringLiteral("1 to 100"), [this, given](const QString& text) {
            const std::optional<int> v = brightnessFromText(text);
            if (v && !given.maxBrightness) m_light.setMaxBrightness(*v);
            return v.has_value();
        });
        // Last: the mode's first frames go out with everything else in place.
        take(kMode, QStringLiteral("off, on, rnd or auto"), [this, given](const QString& text) {
            const std::optional<int16_t> mode = modeFromName(text);
            if (mode && !given.mode && *mode != kModeOff) m_light.selectMode(*mode);
            return mode.has_value();
        });
    }
    if (!leftAside.isEmpty()) {
        reportWarning(QStringLiteral("kept settings left aside in %1: %2; their start values are "
                                     "used")
                          .arg(m_path, leftAside.join(QLatin1String(", "))));
    }
    m_stored = stored;
    m_following = true;
}

void RememberedSettings::changed() {
    if (m_following) m_delay.start();
}

void RememberedSettings::onSet() {
    if (const std::optional<QSize> size = settableSize(m_ui.txtResX->text(), m_ui.txtResY->text()))
        m_screen = QStringLiteral("%1x%2").arg(size->width()).arg(size->height());
    changed();
}

QVariantMap RememberedSettings::current() const {
    static const char* const kChannels[] = {"red", "green", "blue"};
    QVariantMap values;
    for (int zone = 0; zone < kZones; ++zone) {
        const size_t z = static_cast<size_t>(zone);
        const std::array<QSlider*, 3> sliders{m_ui.slR[z], m_ui.slG[z], m_ui.slB[z]};
        for (size_t c = 0; c < sliders.size(); ++c)
            values.insert(channelKey(zone, kChannels[c]), QString::number(sliders[c]->value()));
    }
    values.insert(kSpeed, QString::number(m_ui.Slider1->value()));
    values.insert(kMark,
                  m_ui.chkMark->isChecked() ? QStringLiteral("true") : QStringLiteral("false"));
    if (!m_screen.isEmpty()) values.insert(kScreen, m_screen);
    values.insert(kMaxBrightness, QString::number(m_light.maxBrightness()));
    values.insert(kMode, modeName(m_light.mode()));
    return values;
}

void RememberedSettings::flush() {
    m_delay.stop();
    const QVariantMap values = current();
    QVariantMap asRead;
    for (auto it = m_stored.cbegin(); it != m_stored.cend(); ++it)
        asRead.insert(it.key(), it.value().toString());
    if (values == asRead) return;
    // Written through a file of its own beside the old one and renamed over it, so a reader
    // never finds half a file. QSettings does that itself, but leaves a file it cannot read
    // as it is: that one is replaced the same way here.
    const bool unreadable =
        QSettings(m_path, QSettings::IniFormat).status() == QSettings::FormatError;
    const QString target = unreadable ? m_path + QStringLiteral(".new") : m_path;
    if (unreadable) QFile::remove(target);
    QSettings file(target, QSettings::IniFormat);
    file.setAtomicSyncRequired(true);
    for (auto it = values.cbegin(); it != values.cend(); ++it) file.setValue(it.key(), it.value());
    file.sync();
    if (file.status() == QSettings::NoError && unreadable &&
        std::rename(QFile::encodeName(target).constData(), QFile::encodeName(m_path).constData()) !=
            0)
        QFile::remove(target);
    if (file.status() != QSettings::NoError) {
        if (!m_writeFailureSaid) {
            m_writeFailureSaid = true;
            reportWarning(QStringLiteral("cannot keep the settings in %1: %2")
                              .arg(m_path, file.status() == QSettings::AccessError
                                               ? QStringLiteral("the file cannot be written")
                                               : QStringLiteral("format error")));
        }
        return;
    }
    m_stored = values;
}

}  // namespace monitor
