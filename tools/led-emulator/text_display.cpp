#include "tools/led-emulator/text_display.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>

namespace monitor::emulator {

namespace {

// 40 changes a second would scroll past unread; ten lines a second still follow a fade.
constexpr std::chrono::milliseconds kMinPrintInterval{100};
// Monitor writes the three zones of a tick one after the other: a short wait lets the
// first line of a change show all of them.
constexpr std::chrono::milliseconds kGatherDelay{10};
constexpr std::array<char, kZoneCount> kZoneLetters{'L', 'T', 'R'};

std::string format(const char* pattern, auto... values) {
    char buffer[128];
    const int n = std::snprintf(buffer, sizeof buffer, pattern, values...);
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace

std::string formatZoneLine(const ZoneColours& colours, bool colour) {
    std::string line;
    for (size_t zone = 0; zone < colours.size(); ++zone) {
        if (zone != 0) line += "   ";
        line += kZoneLetters[zone];
        line += ' ';
        const std::optional<Rgb>& c = colours[zone];
        if (colour) {
            if (c) {
                line += format("\x1b[48;2;%d;%d;%dm  \x1b[0m", c->red, c->green, c->blue);
            } else {
                line += "  ";
            }
            line += ' ';
        }
        line += c ? format("%3d %3d %3d", c->red, c->green, c->blue) : std::string("  -   -   -");
    }
    return line;
}

std::string formatSummary(const FrameDecoder& decoder) {
    return format("frames received: L %" PRIu64 "  T %" PRIu64 "  R %" PRIu64 "\n",
                  decoder.frames(0), decoder.frames(1), decoder.frames(2)) +
           format("malformed frames: %" PRIu64 " (%" PRIu64 " bytes skipped)\n",
                  decoder.malformed(), decoder.skippedBytes());
}

ZoneColours zoneColours(const FrameDecoder& decoder) {
    ZoneColours colours;
    for (int zone = 0; zone < kZoneCount; ++zone)
        colours[static_cast<size_t>(zone)] = decoder.colour(zone);
    return colours;
}

TextDisplay::TextDisplay(const FrameDecoder& decoder, std::FILE* out, bool colour, QObject* parent)
    : QObject(parent), m_decoder(decoder), m_out(out), m_colour(colour) {
    m_printTimer.setSingleShot(true);
    connect(&m_printTimer, &QTimer::timeout, this, &TextDisplay::printLine);
    m_connectedTimer.setSingleShot(true);
    m_connectedTimer.setInterval(kGatherDelay);
    connect(&m_connectedTimer, &QTimer::timeout, this, [this] {
        if (!m_closed && m_decoder.framesTotal() == 0) printState("connected, no frames yet");
    });
}

void TextDisplay::showWaiting() {
    printState("waiting for Monitor");
}

void TextDisplay::peerConnected() {
    // The open often shows in the same read as the first frames: a line for a state that
    // lasted no time would only be noise.
    m_connectedTimer.start();
}

void TextDisplay::peerClosed() {
    if (m_closed) return;
    m_closed = true;
    m_connectedTimer.stop();
    flush();
    printState("Monitor has disconnected");
}

void TextDisplay::printState(const char* state) {
    std::fprintf(m_out, "%s\n", state);
    std::fflush(m_out);
}

void TextDisplay::update() {
    if (m_printTimer.isActive() || zoneColours(m_decoder) == m_shown) return;
    qint64 wait = kGatherDelay.count();
    if (m_sincePrint.isValid()) {
        wait = std::max<qint64>(wait, kMinPrintInterval.count() - m_sincePrint.elapsed());
    }
    m_printTimer.start(std::chrono::milliseconds(wait));
}

void TextDisplay::flush() {
    m_printTimer.stop();
    printLine();
}

void TextDisplay::printLine() {
    const ZoneColours now = zoneColours(m_decoder);
    if (now == m_shown) return;
    m_shown = now;
    m_sincePrint.start();
    const std::string line = formatZoneLine(now, m_colour) + '\n';
    std::fwrite(line.data(), 1, line.size(), m_out);
    std::fflush(m_out);
}

}  // namespace monitor::emulator
