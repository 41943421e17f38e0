// The real window and its widgets with the pieces of everyday use around it, each through
// the same paths as the program: the settings kept in a real file, the brightness limit
// between the window and the link, strip identification, the tray's added entries.

#include "tests/app/everyday_window_test.h"

#include <sys/stat.h>

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <set>
#include <vector>

#include "app/filled_rect.h"
#include "app/form1.h"
#include "app/instance_controls.h"
#include "app/link_follower.h"
#include "app/strip_identifier.h"
#include "app/tray_icon.h"
#include "engine/scan_areas.h"
#include "link/brightness_limit.h"
#include "link/link_factory.h"
#include "tests/app/record_areas.h"
#include "tests/support/colour.h"
#include "tests/support/memory_screen.h"
#include "tests/support/port_fakes.h"
#include "tests/support/pseudo_terminal.h"

using monitor::Form1;
using monitor::ZoneFrame;
using monitor::test::bytesOf;
using monitor::test::hex;
using monitor::test::RecordingLink;

namespace {

using namespace std::chrono_literals;
using Frames = std::vector<ZoneFrame>;

// Frames are compared as one hex text, so a failed QCOMPARE prints the bytes of both sides instead
// of only saying that two vectors differ.
QString hexOf(const Frames& frames) {
    return QString::fromStdString(hex(bytesOf(frames)));
}

/// What the window hands to the link, kept, on its way to the next link.
struct TapLink final : monitor::FrameLink {
    // Keeps a reference, not a copy, so the link passed in has to outlive this one.
    explicit TapLink(FrameLink& to) : next(to) {}
    FrameLink& next;
    Frames frames;
    bool open() override { return next.open(); }
    // Records the frame before passing it on, so a frame the next link refuses is kept too. The
    // next link's result goes back unchanged, so the window sees the same success or failure as
    // without the tap.
    bool writeZoneFrame(int16_t zone, int16_t red, int16_t green, int16_t blue) override {
        frames.push_back(monitor::makeZoneFrame(zone, red, green, blue));
        return next.writeZoneFrame(zone, red, green, blue);
    }
    void close() override { next.close(); }
    std::string errorString() const override { return next.errorString(); }
};

/// The window as main builds it: Form1 sending through the brightness limit to the link,
/// and the light's controls around it.
struct Window {
    // The order of these members matters. limit is built on line, sent on limit, and the form on
    // screen and sent, so each must exist before the next is built. Destruction runs the other way
    // round, which keeps the links alive until the form has gone.
    monitor::MemoryScreen screen{1280, 1024};
    RecordingLink line;  // what leaves for the strips
    monitor::BrightnessLimit limit{line, 100};
    TapLink sent{limit};  // what the window sends
    std::unique_ptr<Form1> form;
    std::unique_ptr<monitor::InstanceControls> controls;

    // An empty settingsPath gives a window that remembers nothing. given says which settings count
    // as set on the command line and so must not be replaced by the kept ones.
    explicit Window(const QString& settingsPath = {},
                    monitor::RememberedSettings::Given given = {}) {
        // Warm on the left, green on top, cold on the right, so AUTO's zones differ.
        for (int y = 0; y < 1024; ++y)
            for (int x = 0; x < 1280; ++x)
                screen.set(x, y,
                           y < 200   ? monitor::test::rgb(30, 200, 80)
                           : x < 640 ? monitor::test::rgb(200, 150, 100)
                                     : monitor::test::rgb(60, 90, 220));
        Form1::Settings settings;
        settings.dialogs = false;
        settings.portName = QStringLiteral("/dev/ttyTEST");
        form = std::make_unique<Form1>(settings, screen, sent);
        // When the form fails to load, controls stays null. A constructor cannot fail a Qt Test by
        // itself, so the tests check controls or form before using the window.
        if (!form->load()) return;
        monitor::InstanceControls::Options options;
        options.captureSource = QStringLiteral("x11");
        // The instance claim is handed over ready-made with the state NoBus, so the controls are
        // built here without a claim being made on a real session bus.
        options.claim.state = monitor::InstanceClaim::State::NoBus;
        options.claim.reason = QStringLiteral("no session bus in the window tests");
        options.remember = !settingsPath.isEmpty();
        options.given = given;
        if (options.remember) options.settingsPath = settingsPath;
        controls = std::make_unique<monitor::InstanceControls>(*form, limit, nullptr, options);
        controls->start();
    }
    ~Window() {
        // The controls were built on *form and write its settings as they go, so the form must
        // still be there at this point. The form in turn sends through sent, which outlives both.
        controls.reset();  // the settings are written here, as at the program's end
        form.reset();
    }

    template <typename T>
    T* control(const QString& name) {
        // Finds the child by both its type and its object name. The result is null when either
        // does not match, for example when slR(0) is asked for as a QLineEdit.
        return form->findChild<T*>(name);
    }
    // QPushButton::click() runs the connected handlers before it returns, so whatever a handler
    // sends at once is already recorded when the next line runs.
    void click(const char* button) { control<QPushButton>(QLatin1String(button))->click(); }
    /// Lets the timers run, then takes what left for the strips meanwhile.
    Frames runFor(std::chrono::milliseconds wait) {
        // qWait keeps the event loop going, which a plain sleep would not, so the tick timer fires
        // meanwhile. The result also holds frames recorded before the call, since the last
        // clearing.
        QTest::qWait(static_cast<int>(wait.count()));
        Frames out = line.frames;
        line.frames.clear();
        // Both records are emptied together. The tests compare sent and line frame by frame, which
        // works only while the two start at the same frame. Calls with 0ms whose result is dropped
        // are there for this clearing.
        sent.frames.clear();
        return out;
    }
};

/// The three frames of one tick, from each zone's colour.
Frames tick(const std::array<std::array<int16_t, 3>, 3>& colours) {
    // Colours left out of the initialiser are zero, so tick({}) is three black frames, and {{{15,
    // 0, 0}, {}, {}}} lights zone 0 red and leaves the other two black.
    Frames out;
    for (int16_t zone = 0; zone < 3; ++zone) {
        const auto& c = colours[static_cast<size_t>(zone)];
        out.push_back(monitor::makeZoneFrame(zone, c[0], c[1], c[2]));
    }
    return out;
}

/// The file's identity on disk: each atomic write gives it a new one.
ino_t inodeOf(const QString& path) {
    struct stat info {};
    // A file that is missing gives 0, which counts in a set of identities as a value of its own.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

}  // namespace

// Each test builds its own window or form, so no state passes from one to the next except through
// the settings file that the keeping test writes on purpose. Qt Test runs the private slots, and a
// slot ending in _data supplies the rows for the test of the same name.
class EverydayWindowTest : public QObject {
    Q_OBJECT

private slots:
    void fullBrightnessIsTheIdentityInEveryModeAndThePreviewShowsWhatLeaves() {
        Window w;
        QVERIFY(w.controls);
        // Taken three at a time, one zone after another: zone 1 gets red 0, green 1, blue 128. The
        // set has both ends of the range, their neighbours, and 13, which is the same byte as the
        // 0D that ends a frame.
        const std::array<int, 9> values{13, 200, 255, 0, 1, 128, 254, 99, 7};
        for (int zone = 0; zone < 3; ++zone) {
            w.control<QSlider>(QStringLiteral("slR(%1)").arg(zone))->setValue(values[zone * 3]);
            w.control<QSlider>(QStringLiteral("slG(%1)").arg(zone))->setValue(values[zone * 3 + 1]);
            w.control<QSlider>(QStringLiteral("slB(%1)").arg(zone))->setValue(values[zone * 3 + 2]);
        }
        w.control<QSlider>(QStringLiteral("Slider1"))->setValue(5);
        for (const char* mode : {"cmdON", "cmdRND", "cmdAuto", "cmdOFF"}) {
            w.click(mode);
            QTest::qWait(300);
            // Without this check, a mode that sent nothing would pass, as two empty records are
            // equal.
            QVERIFY2(!w.sent.frames.empty(), mode);
            QCOMPARE(hexOf(w.line.frames), hexOf(w.sent.frames));
            // Drops this mode's frames, so the next mode is judged by its own.
            w.runFor(0ms);
        }

        // At half, each frame leaves scaled, and the miniature monitor shows that.
        w.controls->setMaxBrightness(50);
        w.click("cmdAuto");
        QTest::qWait(300);
        // Nine frames are three whole ticks of three zones, enough to show that the scaling goes
        // on from tick to tick.
        QVERIFY(w.sent.frames.size() >= 9);
        QCOMPARE(w.line.frames.size(), w.sent.frames.size());
        for (size_t i = 0; i < w.sent.frames.size(); ++i) {
            // Byte 0 of a frame is the zone, and bytes 1 to 3 are the colour. Only the colour is
            // scaled in the expected frame: a limit that touched the zone or the end byte would
            // fail here.
            ZoneFrame expected = w.sent.frames[i];
            for (size_t c = 1; c <= 3; ++c)
                expected[c] = static_cast<uint8_t>(monitor::limitChannel(expected[c], 50));
            QCOMPARE(hexOf({w.line.frames[i]}), hexOf({expected}));
        }
        // Brings the miniature monitor up to date now. No events are handled between this and the
        // comparisons, so the last tick in the record is still the one being shown.
        w.form->refresh();
        // The last three frames are one tick in zone order: with 12 frames recorded, zone 1 is at
        // 12 - 3 + 1 = 10. The colour is packed with red in the lowest byte, so red 30, green 200,
        // blue 80 becomes 0x50C81E, the form in which the rectangles hold their fill.
        const auto last = [&](size_t zone) {
            const ZoneFrame& f = w.line.frames[w.line.frames.size() - 3 + zone];
            return static_cast<uint32_t>(f[1] | f[2] << 8 | f[3] << 16);
        };
        QCOMPARE(w.control<monitor::FilledRect>("col_L")->fill(), last(0));
        QCOMPARE(w.control<monitor::FilledRect>("col_U")->fill(), last(1));
        QCOMPARE(w.control<monitor::FilledRect>("col_R")->fill(), last(2));
        // Empties the record, so the comparison after the click sees exactly what OFF sends: one
        // black tick, sent within the click itself, as the event loop does not run in between.
        w.runFor(0ms);
        w.click("cmdOFF");
        QCOMPARE(hexOf(w.line.frames), hexOf(tick({})));
    }

    void keptSettingsComeBackAtTheNextStart() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The monitor directory does not exist yet, so this also covers a first run, where the
        // directory has to be made along with the file.
        const QString path = dir.filePath(QStringLiteral("monitor/monitor.conf"));
        Frames inOn;
        {
            // The inner block ends this window before the next one is built. Its destructor writes
            // the last settings, which the second window then reads.
            Window w(path);
            QVERIFY(w.controls);
            // Set as a user would: keys on the focused slider, clicks, typing.
            w.form->showNormal();
            // Key events reach a slider as a user's would only when its window is active and it
            // has the focus, so the test waits for the activation first.
            w.form->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
            auto* red = w.control<QSlider>(QStringLiteral("slR(0)"));
            red->setFocus();
            for (int i = 0; i < 3; ++i) QTest::keyClick(red, Qt::Key_PageUp);  // 3 x 5
            w.control<QSlider>(QStringLiteral("slG(1)"))->setValue(200);
            w.control<QSlider>(QStringLiteral("slB(2)"))->setValue(255);
            auto* speed = w.control<QSlider>(QStringLiteral("Slider1"));
            speed->setFocus();
            QTest::keyClick(speed, Qt::Key_Right);
            // The click lands near the left edge because a check box toggles only when its box or
            // its text is hit, not in the blank width beside them.
            QTest::mouseClick(w.control<QCheckBox>(QStringLiteral("chkMark")), Qt::LeftButton, {},
                              QPoint(5, 8));
            for (const auto& [name, text] : {std::pair{"txtResX", "1920"}, {"txtResY", "1080"}}) {
                auto* box = w.control<QLineEdit>(QLatin1String(name));
                // Selecting the old text makes the typed digits replace it; otherwise they would
                // be added to the number already there.
                box->selectAll();
                QTest::keyClicks(box, QLatin1String(text));
            }
            w.click("cmdSet");
            w.click("cmdON");
            // The wait is kept short, as the check below expects that the file has not been
            // written yet. The first tick is kept to be compared with what the restarted window
            // sends.
            inOn = w.runFor(100ms);
            QVERIFY(inOn.size() >= 3);
            inOn.resize(3);
            QCOMPARE(hexOf(inOn), hexOf(tick({{{15, 0, 0}, {0, 200, 0}, {0, 0, 255}}})));
            // Written once the changes have settled, not at each one.
            QVERIFY(!QFile::exists(path));
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 3000);
            std::set<ino_t> writes;
            // Sixty-one changes, 5 ms apart, follow each other too closely to settle. The file's
            // identity is noted after each one, so a write in the middle of the run would add an
            // entry to the set.
            for (int value = 0; value <= 60; ++value) {
                w.control<QSlider>(QStringLiteral("slG(0)"))->setValue(value);
                QTest::qWait(5);
                writes.insert(inodeOf(path));
            }
            // Two more seconds of looking give the delayed write time to happen and would also
            // show a second one.
            for (int i = 0; i < 200; ++i) {
                QTest::qWait(10);
                writes.insert(inodeOf(path));
            }
            QCOMPARE(writes.size(), size_t{2});  // the file as it was, and one write after
            // Puts green back to 0 so that the settings match the tick kept in inOn. The test does
            // not wait for the delayed write: the window's destructor, a line further on, stores
            // this last change.
            w.control<QSlider>(QStringLiteral("slG(0)"))->setValue(0);
        }

        Window again(path);
        QVERIFY(again.controls);
        // Nothing has been clicked in this window, so the ON mode can only come from the file.
        QCOMPARE(again.form->record().mode, monitor::kModeOn);
        QCOMPARE(again.control<QSlider>(QStringLiteral("Slider1"))->value(), 2);
        QVERIFY(again.control<QCheckBox>(QStringLiteral("chkMark"))->isChecked());
        QCOMPARE(again.control<QLineEdit>(QStringLiteral("txtResX"))->text(),
                 QStringLiteral("1920"));
        // The expected areas come from a fresh record sized to 1920 x 1080. This shows that the
        // restored resolution has been applied to the scan areas and not merely put back in the
        // text boxes. A false result from recomputeAreas means that the size was accepted.
        monitor::ControllerRecord sized;
        QVERIFY(!monitor::recomputeAreas(sized, "1920", "1080"));
        QCOMPARE(monitor::test::areasOf(again.form->record()), monitor::test::areasOf(sized));
        Frames first = again.runFor(100ms);
        QVERIFY(first.size() >= 3);
        first.resize(3);
        QCOMPARE(hexOf(first), hexOf(inOn));

        // What the command line gives wins: started in OFF, the kept ON is not taken.
        Window given(path, {.mode = true, .screen = true, .maxBrightness = false});
        QCOMPARE(given.form->record().mode, monitor::kModeOff);
        // The screen counts as given, so the box shows the 1280 of the in-memory screen, not the
        // kept 1920. The slider checked next has no flag in given, so its kept 15 does come back.
        QCOMPARE(given.control<QLineEdit>(QStringLiteral("txtResX"))->text(),
                 QStringLiteral("1280"));
        QCOMPARE(given.control<QSlider>(QStringLiteral("slR(0)"))->value(), 15);
        // A window that starts in OFF sends nothing at all, not even a black tick.
        QCOMPARE(hexOf(given.runFor(100ms)), QString());
    }

    void identifyLightsEachStripInTurnThenTheModeGoesOn_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("during");     // a mode chosen after the green step, or -1
        QTest::addColumn<QString>("after");  // the frames that follow the three steps
        // Matches the sliders set in the test: 10, 20, 30 on zone 0, with the other two zones left
        // at 0.
        const QString on = hexOf(tick({{{10, 20, 30}, {}, {}}}));
        const QString black = hexOf(tick({}));
        QTest::newRow("ON") << "cmdON" << -1 << on;
        QTest::newRow("OFF: black again") << "cmdOFF" << -1 << black;
        // Chosen while the steps hold the line, OFF's black waits for their end.
        QTest::newRow("OFF chosen during") << "cmdON" << int{monitor::kModeOff} << black;
        // The mode chosen during the steps decides what follows, not the one that was running
        // before them: started in OFF, the frames afterwards are those of ON.
        QTest::newRow("ON chosen during") << "cmdOFF" << int{monitor::kModeOn} << on;
    }

    void identifyLightsEachStripInTurnThenTheModeGoesOn() {
        QFETCH(QString, mode);
        QFETCH(int, during);
        QFETCH(QString, after);
        Window w;
        QVERIFY(w.form);
        const QStringList zones{"Left strip (zone 0)", "Top strip (zone 1)",
                                "Right strip (zone 2)"};
        for (int zone = 0; zone < 3; ++zone)
            QCOMPARE(w.control<QGroupBox>(QStringLiteral("frmColor(%1)").arg(zone))->toolTip(),
                     zones[zone]);
        w.control<QSlider>(QStringLiteral("slR(0)"))->setValue(10);
        w.control<QSlider>(QStringLiteral("slG(0)"))->setValue(20);
        w.control<QSlider>(QStringLiteral("slB(0)"))->setValue(30);
        w.click(mode.toLatin1().constData());
        // Lets the mode send its first frames and drops them, so the record starts with the
        // identification.
        w.runFor(100ms);

        // The identifier reaches the window through two functions only: one holds the mode's
        // frames back or lets them go, the other shows the colours of a step. Each step lasts 150
        // ms.
        monitor::StripIdentifier identifier(
            {[&](bool held) { w.form->holdLight(held); },
             [&](const monitor::ZoneColours& c) {
                 w.form->showColours(c);
                 // As from the bus: from the event loop, between two steps.
                 if (during >= 0 && c == monitor::StripIdentifier::colours(1))
                     QTimer::singleShot(0, w.form.get(),
                                        [&] { w.form->selectMode(static_cast<int16_t>(during)); });
             }},
            150ms);
        QSignalSpy finished(&identifier, &monitor::StripIdentifier::finished);
        identifier.start();
        // A second start while the steps are running must neither restart nor repeat them. The
        // comparison of the first twelve frames would show either.
        identifier.start();  // once is enough
        QVERIFY(finished.wait(2000));
        // The record holds everything since the identifier started. The extra 120 ms gives the
        // mode time to send what it owes after the hold.
        Frames frames = w.runFor(120ms);
        const Frames steps = [] {
            Frames all;
            for (int step = 0; step < 3; ++step) {
                const Frames one = tick(monitor::StripIdentifier::colours(step));
                all.insert(all.end(), one.begin(), one.end());
            }
            return all;
        }();
        // The expected steps were built from the identifier's own colours, so they are checked
        // here against plain numbers: red on the left, green on top, blue on the right.
        QCOMPARE(hexOf(steps), hexOf(tick({{{255, 0, 0}, {}, {}}})) + " " +
                                   hexOf(tick({{{}, {0, 255, 0}, {}}})) + " " +
                                   hexOf(tick({{{}, {}, {0, 0, 255}}})));
        // Three steps of three frames make nine, and the tick that follows makes twelve.
        QVERIFY(frames.size() >= 12);
        QCOMPARE(hexOf(Frames(frames.begin(), frames.begin() + 9)), hexOf(steps));
        QCOMPARE(hexOf(Frames(frames.begin() + 9, frames.begin() + 12)), after);
        int16_t last = mode == QLatin1String("cmdOFF") ? monitor::kModeOff : monitor::kModeOn;
        if (during >= 0) last = static_cast<int16_t>(during);
        // OFF sends its black once and then stays silent, so the count is exact. ON goes on
        // ticking, so there the number of frames depends on the timing.
        if (last == monitor::kModeOff) QCOMPARE(frames.size(), size_t{12});
        QCOMPARE(w.form->record().mode, last);
    }

    void aPortPickedWhileRunningTakesTheLightOrIsWaitedFor() {
        monitor::test::PseudoTerminal first;
        monitor::test::PseudoTerminal second;
        QVERIFY(first.ok() && second.ok());
        monitor::LinkOptions options;
        options.path = QString::fromStdString(first.slavePath());
        // With this option the factory also returns the reconnecting link, which the follower
        // needs to change the port while the program runs.
        options.outlivesDevice = true;
        options.waitAtStart = true;
        const monitor::MadeLink made = monitor::makeFrameLink(options);
        QVERIFY(made.reconnecting != nullptr);
        monitor::MemoryScreen screen(1280, 1024);
        Form1::Settings settings;
        settings.dialogs = false;
        Form1 form(settings, screen, *made.link);
        QVERIFY(form.load());
        monitor::LinkFollower follower(*made.reconnecting, form);
        form.selectMode(monitor::kModeOn);
        QTest::qWait(100);
        // Fifteen bytes are one whole tick: three frames of five bytes. The read also takes what
        // is waiting on the first terminal, so the later check for silence starts from nothing.
        QVERIFY(first.readFor(50ms).size() >= 15);

        const QString other = QString::fromStdString(second.slavePath());
        follower.usePort(other);
        QCOMPARE(follower.portPath(), other);
        QCOMPARE(form.windowTitle(), QStringLiteral("Monitor"));
        QTest::qWait(100);
        QVERIFY(second.readFor(50ms).size() >= 15);
        // Once the port has changed, the old terminal must get no more bytes, while ON keeps
        // ticking on the new one.
        QCOMPARE(QString::fromStdString(hex(first.readFor(100ms))), QString());

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString missing = dir.filePath(QStringLiteral("ttyUSB7"));
        // A port that does not exist is not refused: the link lets go of the old one and waits,
        // and the title says for what.
        follower.usePort(missing);
        QCOMPARE(
            form.windowTitle(),
            QStringLiteral("Monitor (LED controller not connected: waiting for %1)").arg(missing));
        QTest::qWait(100);
        (void)second.readFor(1ms);
        // The read just before this took the bytes still on their way, so anything that arrives
        // now would have been sent after the light left this port.
        QCOMPARE(QString::fromStdString(hex(second.readFor(100ms))), QString());
        form.close();
    }

    void trayGetsIdentifyAndThePortsFound() {
        monitor::TrayIcon tray(QStringLiteral("/dev/ttyUSB0"), {[](int16_t) {}, [] {}, [] {}});
        int identified = 0;
        QString chosen;
        QList<monitor::SerialDevice> found{{"/dev/ttyUSB0", "FTDI FT232R 0403:6001", true},
                                           {"/dev/ttyACM0", "", true}};
        tray.addIdentifyEntry([&] { ++identified; });
        // The menu asks for the devices and for the current port through functions, not fixed
        // values, so a list that changes while the program runs is seen at the next opening.
        tray.addPortMenu([&] { return found; }, [] { return QStringLiteral("/dev/ttyACM0"); },
                         [&](const QString& path) { chosen = path; });
        QStringList texts;
        QMenu* ports = nullptr;
        for (QAction* action : tray.menu()->actions()) {
            // Separators have no text of their own and are written as a dash, so the comparison
            // covers their place as well as the order of the entries.
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
            if (action->menu() != nullptr) ports = action->menu();
        }
        QCOMPARE(texts, (QStringList{"ON", "RND", "AUTO", "OFF", "-", "Identify strips", "Port",
                                     "Show window", "Quit"}));
        // Index 5 counts the separator: ON, RND, AUTO, OFF and the dash take 0 to 4.
        tray.menu()->actions()[5]->trigger();
        QCOMPARE(identified, 1);

        QVERIFY(ports != nullptr);
        // The port menu is filled as it is about to open. No menu is shown here, so the signal is
        // sent by hand.
        emit ports->aboutToShow();
        const QList<QAction*> listed = ports->actions();
        QCOMPARE(listed.size(), 2);
        QCOMPARE(listed[0]->text(), QStringLiteral("/dev/ttyUSB0 (FTDI FT232R 0403:6001)"));
        QCOMPARE(listed[1]->text(), QStringLiteral("/dev/ttyACM0"));
        QVERIFY(!listed[0]->isChecked() && listed[1]->isChecked());
        // What is handed over must be the path alone, without the description that the entry's
        // text shows in brackets.
        listed[0]->trigger();
        QCOMPARE(chosen, QStringLiteral("/dev/ttyUSB0"));
        found.clear();
        // Opening the menu again replaces its entries, so the actions are asked for anew instead
        // of being taken from listed.
        emit ports->aboutToShow();
        QCOMPARE(ports->actions().size(), 1);
        QCOMPARE(ports->actions()[0]->text(), QStringLiteral("No serial devices found"));
        QVERIFY(!ports->actions()[0]->isEnabled());
    }
};

// The caller must already have made the QApplication, since the tests create widgets.
int runEverydayWindowTests(int argc, char** argv) {
    EverydayWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "everyday_window_test.moc"
