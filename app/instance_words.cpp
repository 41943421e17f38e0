/*
 * Words the message of a start whose request running Monitors take over, joining the ports and the
 * options left aside into prose.
 */
#include "app/instance_words.h"

#include "app/command_line.h"

namespace monitor {

namespace {

/// "A", "A and B", "A, B and C".
QString listed(const QStringList& items) {
    // An empty list gives an empty string here, so constLast below has an item to read.
    if (items.size() < 2) return items.value(0);
    return QStringList(items.mid(0, items.size() - 1)).join(QStringLiteral(", ")) +
           QStringLiteral(" and ") + items.constLast();
}

}  // namespace

QString portText(const QString& port) {
    return port.isEmpty() ? QStringLiteral("no port yet") : port;
}

QString leftAsideLine(const CommandLine& options, const QStringList& ports) {
    const QStringList aside = optionsLeftAside(options);
    if (aside.isEmpty()) return {};
    QStringList named;
    for (const QString& port : ports) named << portText(port);
    // Noun and verb are numbered apart: two ports and one option give "Monitors" with "is".
    return QStringLiteral(
               "monitor: the request went to the %1 already driving %2; %3 %4 "
               "left aside\n")
        .arg(ports.size() > 1 ? QStringLiteral("Monitors") : QStringLiteral("Monitor"),
             listed(named), listed(aside),
             aside.size() > 1 ? QStringLiteral("are") : QStringLiteral("is"));
}

}  // namespace monitor
