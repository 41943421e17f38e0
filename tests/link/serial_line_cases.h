#pragma once

// What every serial line does, whatever system it runs on: one body of tests over a line
// pair, which each system's test file gives and instantiates the cases with. A line pair
// joins the port the link opens to a far end the test reads and writes as the device would:
//
//   using Link = ...;       the line under test, built from port()
//   bool ok(); error();     whether the pair came up, and why not
//   QString port();         the name the link is given, and says in its messages
//   Bytes readExactly(size_t n, milliseconds limit);   what reached the device
//   Bytes readFor(milliseconds window);
//   size_t writeFar(const Bytes&);   bytes from the device; how many the line took
//   bool pull();            the device goes away, as a pulled USB adapter does
//   static QString lostReason();     the system's words for a line whose device is gone
//   static std::vector<OpenFailure> openFailures(const QTemporaryDir&);   its own refusals
//   static constexpr size_t kChatterBytes;   how much the device chatters at the line
//   static constexpr milliseconds kBacklog;  how long what is still on the way may take

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ports.h"
#include "tests/link/link_test_support.h"
#include "tests/support/frame_stream.h"

namespace monitor::test {

/// A port the link must refuse to open, and the message it must give.
struct OpenFailure {
    QString given;
    QString message;
};

/// A test over a line pair: the Qt application the links need, and a pair that came up.
/// Each system's own cases use it too.
template <typename Pair>
class LinePairTest : public ::testing::Test {
protected:
    using Link = typename Pair::Link;

    void SetUp() override {
        coreApp();
        ASSERT_TRUE(m_pair.ok()) << m_pair.error();
    }

    QString port() const { return m_pair.port(); }

    Pair m_pair;
};

template <typename Pair>
class SerialLineCases : public LinePairTest<Pair> {
protected:
    /// Counts the calls of the link's lost handler.
    static void countLosses(FrameLink& link, int& count) {
        link.setLostHandler([&count] { ++count; });
    }

    /// Whether the link still watches its line: a notifier armed on its descriptor, or a
    /// timer that looks at the line.
    static bool watching(const QObject& link) {
        const auto notifiers = link.findChildren<QSocketNotifier*>();
        const auto timers = link.findChildren<QTimer*>();
        return std::any_of(notifiers.begin(), notifiers.end(),
                           [](const QSocketNotifier* n) { return n->isEnabled(); }) ||
               std::any_of(timers.begin(), timers.end(),
                           [](const QTimer* t) { return t->isActive(); });
    }

    static std::string writeFailure(const QString& port, const QString& reason) {
        return QStringLiteral("cannot write to %1: %2").arg(port, reason).toStdString();
    }
};

TYPED_TEST_SUITE_P(SerialLineCases);

struct FrameCase {
    int16_t zone, red, green, blue;
    Bytes bytes;
};

// Read straight after each call, with no event loop in between: the bytes must already
// have been handed to the system.
TYPED_TEST_P(SerialLineCases, EachFrameLeavesWholeBeforeTheWriteReturns) {
    using namespace std::chrono_literals;
    const FrameCase cases[] = {
        {2, 13, 0, 255, {0x02, 0x0D, 0x00, 0xFF, 0x0D}},  // inner 0x0D and 0x00 are plain bytes
        {0, 0, 0, 0, {0x00, 0x00, 0x00, 0x00, 0x0D}},
        {1, 255, 255, 255, {0x01, 0xFF, 0xFF, 0xFF, 0x0D}},
        {0, 0x11, 0x13, 0x7F, {0x00, 0x11, 0x13, 0x7F, 0x0D}},  // XON, XOFF, DEL pass untouched
        {2, 1, 2, 10, {0x02, 0x01, 0x02, 0x0A, 0x0D}},          // no LF to CR-LF translation
    };
    typename TestFixture::Link link(this->port());
    ASSERT_TRUE(link.open()) << link.errorString();
    for (const FrameCase& c : cases) {
        ASSERT_TRUE(link.writeZoneFrame(c.zone, c.red, c.green, c.blue));
        EXPECT_EQ(hex(this->m_pair.readExactly(5, 2s)), hex(c.bytes));
    }
    EXPECT_EQ(hex(this->m_pair.readFor(100ms)), "") << "nothing may follow the frames";
}

TYPED_TEST_P(SerialLineCases, ThreeFramesArriveInZoneOrderAndNothingElse) {
    using namespace std::chrono_literals;
    typename TestFixture::Link link(this->port());
    ASSERT_TRUE(link.open()) << link.errorString();
    for (int16_t zone = 0; zone < 3; ++zone) ASSERT_TRUE(link.writeZoneFrame(zone, 0, 0, 0));
    EXPECT_EQ(hex(this->m_pair.readFor(200ms)), "00 00 00 00 0D 01 00 00 00 0D 02 00 00 00 0D")
        << "three frames in zone order, and nothing else";
}

TYPED_TEST_P(SerialLineCases, OpenFailuresNameThePortAndTheReason) {
    using namespace std::chrono_literals;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plainFile = QDir::toNativeSeparators(dir.filePath(QStringLiteral("notes.txt")));
    {
        QFile file(plainFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    std::vector<OpenFailure> cases = TypeParam::openFailures(dir);
    cases.push_back(
        {plainFile, QStringLiteral("cannot open %1: not a serial device").arg(plainFile)});
    cases.push_back({QString(), QStringLiteral("cannot open : no serial port given")});
    for (const OpenFailure& c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        typename TestFixture::Link link(c.given);
        int losses = 0;
        this->countLosses(link, losses);
        EXPECT_FALSE(link.open());
        EXPECT_EQ(link.errorString(), c.message.toStdString());
        EXPECT_FALSE(link.isOpen());
        EXPECT_FALSE(link.writeZoneFrame(0, 1, 2, 3));
        runEventsFor(20ms);
        EXPECT_EQ(losses, 0) << "a refused open is reported by open() alone";
    }
}

// A failure inside a call is reported by that call alone: false, and the reason.
TYPED_TEST_P(SerialLineCases, DeviceGoneDuringAWriteIsReportedByTheWriteAlone) {
    using namespace std::chrono_literals;
    typename TestFixture::Link link(this->port());
    ASSERT_TRUE(link.open()) << link.errorString();
    int losses = 0;
    this->countLosses(link, losses);
    ASSERT_TRUE(link.writeZoneFrame(0, 9, 9, 9));
    ASSERT_EQ(this->m_pair.readExactly(5, 2s).size(), 5u);

    ASSERT_TRUE(this->m_pair.pull()) << this->m_pair.error();
    EXPECT_FALSE(link.writeZoneFrame(1, 9, 9, 9)) << "a refused write must not pass as sent";
    const std::string reason = this->writeFailure(this->port(), TypeParam::lostReason());
    EXPECT_EQ(link.errorString(), reason);
    EXPECT_TRUE(link.hasFailed());
    EXPECT_FALSE(link.isOpen());
    EXPECT_FALSE(this->watching(link)) << "nothing may keep firing on a dead line";

    runEventsFor(300ms);
    EXPECT_FALSE(link.writeZoneFrame(2, 9, 9, 9));
    EXPECT_FALSE(link.open()) << "a failed line is not reopened";
    link.close();
    EXPECT_EQ(losses, 0) << "the write already said so";
    EXPECT_EQ(link.errorString(), reason);
}

TYPED_TEST_P(SerialLineCases, DeviceGoneWhileIdleClosesTheLinkThenCallsTheHandlerOnce) {
    using namespace std::chrono_literals;
    typename TestFixture::Link link(this->port());
    ASSERT_TRUE(link.open()) << link.errorString();
    int losses = 0;
    bool closedFirst = false;
    link.setLostHandler([&] {
        ++losses;
        closedFirst = !link.isOpen();
    });

    ASSERT_TRUE(this->m_pair.pull()) << this->m_pair.error();
    ASSERT_TRUE(runEventsUntil([&] { return losses > 0; }, 3s));
    EXPECT_TRUE(closedFirst);
    EXPECT_EQ(link.errorString(), this->writeFailure(this->port(), TypeParam::lostReason()));
    EXPECT_FALSE(this->watching(link)) << "nothing may keep firing on a dead line";
    runEventsFor(300ms);
    EXPECT_FALSE(link.writeZoneFrame(0, 1, 1, 1));
    EXPECT_EQ(losses, 1);
}

// A device that stopped taking data fills the buffers on the way; the last write is taken
// only in part. Frames that no longer fit are failures, and the torn one must not reach the
// device: what the far end gets is whole frames, in order, and nothing else.
TYPED_TEST_P(SerialLineCases, AFullOutputBufferFailsAndLeavesOnlyWholeFramesOnTheLine) {
    using namespace std::chrono_literals;
    typename TestFixture::Link link(this->port());
    ASSERT_TRUE(link.open()) << link.errorString();
    int losses = 0;
    this->countLosses(link, losses);
    const auto frameAt = [](int i) {
        return Bytes{static_cast<uint8_t>(i % 3), static_cast<uint8_t>(i),
                     static_cast<uint8_t>(i / 256), static_cast<uint8_t>(i * 7), 0x0D};
    };
    int sent = 0;
    while (sent < 1'000'000) {  // the far end is not read until the link gives up
        const Bytes f = frameAt(sent);
        if (!link.writeZoneFrame(f[0], f[1], f[2], f[3])) break;
        ++sent;
    }
    ASSERT_LT(sent, 1'000'000);
    EXPECT_GT(sent, 100) << "a few kilobytes fit in any buffer";
    EXPECT_EQ(link.errorString(),
              this->writeFailure(this->port(),
                                 QStringLiteral("output buffer full, the device takes no data")));
    EXPECT_FALSE(link.isOpen());
    EXPECT_FALSE(link.writeZoneFrame(0, 1, 2, 3));

    const Bytes line = this->m_pair.readFor(TypeParam::kBacklog);
    EXPECT_EQ(line.size() % 5, 0u) << line.size() << " bytes after " << sent << " frames";
    ASSERT_LE(line.size() / 5, static_cast<size_t>(sent));
    EXPECT_GT(line.size(), 0u);
    for (size_t i = 0; i + 5 <= line.size(); i += 5) {
        const Bytes got(line.begin() + static_cast<ptrdiff_t>(i),
                        line.begin() + static_cast<ptrdiff_t>(i + 5));
        ASSERT_EQ(hex(got), hex(frameAt(static_cast<int>(i / 5)))) << "frame " << i / 5;
    }
    runEventsFor(150ms);
    EXPECT_EQ(losses, 0) << "the write already said so";
}

TYPED_TEST_P(SerialLineCases, AfterCloseWritesSendNothingAndNothingFails) {
    using namespace std::chrono_literals;
    typename TestFixture::Link link(this->port());
    ASSERT_TRUE(link.open()) << link.errorString();
    int losses = 0;
    this->countLosses(link, losses);
    EXPECT_TRUE(link.drain(100ms)) << "nothing was queued";
    link.close();
    EXPECT_FALSE(link.isOpen());
    EXPECT_FALSE(link.drain(100ms));
    EXPECT_FALSE(link.writeZoneFrame(0, 1, 2, 3));
    EXPECT_EQ(link.errorString(),
              this->writeFailure(this->port(), QStringLiteral("the port is not open")));
    link.close();
    runEventsFor(200ms);
    EXPECT_EQ(hex(this->m_pair.readFor(100ms)), "");
    EXPECT_EQ(losses, 0);
    EXPECT_FALSE(link.hasFailed());
    EXPECT_TRUE(link.open()) << "a closed line opens again: " << link.errorString();
}

// The device chatters at us: what it sends is drained and dropped, never echoed back, and
// the frames keep flowing.
TYPED_TEST_P(SerialLineCases, BytesFromTheDeviceAreDroppedAndChangeNothing) {
    using namespace std::chrono_literals;
    typename TestFixture::Link link(this->port());
    ASSERT_TRUE(link.open()) << link.errorString();
    int losses = 0;
    this->countLosses(link, losses);

    const Bytes chunk(4096, 0x0D);
    size_t delivered = 0;
    const bool allTaken = runEventsUntil(
        [&] {
            delivered += this->m_pair.writeFar(chunk);
            return delivered >= TypeParam::kChatterBytes;
        },
        20s);
    EXPECT_TRUE(allTaken) << "the link stopped taking input after " << delivered << " bytes";
    EXPECT_TRUE(link.isOpen());
    EXPECT_EQ(losses, 0);

    // Read with the event loop running: a relay between the ends may hold chatter still,
    // and our frame waits behind it until the link drops it.
    ASSERT_TRUE(link.writeZoneFrame(2, 13, 0, 255));
    Bytes line;
    runEventsUntil(
        [&] {
            const Bytes more = this->m_pair.readFor(10ms);
            line.insert(line.end(), more.begin(), more.end());
            return line.size() >= 5;
        },
        5s);
    runEventsFor(100ms);
    const Bytes after = this->m_pair.readFor(100ms);
    line.insert(line.end(), after.begin(), after.end());
    EXPECT_EQ(hex(line), "02 0D 00 FF 0D") << "the frame, and nothing echoed";
}

REGISTER_TYPED_TEST_SUITE_P(SerialLineCases, EachFrameLeavesWholeBeforeTheWriteReturns,
                            ThreeFramesArriveInZoneOrderAndNothingElse,
                            OpenFailuresNameThePortAndTheReason,
                            DeviceGoneDuringAWriteIsReportedByTheWriteAlone,
                            DeviceGoneWhileIdleClosesTheLinkThenCallsTheHandlerOnce,
                            AFullOutputBufferFailsAndLeavesOnlyWholeFramesOnTheLine,
                            AfterCloseWritesSendNothingAndNothingFails,
                            BytesFromTheDeviceAreDroppedAndChangeNothing);

}  // namespace monitor::test
