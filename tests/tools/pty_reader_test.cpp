/*
 * Drives PtyReader over a real pseudo-terminal: a SerialClient opens the slave path and writes
 * bytes, and the reader's signals and its decoder's counters show what became of them. The reader
 * works from the Qt event loop, so after each write or close a test has to run that loop, through
 * runUntil(), before it checks anything. A reader ends when its client closes, which is why tests
 * with several streams take a new reader for each. The cases cover exact bytes, finding frame
 * boundaries again after junk, connection state and frame rates.
 */
#include "tools/led-emulator/pty_reader.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <ostream>

#include "tests/support/frame_stream.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/tools/serial_client.h"

namespace monitor::emulator {

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// DecodedFrame. The int{} conversions make the colour bytes print as numbers; a uint8_t would
// print as a character.
void PrintTo(const DecodedFrame& f, std::ostream* os) {
    *os << "zone " << f.zone << " (" << int{f.colour.red} << ", " << int{f.colour.green} << ", "
        << int{f.colour.blue} << ")";
}

}  // namespace monitor::emulator

namespace monitor::test {

// This stands in monitor::test for the same lookup, as SerialClient lives there. The parentheses
// are needed because << binds tighter than the conditional operator.
void PrintTo(SerialClient::Line line, std::ostream* os) {
    *os << (line == SerialClient::Line::AsFound ? "line left as found"
                                                : "line set as Monitor sets it");
}

}  // namespace monitor::test

namespace {

using namespace std::chrono_literals;
using monitor::emulator::DecodedFrame;
using monitor::emulator::FrameDecoder;
using monitor::emulator::PtyReader;
using monitor::emulator::Rgb;
using monitor::test::frame;
using monitor::test::SerialClient;

using Bytes = std::vector<uint8_t>;

// Puts a stream together from whole frames and raw byte lists in the order given, so a case can
// place junk at an exact position.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

DecodedFrame decoded(int zone, uint8_t red, uint8_t green, uint8_t blue) {
    return {zone, Rgb{red, green, blue}};
}

// Holds one open reader and records its signals. The slots run only while events are processed, so
// m_frames and m_closed do not change between two calls of runUntil().
class PtyReaderTest : public ::testing::Test {
protected:
    // The signals are connected before a test can open the line, so no frame or close goes
    // unrecorded.
    void SetUp() override {
        ASSERT_TRUE(m_reader.open()) << m_reader.errorString().toStdString();
        QObject::connect(&m_reader, &PtyReader::frameReceived,
                         [this](const DecodedFrame& f) { m_frames.push_back(f); });
        QObject::connect(&m_reader, &PtyReader::peerClosed, [this] { ++m_closed; });
    }

    std::string path() const { return m_reader.slavePath().toStdString(); }
    // A reference to the live decoder, so its values move on whenever the event loop runs.
    const FrameDecoder& decoder() const { return m_reader.decoder(); }

    /// Runs the event loop until done() holds or the timeout passes; returns done().
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Each pass handles events for 10 ms at most, then looks at the condition and the deadline
        // again. A condition that is always false turns this into running the loop for a fixed
        // time.
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        // Asked once more, so a condition met in the last pass counts even though the deadline has
        // passed.
        return done();
    }

    int m_argc = 1;
    char m_name[12] = "tools_tests";
    char* m_argv[2] = {m_name, nullptr};
    // Declared before m_reader, so the application exists before the reader is opened and is
    // destroyed after it.
    QCoreApplication m_app{m_argc, m_argv};
    PtyReader m_reader;
    std::vector<DecodedFrame> m_frames;
    // A count rather than a flag, so that a close reported twice would be noticed.
    int m_closed = 0;
};

// Whether the client configures the line like Monitor or leaves the pty's defaults (which
// would map 0x0A to 0D 0A on output), every byte arrives unchanged.
class PtyReaderLineTest : public PtyReaderTest,
                          public ::testing::WithParamInterface<SerialClient::Line> {};

TEST_P(PtyReaderLineTest, DecodesExactColoursPerZoneAndEverySentByteBeforeTheClose) {
    // The values are those a terminal or a decoder could mistake: 13 is also the frame terminator,
    // 0x0A is the newline, 0x11 and 0x13 are the flow control characters, and 0x7F is the usual
    // erase character. For instance frame(0, 13, 13, 13) is a 0 followed by four bytes of 13.
    const std::vector<Bytes> frames = {
        frame(0, 255, 0, 0), frame(1, 0, 255, 0),  frame(2, 0, 0, 255),        frame(2, 13, 0, 255),
        frame(0, 0, 13, 13), frame(1, 2, 13, 13),  frame(0, 0x0A, 0x11, 0x13), frame(1, 0x7F, 0, 1),
        frame(2, 0, 0, 0),   frame(0, 13, 13, 13), frame(1, 255, 255, 255),    frame(2, 1, 2, 13),
    };
    SerialClient client(path(), GetParam());
    ASSERT_TRUE(client.ok()) << client.error();
    ASSERT_TRUE(client.writeFrames(frames));
    client.close();  // at once: nothing written before it may be lost

    ASSERT_TRUE(runUntil([&] { return m_closed > 0; }));
    const std::vector<DecodedFrame> expected = {
        decoded(0, 255, 0, 0),        decoded(1, 0, 255, 0),     decoded(2, 0, 0, 255),
        decoded(2, 13, 0, 255),       decoded(0, 0, 13, 13),     decoded(1, 2, 13, 13),
        decoded(0, 0x0A, 0x11, 0x13), decoded(1, 0x7F, 0, 1),    decoded(2, 0, 0, 0),
        decoded(0, 13, 13, 13),       decoded(1, 255, 255, 255), decoded(2, 1, 2, 13),
    };
    EXPECT_EQ(m_frames, expected);
    // Each zone keeps the colour of its last frame; for zone 0 that is the tenth of the twelve.
    EXPECT_EQ(decoder().colour(0), (Rgb{13, 13, 13}));
    EXPECT_EQ(decoder().colour(1), (Rgb{255, 255, 255}));
    EXPECT_EQ(decoder().colour(2), (Rgb{1, 2, 13}));
    // Twelve frames are spread evenly over three zones, so each has 4.
    for (int zone = 0; zone < 3; ++zone) EXPECT_EQ(decoder().frames(zone), 4u) << "zone " << zone;
    EXPECT_EQ(decoder().malformed(), 0u);
    EXPECT_EQ(decoder().skippedBytes(), 0u);
    EXPECT_EQ(m_closed, 1);
    EXPECT_TRUE(m_reader.isFinished());
}

INSTANTIATE_TEST_SUITE_P(Lines, PtyReaderLineTest,
                         ::testing::Values(SerialClient::Line::AsMonitorSetsIt,
                                           SerialClient::Line::AsFound),
                         [](const auto& param) {
                             // These become part of the test names, where GoogleTest allows no
                             // spaces, so the texts from PrintTo cannot serve here.
                             return param.param == SerialClient::Line::AsFound
                                        ? std::string("LineLeftAsFound")
                                        : std::string("LineSetLikeMonitor");
                         });

// A byte stream with the frames that must come out of it. malformed counts the losses of step,
// however long each is, and skipped counts the bytes dropped in all of them.
struct ResyncCase {
    const char* name;
    Bytes stream;
    std::vector<DecodedFrame> expected;
    uint64_t malformed;
    uint64_t skipped;
};

TEST_F(PtyReaderTest, CountsMalformedFramesAndFindsTheBoundaryAgain) {
    // In "two losses count twice" the junk is 1 byte and later 2 bytes, giving 2 malformed and 3
    // skipped. In the look-alike case the five bytes after the false frame are 05 06 0D 02 07,
    // which name no zone, while the true frame 01 0D 05 06 0D is followed by another good one. An
    // incomplete frame at the close counts too: its 3 bytes are one loss.
    const ResyncCase cases[] = {
        {"stray byte between frames",
         join({frame(0, 1, 2, 3),
               {0x55},
               frame(1, 4, 5, 6),
               frame(2, 7, 8, 9),
               frame(0, 10, 11, 12)}),
         {decoded(0, 1, 2, 3), decoded(1, 4, 5, 6), decoded(2, 7, 8, 9), decoded(0, 10, 11, 12)},
         1,
         1},
        {"frame for zone 7",
         join({frame(0, 1, 2, 3), {7, 40, 50, 60, 13}, frame(1, 4, 5, 6), frame(2, 7, 8, 9)}),
         {decoded(0, 1, 2, 3), decoded(1, 4, 5, 6), decoded(2, 7, 8, 9)},
         1,
         5},
        {"wrong terminator",
         join({frame(0, 1, 2, 3), {1, 40, 50, 60, 10}, frame(1, 4, 5, 6), frame(2, 7, 8, 9)}),
         {decoded(0, 1, 2, 3), decoded(1, 4, 5, 6), decoded(2, 7, 8, 9)},
         1,
         5},
        // While searching, "01 00 0D 01 0D" looks like a frame; the window after it does not.
        {"misaligned look-alike skipped",
         join({frame(0, 1, 2, 3), {7, 0, 1, 0, 13}, frame(1, 13, 5, 6), frame(2, 7, 8, 9)}),
         {decoded(0, 1, 2, 3), decoded(1, 13, 5, 6), decoded(2, 7, 8, 9)},
         1,
         5},
        {"junk before the first frame",
         join({{0xFF, 0x0D}, frame(0, 1, 2, 3), frame(1, 4, 5, 6)}),
         {decoded(0, 1, 2, 3), decoded(1, 4, 5, 6)},
         1,
         2},
        {"a long burst of junk counts once",
         join({frame(0, 1, 2, 3), Bytes(40, 0xEE), frame(1, 4, 5, 6), frame(2, 7, 8, 9)}),
         {decoded(0, 1, 2, 3), decoded(1, 4, 5, 6), decoded(2, 7, 8, 9)},
         1,
         40},
        {"two losses count twice",
         join({frame(0, 1, 2, 3),
               {0x55},
               frame(1, 4, 5, 6),
               frame(2, 7, 8, 9),
               {0x99, 0x98},
               frame(0, 10, 11, 12),
               frame(1, 13, 14, 15)}),
         {decoded(0, 1, 2, 3), decoded(1, 4, 5, 6), decoded(2, 7, 8, 9), decoded(0, 10, 11, 12),
          decoded(1, 13, 14, 15)},
         2,
         3},
        {"frame cut short by the close",
         join({frame(0, 1, 2, 3), {2, 9, 9}}),
         {decoded(0, 1, 2, 3)},
         1,
         3},
    };
    for (const ResyncCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The close at the end of a case finishes the reader, so each case needs its own, with
        // counters starting from zero.
        PtyReader reader;
        ASSERT_TRUE(reader.open()) << reader.errorString().toStdString();
        reader.setSettleDelay(1h);  // a slow machine between two chunks is no pause
        std::vector<DecodedFrame> frames;
        bool closed = false;
        QObject::connect(&reader, &PtyReader::frameReceived,
                         [&](const DecodedFrame& f) { frames.push_back(f); });
        QObject::connect(&reader, &PtyReader::peerClosed, [&] { closed = true; });

        SerialClient client(reader.slavePath().toStdString());
        ASSERT_TRUE(client.ok()) << client.error();
        // Three bytes at a time, each chunk read before the next, so frames straddle reads.
        for (size_t at = 0; at < c.stream.size(); at += 3) {
            // The last chunk may be shorter: the 8 bytes of the stream cut short go out as 3, 3
            // and 2.
            const size_t end = std::min(at + 3, c.stream.size());
            ASSERT_TRUE(client.write(Bytes(c.stream.begin() + static_cast<std::ptrdiff_t>(at),
                                           c.stream.begin() + static_cast<std::ptrdiff_t>(end))));
            // bytesReceived() is a running total, so it equals end once this chunk has been read.
            // Without the wait several chunks could arrive in one read, and frames would no longer
            // be split between reads.
            ASSERT_TRUE(runUntil([&] { return reader.decoder().bytesReceived() == end; }));
        }
        client.close();
        // The settle delay of an hour cannot pass here, so whatever the decoder still holds back
        // has to be settled by the close.
        ASSERT_TRUE(runUntil([&] { return closed; }));
        EXPECT_EQ(frames, c.expected) << "stream " << monitor::test::hex(c.stream);
        EXPECT_EQ(reader.decoder().malformed(), c.malformed);
        EXPECT_EQ(reader.decoder().skippedBytes(), c.skipped);
    }
}

TEST_F(PtyReaderTest, FrameAfterLostSyncShowsOnceTheLinePauses) {
    // As after Monitor's OFF: a few frames, then silence with the line still open.
    SerialClient client(path());
    ASSERT_TRUE(client.ok()) << client.error();
    // After the stray byte only one frame follows, with no second one to confirm the boundary. It
    // can be accepted only when the line has been quiet for the settle delay, which must therefore
    // be shorter than the 5 s that runUntil() waits.
    ASSERT_TRUE(client.write(join({frame(0, 1, 2, 3), {0x55}, frame(1, 4, 5, 6)})));
    ASSERT_TRUE(runUntil([&] { return m_frames.size() == 2; }));
    EXPECT_EQ(m_frames.back(), decoded(1, 4, 5, 6));
    EXPECT_TRUE(decoder().inSync());
    EXPECT_EQ(decoder().malformed(), 1u);
    // The frame came through because of the pause and not because of a close.
    EXPECT_EQ(m_closed, 0);

    // Back in step: the next frames follow on directly.
    ASSERT_TRUE(client.writeFrames({frame(2, 7, 8, 9), frame(0, 10, 11, 12)}));
    ASSERT_TRUE(runUntil([&] { return m_frames.size() == 4; }));
    EXPECT_EQ(m_frames[3], decoded(0, 10, 11, 12));
    // Still the one loss from the stray byte; the pause and the new frames add none.
    EXPECT_EQ(decoder().malformed(), 1u);
}

// A client that opens the line and sends nothing (Monitor in OFF) is connected, not absent;
// once it closes, nobody holds the line and the reader ends.
TEST_F(PtyReaderTest, TellsASilentClientFromNobodyThenEndsWhenItCloses) {
    int connected = 0;
    QObject::connect(&m_reader, &PtyReader::peerConnected, [&] { ++connected; });
    // The condition never holds, so this gives the reader the full 300 ms in which to report a
    // client wrongly.
    runUntil([] { return false; }, 300ms);
    EXPECT_FALSE(m_reader.isPeerOpen()) << "connected before anyone opened the line";
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(m_closed, 0) << "ended before anyone connected";
    EXPECT_FALSE(m_reader.isFinished());

    {
        // The inner block sets how long the client lives: its destructor closes the line, and the
        // checks after the block see the result.
        SerialClient client(path());  // opens and closes without sending a byte
        ASSERT_TRUE(client.ok()) << client.error();
        EXPECT_TRUE(runUntil([&] { return m_reader.isPeerOpen(); }, 2s))
            << "a silent client looks like nobody";
        EXPECT_EQ(connected, 1);
        // Time for a mistaken close to show while the client is silent but still there.
        runUntil([] { return false; }, 100ms);
        EXPECT_EQ(m_closed, 0) << "ended while the client was still connected";
        EXPECT_TRUE(m_reader.isPeerOpen());
    }
    ASSERT_TRUE(runUntil([&] { return m_closed > 0; }));
    EXPECT_FALSE(m_reader.isPeerOpen());
    // hasPeer() stays true after the client has gone, unlike isPeerOpen(), so a line that was used
    // can be told from one nobody opened.
    EXPECT_TRUE(m_reader.hasPeer());
    EXPECT_EQ(connected, 1);
    EXPECT_TRUE(m_frames.empty());
    EXPECT_EQ(decoder().malformed(), 0u);
}

TEST_F(PtyReaderTest, RatesCountTheLastSecondPerZone) {
    SerialClient client(path());
    ASSERT_TRUE(client.ok()) << client.error();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(client.write(frame(0, 1, 1, 1)));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(client.write(frame(2, 2, 2, 2)));
    // All 10 + 4 frames must have been decoded before the time is taken, or the rates would come
    // out too low.
    ASSERT_TRUE(runUntil([&] { return m_frames.size() == 14; }));
    // One time for all the rates, so they cover the same second. The frames must have arrived
    // within the second before it to be counted.
    const auto now = FrameDecoder::Clock::now();
    EXPECT_EQ(decoder().framesPerSecond(0, now), 10);
    EXPECT_EQ(decoder().framesPerSecond(1, now), 0);
    EXPECT_EQ(decoder().framesPerSecond(2, now), 4);
    // The time is passed in, so a moment 1.1 s later can be asked about without waiting for it. By
    // then every frame is more than a second old.
    EXPECT_EQ(decoder().framesPerSecond(0, now + 1100ms), 0) << "old frames still counted";
    // The total does not age as the rate does.
    EXPECT_EQ(decoder().frames(0), 10u);
}

}  // namespace
