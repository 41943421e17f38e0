#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace monitor {

struct CaptureSource;
struct CapturePlatform;

/// Frames per second asked of the portal's stream unless --frame-rate says otherwise, and
/// the range it takes.
inline constexpr int kDefaultFrameRate = 40;
inline constexpr int kMaxFrameRate = 60;

/// What the command line asks for.
struct CommandLine {
    QString port;                 // --port, empty when not given
    std::optional<int16_t> mode;  // --mode as a Mode value
    bool listPorts = false;
    bool noDialog = false;
    bool help = false;
    bool version = false;
    bool printRate = false;       // --print-rate: every refresh's rate text on stdout too
    std::optional<QSize> screen;  // --screen WxH: typed into the size boxes, then "Set"
    bool screenAuto = false;      // --screen auto: the size of the monitor the capture reads
    QString output;               // --output: the monitor the light sits behind, empty if none
    bool listOutputs = false;
    bool reconnect = false;      // --reconnect: wait for a lost controller instead of ending
    bool followSession = false;  // --follow-session: dark while locked or asleep
    bool offOnExit = false;      // --off-on-exit: black frames on the way out
    const CaptureSource* capture = nullptr;  // --capture: a row of the table, null for auto
    bool remember = false;             // --remember: the window's settings kept between runs
    std::optional<int> maxBrightness;  // --max-brightness: every channel capped, in percent
    bool status = false;               // --status: the running instance's state, then exit
    bool quit = false;                 // --quit: the running instance ends, then exit
    int frameRate = kDefaultFrameRate;  // --frame-rate: the portal stream's frames per second
    QString measureFile;                // --measure (hidden): every AUTO tick's times written there

    // Qt's own options that choose the display, which the program probes before Qt opens it.
    QString qtPlatform;  // -platform, empty when not given
    QString qtDisplay;   // -display (an X display), empty when not given
};

struct ParsedCommandLine {
    CommandLine options;
    QString error;     // a bad option or value, empty when all is well
    QString helpText;  // for --help
};

/// Parses arguments (the program name first) without needing an application object; the
/// capture sources are those of here, handed in because the window's library, which this is
/// part of, does not link them.
ParsedCommandLine parseCommandLine(const QStringList& arguments, const CapturePlatform& here);

/// The options of a start of its own that a start handing its request to a running Monitor
/// leaves aside, as typed ("--output", "--screen"), in the order of the help.
QStringList optionsLeftAside(const CommandLine& options);

/// The mode named off, on, rnd or auto (in any case).
std::optional<int16_t> modeFromName(const QString& name);

/// The name of mode as --mode takes it: off, on, rnd or auto.
QString modeName(int16_t mode);

/// A screen size written WxH (such as 1920x1080), each side 1 to 32767 pixels.
std::optional<QSize> screenSizeFromText(const QString& text);

/// A brightness limit written as a whole percentage, 1 to 100.
std::optional<int> brightnessFromText(const QString& text);

}  // namespace monitor
