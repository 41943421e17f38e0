#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <algorithm>
#include <cstdint>
#include <optional>

#include "engine/controller_record.h"
#include "link/brightness_limit.h"

namespace monitor {

// How a number, a mode and a brightness are read and refused, in one place for the command
// line, the bus and the settings file, so that the three never disagree.

/// A whole number written in plain digits (no sign, blank or fraction, which Qt's readers
/// would take in their own lenient ways) within minimum..maximum.
inline std::optional<int> wholeNumberIn(QStringView text, int minimum, int maximum) {
    if (text.isEmpty()) return std::nullopt;
    long long value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        // Past the maximum it stays past it, however many digits follow.
        value = std::min(value * 10 + (c.unicode() - u'0'), maximum + 1LL);
    }
    if (value < minimum || value > maximum) return std::nullopt;
    return static_cast<int>(value);
}

/// The modes as --mode, the bus, the settings file and the status name them, in button order.
struct ModeName {
    int16_t mode;
    const char* name;
};
inline constexpr ModeName kModeNames[] = {
    {kModeOff, "off"}, {kModeOn, "on"}, {kModeRnd, "rnd"}, {kModeAuto, "auto"}};

/// The modes by name: "off, on, rnd or auto".
inline QString modeNamesText() {
    QStringList names;
    for (const ModeName& m : kModeNames) names << QLatin1String(m.name);
    const QString last = names.takeLast();
    return QStringLiteral("%1 or %2").arg(names.join(QLatin1String(", ")), last);
}

/// The brightness limit's range: "1 to 100".
inline QString brightnessRangeText() {
    return QStringLiteral("%1 to %2").arg(kMinBrightnessPercent).arg(kMaxBrightnessPercent);
}

/// "unknown mode 'blue' (use off, on, rnd or auto)"
inline QString badModeText(const QString& given) {
    return QStringLiteral("unknown mode '%1' (use %2)").arg(given, modeNamesText());
}

/// "bad brightness '101' (use a percentage, 1 to 100)"
inline QString badBrightnessText(const QString& given) {
    return QStringLiteral("bad brightness '%1' (use a percentage, %2)")
        .arg(given, brightnessRangeText());
}

}  // namespace monitor
