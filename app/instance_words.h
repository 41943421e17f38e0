#pragma once

#include <QString>
#include <QStringList>

namespace monitor {

struct CommandLine;

// What a start that reaches running Monitors says, in the same words on every system.

/// A port as messages name it: one waited for before any was found has none yet.
QString portText(const QString& port);

/// The line a start that hands its request to the Monitors of ports says of the options it
/// leaves aside, with its line end; empty when it leaves none.
QString leftAsideLine(const CommandLine& options, const QStringList& ports);

}  // namespace monitor
