#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include "tools/led-emulator/frame_decoder.h"

namespace monitor::emulator {

using ZoneColours = std::array<std::optional<Rgb>, kZoneCount>;

/// One status line: "L ██ 255   0   0   T ██  12  34  56   R ██   0   0   0", the blocks in
/// 24-bit ANSI background colour when colour is on; a zone not yet heard from shows dashes.
std::string formatZoneLine(const ZoneColours& colours, bool colour);
/// The end-of-run report: frames per zone and the malformed count.
std::string formatSummary(const FrameDecoder& decoder);
ZoneColours zoneColours(const FrameDecoder& decoder);

/// Writes a line to the terminal whenever a zone's colour changes, at most every 100 ms but
/// always ending on the latest state; and a line for each change of the line's state.
class TextDisplay final : public QObject {
    Q_OBJECT
public:
    TextDisplay(const FrameDecoder& decoder, std::FILE* out, bool colour,
                QObject* parent = nullptr);

    /// Call when the decoder has new frames.
    void update();
    /// Writes the latest state now if it has not been shown yet.
    void flush();

    /// "waiting for Monitor": nobody has the line open yet.
    void showWaiting();
    /// A client opened the line: "connected, no frames yet" unless its frames come at once.
    void peerConnected();
    /// The client closed the line: the last colours, then "Monitor has disconnected".
    void peerClosed();

private:
    void printLine();
    void printState(const char* state);

    const FrameDecoder& m_decoder;
    std::FILE* m_out;
    bool m_colour;
    ZoneColours m_shown{};
    QElapsedTimer m_sincePrint;
    QTimer m_printTimer;
    QTimer m_connectedTimer;
    bool m_closed = false;
};

}  // namespace monitor::emulator
