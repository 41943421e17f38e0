// The sampler's yield on the Qt event loop: how often it looks at the clock and handles
// events, and that it says "ending" at once.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTest>
#include <chrono>
#include <functional>
#include <thread>

#include "app/qt_event_loop.h"

namespace {

/// Counts the posted events it receives and runs a handler for each.
class Receiver final : public QObject {
public:
    int received = 0;
    std::function<void()> onEvent;

protected:
    void customEvent(QEvent*) override {
        ++received;
        if (onEvent) onEvent();
    }
};

void post(Receiver& r) {
    QCoreApplication::postEvent(&r, new QEvent(QEvent::User));
}

}  // namespace

class EventLoopTest final : public QObject {
    Q_OBJECT

private slots:
    void handlesEventsOnlyAtClockReads_data();
    void handlesEventsOnlyAtClockReads();
    void eventsJustHandledWaitAnInterval();
    void endingStopsEveryYieldAtOnce();
    void haltingStopsTheYieldsBetweenClockReadsToo();
};

void EventLoopTest::handlesEventsOnlyAtClockReads_data() {
    QTest::addColumn<int>("every");
    QTest::newRow("every yield") << 1;
    QTest::newRow("every 16th yield") << 16;
}

// With no interval, events are handled exactly at the yields that read the clock: the first
// one, then every `every`th.
void EventLoopTest::handlesEventsOnlyAtClockReads() {
    QFETCH(int, every);
    monitor::QtEventLoop loop(std::chrono::microseconds{0}, every);
    Receiver r;
    QVERIFY(loop.yield());  // the first yield reads the clock
    for (int round = 0; round < 3; ++round) {
        post(r);
        for (int i = 1; i < every; ++i) QVERIFY(loop.yield());
        QCOMPARE(r.received, round);
        QVERIFY(loop.yield());
        QCOMPARE(r.received, round + 1);
    }
}

// Told that the loop has just handled its events, as at the start of a tick, the yields
// leave the events waiting until the interval has passed, then handle them.
void EventLoopTest::eventsJustHandledWaitAnInterval() {
    monitor::QtEventLoop loop(std::chrono::milliseconds{200}, 1);
    Receiver r;
    QVERIFY(loop.yield());  // the first yield handles events: none were handled before
    std::this_thread::sleep_for(std::chrono::milliseconds{250});
    loop.eventsHandled();
    post(r);
    QVERIFY(loop.yield());
    QCOMPARE(r.received, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds{250});
    QVERIFY(loop.yield());
    QCOMPARE(r.received, 1);
}

// A handler that ends the program makes its own yield return false; from then on every
// yield returns false without handling anything, between clock reads as well.
void EventLoopTest::endingStopsEveryYieldAtOnce() {
    monitor::QtEventLoop loop(std::chrono::microseconds{0});
    Receiver r;
    r.onEvent = [&loop] { loop.setEnding(); };
    post(r);
    QVERIFY(!loop.yield());
    QCOMPARE(r.received, 1);
    r.onEvent = nullptr;
    post(r);
    for (int i = 0; i < 2 * monitor::kYieldsPerClockRead; ++i) QVERIFY(!loop.yield());
    QCOMPARE(r.received, 1);
    QVERIFY(loop.ending());
    QCoreApplication::removePostedEvents(&r);
}

// Halted between two clock reads (the light put out between ticks): the yields that would
// only have counted return false too, and the first one after the halt reads the clock.
void EventLoopTest::haltingStopsTheYieldsBetweenClockReadsToo() {
    monitor::QtEventLoop loop(std::chrono::microseconds{0});
    QVERIFY(loop.yield());  // reads the clock; the next ones would only count
    QVERIFY(loop.yield());
    loop.setHalted(true);
    for (int i = 0; i < 2 * monitor::kYieldsPerClockRead; ++i) QVERIFY(!loop.yield());
    loop.setHalted(false);
    Receiver r;
    post(r);
    QVERIFY(loop.yield());
    QCOMPARE(r.received, 1);  // the first yield after the halt reads the clock
    QCoreApplication::removePostedEvents(&r);
}

QTEST_GUILESS_MAIN(EventLoopTest)

#include "event_loop_test.moc"
