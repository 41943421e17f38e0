/*
 * Keeps the window's settings as an INI text between runs. One table, settings(), gives for each
 * kept value its key, how it is read now and how it is put back; restore() and current() both walk
 * it, so a new setting needs just one entry there. restore() has to run before anything is kept:
 * it fills m_stored with the accepted values and m_others with the unknown keys, then sets
 * m_following. After that a change restarts the delay timer, and flush() at its end compares
 * current() with m_stored to decide whether to write.
 */
#include "app/remembered_settings.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSize>
#include <QSlider>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringList>
#include <array>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "app/failure_report.h"
#include "app/form1_controls.h"
#include "app/value_words.h"
#include "base/own_file.h"
#include "engine/controller_record.h"
#include "engine/scan_areas.h"
#include "link/brightness_limit.h"
#include "link/port_choice.h"

namespace monitor {

namespace {

/// The size as "Set" would take it: digits only, and rectangles that fit.
std::optional<QSize> settableSize(const QString& width, const QString& height) {
    const std::optional<QSize> size =
        screenSizeFromText(QStringLiteral("%1x%2").arg(width, height));
    if (!size) return std::nullopt;
    // A trial on a throwaway record: a result that tests true means the size was refused, and the
    // areas in use stay untouched either way.
    ControllerRecord scratch;
    if (recomputeAreas(scratch, width.toStdString(), height.toStdString())) return std::nullopt;
    return size;
}

/// The path as the file helpers take it: UTF-8, which is also how Qt 6 names files on Linux.
std::string filePath(const QString& path) {
    return path.toStdString();
}

// Keys outside a group are written under [General], and a key's deeper levels with "\", as
// the INI files of Qt's settings have them.
const QString kGeneral = QStringLiteral("General");

/// The entries of an INI text, or nothing when it is not one: comments (";" or "#"), [group]
/// lines and key=value lines only, in UTF-8 without control characters.
std::optional<QMap<QString, QString>> parseIni(const std::string& bytes) {
    // Stateless, so that a sequence cut off at the end counts as an error instead of waiting for
    // more bytes. The decoding itself happens as the QString below is built, so hasError() may be
    // asked only after that.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(QByteArray::fromStdString(bytes));
    if (utf8.hasError()) return std::nullopt;
    // Carriage returns pass so that files with CRLF line ends can be read; trimmed() takes them
    // off each line.
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control && c != u'\n' && c != u'\r' && c != u'\t')
            return std::nullopt;
    QMap<QString, QString> entries;
    QString group;
    for (const QString& raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#')) continue;
        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']')) return std::nullopt;
            // "[]" gives an empty name and so means the same as [General]: keys without a group
            // prefix.
            group = line.mid(1, line.size() - 2).trimmed();
            if (group == kGeneral) group.clear();
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // Refuses the whole text both for a line without "=" (-1) and for one with an empty key
        // (0).
        if (equals <= 0) return std::nullopt;
        QString key = line.left(equals).trimmed();
        key.replace(u'\\', u'/');
        // Under [light], "mark=true" is stored as light/mark; under [x], "a\b=1" becomes x/a/b. A
        // key that comes twice keeps its last value.
        entries.insert(group.isEmpty() ? key : group + u'/' + key, line.mid(equals + 1).trimmed());
    }
    return entries;
}

/// A value as it was written, without the quotes it may have been given.
QString unquoted(const QString& value) {
    // The size check keeps a lone quote mark from counting as both the opening and the closing
    // one. One pair is taken off; nothing inside is unescaped.
    if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
        return value.mid(1, value.size() - 2);
    return value;
}

/// entries as an INI text, each group's keys together.
std::string iniText(const QMap<QString, QString>& entries) {
    // The reverse of parseIni: the key is cut at its first slash, so x/a/b goes under [x] as a\b,
    // and a key without a slash under [General]. Comments of the file read are not among the
    // entries, so a rewrite drops them.
    QMap<QString, QStringList> groups;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const qsizetype slash = it.key().indexOf(u'/');
        const QString group = slash < 0 ? kGeneral : it.key().left(slash);
        QString key = slash < 0 ? it.key() : it.key().mid(slash + 1);
        key.replace(u'/', u'\\');
        groups[group] << key + u'=' + it.value();
    }
    QString text;
    // [General] first, where a reader looks for keys outside a group.
    QStringList order = groups.keys();
    // removeOne is false when no key lies outside a group, and then no empty [General] is written.
    if (order.removeOne(kGeneral)) order.prepend(kGeneral);
    for (const QString& group : order) {
        if (!text.isEmpty()) text += u'\n';
        text += u'[' + group + QStringLiteral("]\n") + groups[group].join(u'\n') + u'\n';
    }
    return text.toStdString();
}

}  // namespace

/// One kept value: its key, what a good value looks like, the value now (empty when there is
/// none to keep), and how a kept one is put in place (false when it is refused).
struct RememberedSettings::Setting {
    // expected is used only in the warning about a refused value; the checking is done in take.
    // take answers whether the text is good, not whether it was applied: a good value that the
    // command line overrides still gives true, or it would be reported as unusable.
    QString key;
    QString expected;
    std::function<QString(const RememberedSettings&)> value;
    std::function<bool(RememberedSettings&, const QString&, Given)> take;
};

const std::vector<RememberedSettings::Setting>& RememberedSettings::settings() {
    // Built once, at the first call. The order of the entries is the order in which restore()
    // applies them, so an entry that relies on others being in place has to come after them.
    static const std::vector<Setting> table = [] {
        std::vector<Setting> out;
        static constexpr std::array<const char*, kZones> kZoneNames{"left", "top", "right"};
        static constexpr std::array<const char*, 3> kChannels{"red", "green", "blue"};
        for (size_t zone = 0; zone < kZones; ++zone) {
            for (size_t channel = 0; channel < kChannels.size(); ++channel) {
                // Captures both indexes by value, because the table outlives the loops. Zone 2
                // with channel 1 is the key right/green and the slider slG[2].
                const auto slider = [zone, channel](const RememberedSettings& s) {
                    return std::array{s.m_ui.slR, s.m_ui.slG, s.m_ui.slB}[channel][zone];
                };
                out.push_back({QStringLiteral("%1/%2").arg(QLatin1String(kZoneNames[zone]),
                                                           QLatin1String(kChannels[channel])),
                               QStringLiteral("0 to 255"),
                               [slider](const RememberedSettings& s) {
                                   return QString::number(slider(s)->value());
                               },
                               [slider](RememberedSettings& s, const QString& text, Given) {
                                   QSlider* control = slider(s);
                                   // The limits come from the slider itself, so setValue never has
                                   // to clamp; a text outside them is refused and the slider stays
                                   // where it was.
                                   const std::optional<int> v =
                                       wholeNumberIn(text, control->minimum(), control->maximum());
                                   if (v) control->setValue(*v);
                                   return v.has_value();
                               }});
            }
        }
        out.push_back(
            {QStringLiteral("light/speed"), QStringLiteral("1 to 5"),
             [](const RememberedSettings& s) { return QString::number(s.m_ui.Slider1->value()); },
             [](RememberedSettings& s, const QString& text, Given) {
                 const std::optional<int> v =
                     wholeNumberIn(text, s.m_ui.Slider1->minimum(), s.m_ui.Slider1->maximum());
                 if (v) s.m_ui.Slider1->setValue(*v);
                 return v.has_value();
             }});
        out.push_back({QStringLiteral("light/mark"), QStringLiteral("true or false"),
                       [](const RememberedSettings& s) {
                           return s.m_ui.chkMark->isChecked() ? QStringLiteral("true")
                                                              : QStringLiteral("false");
                       },
                       [](RememberedSettings& s, const QString& text, Given) {
                           // The comparison is exact, so "True" or "1" is refused rather than read
                           // as false.
                           if (text != QLatin1String("true") && text != QLatin1String("false"))
                               return false;
                           s.m_ui.chkMark->setChecked(text == QLatin1String("true"));
                           return true;
                       }});
        out.push_back({QStringLiteral("light/screen"),
                       QStringLiteral("a size that \"Set\" takes, such as 1920x1080"),
                       [](const RememberedSettings& s) { return s.m_screen; },
                       [](RememberedSettings& s, const QString& text, Given given) {
                           // Exactly two parts are needed: "1920" gives one and "1x2x3" three, and
                           // both are refused before any size is tried.
                           const QStringList sides = text.split(QLatin1Char('x'));
                           const std::optional<QSize> size =
                               sides.size() == 2 ? settableSize(sides[0], sides[1]) : std::nullopt;
                           if (!size) return false;
                           // Set even when the command line gave a size, so that the kept one is
                           // not lost from the file just because this run did not use it.
                           s.m_screen = text;
                           if (!given.screen)
                               s.m_light.enterScreenSize(size->width(), size->height());
                           return true;
                       }});
        out.push_back(
            {QStringLiteral("light/maxBrightness"), brightnessRangeText(),
             [](const RememberedSettings& s) { return QString::number(s.m_light.maxBrightness()); },
             [](RememberedSettings& s, const QString& text, Given given) {
                 const std::optional<int> v = brightnessFromText(text);
                 // A given limit stays in force, but the kept one still counts as read. As the
                 // value is later taken from the light, a limit that differs from the kept one is
                 // written at the next flush.
                 if (v && !given.maxBrightness) s.m_light.setMaxBrightness(*v);
                 return v.has_value();
             }});
        // Last: the mode's first frames go out with everything else in place.
        out.push_back({QStringLiteral("light/mode"), modeNamesText(),
                       [](const RememberedSettings& s) { return modeName(s.m_light.mode()); },
                       [](RememberedSettings& s, const QString& text, Given given) {
                           const std::optional<int16_t> mode = modeFromName(text);
                           // A kept "off" mode is accepted without calling selectMode.
                           if (mode && !given.mode && *mode != kModeOff)
                               s.m_light.selectMode(*mode);
                           return mode.has_value();
                       }});
        return out;
    }();
    return table;
}

QString RememberedSettings::defaultPath() {
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                           QStringLiteral("/monitor/monitor.conf"));
}

QString RememberedSettings::pathForPort(const QString& namedPort) {
    if (namedPort.isEmpty()) return defaultPath();
    return QFileInfo(defaultPath())
        .dir()
        .filePath(QStringLiteral("monitor-%1.conf").arg(escapedPortName(namedPort)));
}

// controls is held by reference and read again by the last flush, so it must outlive this object,
// as must whatever the functions in light use. The signals are connected here, but changed()
// ignores them until restore() has run.
RememberedSettings::RememberedSettings(const Form1Controls& controls, Light light, QString path,
                                       std::chrono::milliseconds delay, QObject* parent)
    : QObject(parent), m_ui(controls), m_light(std::move(light)), m_path(std::move(path)) {
    // Single shot, and started anew by each change: with a delay of 1000 ms, changes at 0, 400 and
    // 900 ms lead to one write at about 1900 ms.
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
    // Without restore() the file was never read, and a write here would replace its contents with
    // the start values.
    if (m_following) flush();
}

void RememberedSettings::restore(Given given) {
    std::string path = filePath(m_path);
    // What a run that ended while writing left beside the file.
    removeUnfinishedReplace(path);
    OwnFileRead file = readOwnFile(path, kMaxSettingsFile);
    // The other file is used only when this one is simply absent, which shows as not read and no
    // problem. One that exists but cannot be used is reported instead, and writes go to m_path in
    // both cases.
    const QString readPath =
        !file.read && file.problem.empty() && !m_startFrom.isEmpty() ? m_startFrom : m_path;
    if (readPath != m_path) {
        path = filePath(readPath);
        file = readOwnFile(path, kMaxSettingsFile);
    }
    // An absent file gives an empty map, which is no failure; nothing at all means that the text
    // was read but is not INI.
    std::optional<Values> entries = file.read ? parseIni(file.content) : Values{};
    if (!file.problem.empty() || !entries) {
        // "<path> is a symbolic link", and so on: said here after the path.
        const std::string prefix = path + " is ";
        // rfind with position 0 tests whether the problem starts with the prefix. The path is cut
        // off then, because the warning names it already.
        const QString what = file.problem.empty() ? QStringLiteral("not a settings file")
                             : file.problem.rfind(prefix, 0) == 0
                                 ? QString::fromStdString(file.problem.substr(prefix.size()))
                                 : QString::fromStdString(file.problem);
        reportWarning(QStringLiteral("cannot read the kept settings in %1 (%2): the start values "
                                     "are used, and a settings file takes its place at the next "
                                     "write")
                          .arg(readPath, what));
        // With the entries emptied, m_others ends up empty too, so nothing from the unusable file
        // is carried into the new one.
        m_replace = true;
        entries = Values{};
    }
    QStringList leftAside;
    for (const Setting& setting : settings()) {
        const auto found = entries->constFind(setting.key);
        if (found == entries->cend()) continue;
        // A copy of the text, which has to be taken before erase() makes the iterator invalid.
        const QString text = unquoted(*found);
        // Erased whether accepted or refused, so that what is left after the loop is exactly the
        // unknown keys.
        entries->erase(found);
        if (setting.take(*this, text, given)) {
            m_stored.insert(setting.key, text);
        } else {
            // Reads, for example, "light/mark=yes (not true or false)". The key stays out of
            // m_stored.
            leftAside << QStringLiteral("%1=%2 (not %3)").arg(setting.key, text, setting.expected);
        }
    }
    if (!leftAside.isEmpty()) {
        reportWarning(QStringLiteral("kept settings left aside in %1: %2; their start values are "
                                     "used")
                          .arg(readPath, leftAside.join(QLatin1String(", "))));
        // Dropped at the next write, so that they are not said again at every start.
        m_replace = true;
    }
    m_others = *entries;
    // Set last: the controls moved above have already called changed(), and following them would
    // schedule a write of what was just read.
    m_following = true;
}

void RememberedSettings::changed() {
    if (m_following) m_delay.start();
}

void RememberedSettings::onSet() {
    // A size that "Set" would refuse leaves the last good one in m_screen. The changed() below
    // then does no harm, since flush() compares before it writes.
    if (const std::optional<QSize> size = settableSize(m_ui.txtResX->text(), m_ui.txtResY->text()))
        m_screen = QStringLiteral("%1x%2").arg(size->width()).arg(size->height());
    changed();
}

RememberedSettings::Values RememberedSettings::current() const {
    Values values;
    for (const Setting& setting : settings()) {
        const QString value = setting.value(*this);
        // An empty value gets no line in the file, as with light/screen before any size has been
        // set.
        if (!value.isEmpty()) values.insert(setting.key, value);
    }
    return values;
}

void RememberedSettings::flush() {
    // Also reached by a direct call or the destructor, where a write still waiting must not follow
    // a second time.
    m_delay.stop();
    const Values values = current();
    // A key that the file lacked is missing from m_stored as well, so its value now counts as a
    // difference and is written.
    if (values == m_stored && !m_replace) return;
    Values entries = m_others;
    // insert overwrites equal keys, so the present values win over anything in m_others.
    entries.insert(values);
    const std::string error = replaceOwnFile(filePath(m_path), iniText(entries));
    if (!error.empty()) {
        if (!m_writeFailureSaid) {
            m_writeFailureSaid = true;
            reportWarning(QStringLiteral("cannot keep the settings for the next start: %1")
                              .arg(QString::fromStdString(error)));
        }
        // m_stored and m_replace stay as they were, so the next flush tries again, while the
        // warning is given once per object.
        return;
    }
    m_stored = values;
    m_replace = false;
}

}  // namespace monitor
