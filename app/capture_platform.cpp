/*
 * Turns a table of capture sources into help texts, the lookup of a typed name and the pick made
 * for auto. Everything works on the table handed in and keeps no state; the sources returned point
 * into that table, so they last only while its rows stay in place. A name goes through
 * captureFromName, and a null source from there makes chooseCapture pick by itself. The session
 * line and the monitor listing go through that same pick, so they agree with it.
 */
#include "app/capture_platform.h"

#include <QStringList>
#include <algorithm>

namespace monitor {

namespace {

/// The sources auto asks, in the order it asks them.
std::vector<const CaptureSource*> autoOrder(const CapturePlatform& here) {
    // Ties keep their table order through the stable sort. Rows numbered 2, 0, 1 give the third
    // row, then the first.
    std::vector<const CaptureSource*> asked;
    for (const CaptureSource& source : here.sources)
        if (source.autoOrder > 0) asked.push_back(&source);
    std::stable_sort(
        asked.begin(), asked.end(),
        [](const CaptureSource* a, const CaptureSource* b) { return a->autoOrder < b->autoOrder; });
    return asked;
}

}  // namespace

QString captureHelp(const CapturePlatform& here) {
    QStringList named;
    for (const CaptureSource& source : here.sources) {
        const QString help = QString::fromUtf8(source.help);
        named << (help.isEmpty() ? QString::fromLatin1(source.name)
                                 : QStringLiteral("%1 (%2)").arg(QLatin1String(source.name), help));
    }
    return QStringLiteral("Where AUTO reads the screen: %1 or auto (default: %2).")
        .arg(named.join(QLatin1String(", ")), QString::fromUtf8(here.autoHelp));
}

QString captureNames(const CapturePlatform& here) {
    QStringList names;
    for (const CaptureSource& source : here.sources) names << QString::fromLatin1(source.name);
    return QStringLiteral("%1 or auto").arg(names.join(QLatin1String(", ")));
}

CaptureAsked captureFromName(const CapturePlatform& here, const QString& name) {
    // Only the typed name is lowered, so a table name with a capital in it would never match.
    const QString lower = name.toLower();
    // Auto and a refused name both come back with a null source; only error tells them apart.
    if (lower == QLatin1String("auto")) return {};
    for (const CaptureSource& source : here.sources)
        if (lower == QLatin1String(source.name)) return {&source, {}};
    // The other platform's sources: one clear message instead of an unknown name.
    for (const char* other : here.elsewhere) {
        if (lower == QLatin1String(other))
            return {nullptr,
                    QStringLiteral("capture source '%1' is for %2 (use %3)")
                        .arg(lower, QString::fromUtf8(here.elsewhereIs), captureNames(here))};
    }
    return {nullptr,
            QStringLiteral("unknown capture source '%1' (use %2)").arg(name, captureNames(here))};
}

const CaptureSource& chooseCapture(const CapturePlatform& here, const CaptureSource* asked) {
    if (asked != nullptr) return *asked;
    const std::vector<const CaptureSource*> order = autoOrder(here);
    // autoBecause is called unchecked, so a row with a positive autoOrder must set it.
    for (const CaptureSource* source : order)
        if (!source->autoBecause().isEmpty()) return *source;
    // When none gives a reason, the last one asked is the fallback; when auto asks none, the first
    // row is, so the table must not be empty.
    return order.empty() ? here.sources.front() : *order.back();
}

QString captureHereText(const CapturePlatform& here) {
    const CaptureSource& source = chooseCapture(here, nullptr);
    // The fallback can be a row auto never asks, which may have no autoBecause.
    return QLatin1String(source.name) + (source.autoBecause ? source.autoBecause() : QString());
}

const CaptureSource& monitorListSource(const CapturePlatform& here) {
    // The monitors of the source auto takes in this session, when it knows them.
    const CaptureSource& taken = chooseCapture(here, nullptr);
    if (taken.monitorsOf != nullptr) return taken;
    const auto listing =
        std::find_if(here.sources.begin(), here.sources.end(),
                     [](const CaptureSource& s) { return s.monitorsOf != nullptr; });
    return listing != here.sources.end() ? *listing : here.sources.front();
}

QString listOutputsHelp(const CapturePlatform& here) {
    return QStringLiteral("Lists the monitors of %1 and exits.")
        .arg(QString::fromUtf8(monitorListSource(here).monitorsOf));
}

}  // namespace monitor
