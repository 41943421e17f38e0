#pragma once

#include <QString>
#include <memory>
#include <vector>

namespace monitor {

class ScreenSource;
struct ScreenSourceOptions;

// The screen sources of the platform the program is built for, as one table that the
// command line, --help, --list-outputs, auto and the start all read: a new source is one row.
// Each platform's capture file (screen_source.cpp, win_screen_source.cpp) declares the table,
// since only the program links the concrete sources; the window's library reads it as given.

/// One way AUTO can read the screen.
struct CaptureSource {
    const char* name;  // as --capture takes it and the status shows it: "x11"
    const char* help;  // after the name in --capture's help, in brackets; empty for none
    std::unique_ptr<ScreenSource> (*make)(const ScreenSourceOptions& options);
    /// Where the monitors that --list-outputs lists are ("the X screen"), for a source whose
    /// geometry knows them before it runs; null for the others (the portal's knows its one
    /// monitor only once a stream has begun).
    const char* monitorsOf;
    /// 0 when auto never takes it; else auto asks the sources in rising order and takes the
    /// first whose autoBecause says why.
    int autoOrder;
    /// Empty when auto passes it by in this session; else the rest of the help's "Screen
    /// capture here" line after its name (", since XDG_SESSION_TYPE is wayland").
    QString (*autoBecause)();
};

/// This platform's table, and what --capture says of the other platform's sources.
struct CapturePlatform {
    std::vector<CaptureSource> sources;  // in the order the help names them
    const char* autoHelp;                // what auto takes, in brackets after "auto (default: "
    std::vector<const char*> elsewhere;  // the other platform's sources, refused by name
    const char* elsewhereIs;             // where those are for: "Windows"
};

/// The table of the platform the program is built for.
const CapturePlatform& capturePlatform();

/// The help text of --capture.
QString captureHelp(const CapturePlatform& here);
/// The sources --capture takes here, for a message: "x11, portal or auto".
QString captureNames(const CapturePlatform& here);
/// What --capture asked for: a source, or null for auto; else why it cannot be used here.
struct CaptureAsked {
    const CaptureSource* source = nullptr;
    QString error;
};
/// The source name names, in any case.
CaptureAsked captureFromName(const CapturePlatform& here, const QString& name);
/// The source for asked, or for auto (null) the first that says why in this session.
const CaptureSource& chooseCapture(const CapturePlatform& here, const CaptureSource* asked);
/// What auto reads through here and why, for the help: "x11, since ...".
QString captureHereText(const CapturePlatform& here);
/// The source whose geometry --list-outputs reads: auto's here when it knows its monitors,
/// else the first that does.
const CaptureSource& monitorListSource(const CapturePlatform& here);
/// The help text of --list-outputs, naming where those monitors are.
QString listOutputsHelp(const CapturePlatform& here);

}  // namespace monitor
