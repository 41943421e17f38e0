// The real window, its widgets and its timers, over an in-memory screen and a link that keeps
// every frame, so what the window sends can be checked frame by frame. The X capture and the
// serial line are the end-to-end tests' (window_test.cpp).

#include "tests/app/window_frames_test.h"

#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPoint>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTest>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/filled_rect.h"
#include "app/form1.h"
#include "app/tray_icon.h"
#include "base/unique_fd.h"
#include "engine/controller.h"
#include "engine/scan_areas.h"
#include "link/zone_frame.h"
#include "sampling/area_sampler.h"
#include "tests/app/record_areas.h"
#include "tests/app/tray_host.h"
#include "tests/support/colour.h"
#include "tests/support/frame_stream.h"
#include "tests/support/memory_screen.h"
#include "tests/support/port_fakes.h"
#include "tests/support/pseudo_terminal.h"

using monitor::Form1;
using monitor::MemoryScreen;
using monitor::UniqueFd;
using monitor::test::areasOf;
using monitor::test::bytesOf;
using monitor::test::hex;
using monitor::test::kBlackTick;
using monitor::test::RecordingLink;
using monitor::test::rgb;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 1280;
constexpr int kHeight = 1024;
const std::string kLinkFailure = "monitor: cannot write to the test link: refused\n";

QString hexOf(const Bytes& bytes) {
    return QString::fromStdString(hex(bytes));
}

/// A desktop whose three edges differ: warm on the left, cold on the right, green along the
/// top, with a dark column every seventh so the brightness is not the whole area's.
void paintDesktop(MemoryScreen& screen) {
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint32_t colour = x < kWidth / 2 ? rgb(200, 150, 100) : rgb(60, 90, 220);
            if (y < 200) colour = rgb(30, 200, 80);
            if (x % 7 == 0) colour = rgb(10, 10, 10);
            screen.set(x, y, colour);
        }
    }
}

/// The engine alone over the same desktop: what the window should send.
struct Reference {
    monitor::ControllerRecord rec;
    monitor::test::FakePanel panel;
    RecordingLink link;
    MemoryScreen screen{kWidth, kHeight};
    monitor::test::ScriptedLoop loop;
    monitor::test::ScriptedRandom random;
    monitor::AreaSampler sampler{screen, panel, loop};
    monitor::Controller controller{rec, panel, link, sampler, random};
};

/// Everything written to stderr while it lives, the window's reports among it.
class StderrCapture {
public:
    StderrCapture() : m_file(std::tmpfile()) {
        std::fflush(stderr);
        m_saved.reset(::dup(STDERR_FILENO));
        if (m_file != nullptr && m_saved) ::dup2(::fileno(m_file), STDERR_FILENO);
    }
    ~StderrCapture() {
        restore();
        if (m_file != nullptr) std::fclose(m_file);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    bool ok() const { return m_file != nullptr && m_saved.valid(); }
    /// What was written, and stderr back where it was.
    std::string take() {
        restore();
        std::string text;
        if (m_file == nullptr) return text;
        std::rewind(m_file);
        for (int c = std::fgetc(m_file); c != EOF; c = std::fgetc(m_file))
            text.push_back(static_cast<char>(c));
        return text;
    }

private:
    void restore() {
        if (!m_saved) return;
        std::fflush(stderr);
        ::dup2(m_saved.get(), STDERR_FILENO);
        m_saved.reset();
    }

    std::FILE* m_file;
    UniqueFd m_saved;  // stderr as it was
};

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

}  // namespace

class WindowFramesTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MemoryScreen> m_screen;
    std::unique_ptr<RecordingLink> m_link;
    std::unique_ptr<Form1> m_form;

    /// A loaded window over a fresh painted screen and a link refusing every write after
    /// failAfter frames (never when negative). Check the result with QVERIFY.
    bool openForm(int failAfter = -1, bool offOnExit = false) {
        m_form.reset();
        m_screen = std::make_unique<MemoryScreen>(kWidth, kHeight);
        paintDesktop(*m_screen);
        m_link = std::make_unique<RecordingLink>();
        m_link->failAfter = failAfter;
        Form1::Settings settings;
        settings.dialogs = false;
        settings.portName = QStringLiteral("/dev/ttyTEST");
        settings.offOnExit = offOnExit;
        m_form = std::make_unique<Form1>(settings, *m_screen, *m_link);
        if (!m_form->load()) {
            qWarning("load: %s", qPrintable(m_form->loadError()));
            return false;
        }
        return true;
    }

    template <typename T>
    T* control(const QString& name) {
        return m_form->findChild<T*>(name);
    }

    void click(const char* button) { control<QPushButton>(QLatin1String(button))->click(); }

private slots:
    void cleanup() {
        m_form.reset();
        m_link.reset();
        m_screen.reset();
    }

    void autoSendsTheFramesTheEngineComputes_data() {
        QTest::addColumn<int>("mark");      // the mark box: 0 clear, 1 ticked, 2 greyed
        QTest::addColumn<QString>("resX");  // typed, then "Set"; empty: "Set" is not pressed
        QTest::addColumn<QString>("resY");
        QTest::addColumn<QString>("refusal");  // what "Set" reports, empty when it takes the size
        QTest::addColumn<QPoint>("placedAt");  // where the light's monitor is, as --output says
        const QString none;
        const QString tooLarge =
            QStringLiteral("Screen size %1 x %2 is too large: use a width and height up to 32772");
        const QPoint origin;
        QTest::newRow("default rectangles") << 0 << none << none << none << origin;
        QTest::newRow("mark box ticked") << 1 << none << none << none << origin;
        QTest::newRow("mark box greyed") << 2 << none << none << none << origin;
        QTest::newRow("800 x 600 set")
            << 0 << QStringLiteral("800") << QStringLiteral("600") << none << origin;
        // A size typed later keeps the rectangles on the monitor.
        QTest::newRow("800 x 600 set on a monitor at 400,300")
            << 0 << QStringLiteral("800") << QStringLiteral("600") << none << QPoint(400, 300);
        QTest::newRow("width refused") << 0 << QStringLiteral("40000") << QStringLiteral("1024")
                                       << tooLarge.arg(40000).arg(1024) << origin;
        QTest::newRow("height refused, mark box ticked")
            << 1 << QStringLiteral("1280") << QStringLiteral("99999")
            << tooLarge.arg(1280).arg(99999) << origin;
    }

    void autoSendsTheFramesTheEngineComputes() {
        QFETCH(int, mark);
        QFETCH(QString, resX);
        QFETCH(QString, resY);
        QFETCH(QString, refusal);
        QFETCH(QPoint, placedAt);
        constexpr size_t kTicks = 8;

        QVERIFY(openForm());
        const monitor::AreaPlacement placement{placedAt.x(), placedAt.y(), false};
        m_form->setAreaPlacement(placement);
        monitor::ControllerRecord defaults;
        monitor::setDefaultAreas(defaults);
        Reference ref;
        paintDesktop(ref.screen);
        monitor::setDefaultAreas(ref.rec);
        ref.panel.mark = static_cast<int16_t>(mark);
        constexpr std::array<Qt::CheckState, 3> states{Qt::Unchecked, Qt::Checked,
                                                       Qt::PartiallyChecked};
        control<QCheckBox>("chkMark")->setCheckState(states[static_cast<size_t>(mark)]);

        if (!resX.isEmpty()) {
            StderrCapture err;
            QVERIFY(err.ok());
            control<QLineEdit>("txtResX")->setText(resX);
            control<QLineEdit>("txtResY")->setText(resY);
            click("cmdSet");
            const std::string report = err.take();
            // "Set" sends nothing, refused or not.
            QCOMPARE(m_link->writes, size_t{0});
            if (refusal.isEmpty()) {
                QCOMPARE(QString::fromStdString(report), QString());
                QVERIFY(areasOf(m_form->record()) != areasOf(defaults));
                QVERIFY(!monitor::recomputeAreas(ref.rec, resX.toStdString(), resY.toStdString(),
                                                 placement));
            } else {
                QCOMPARE(QString::fromStdString(report),
                         QStringLiteral("monitor: warning: %1\n").arg(refusal));
                QCOMPARE(areasOf(m_form->record()), areasOf(defaults));
            }
        }
        QCOMPARE(areasOf(m_form->record()), areasOf(ref.rec));

        click("cmdAuto");
        QCOMPARE(m_form->record().mode, monitor::kModeAuto);
        QTRY_VERIFY_WITH_TIMEOUT(m_link->frames.size() >= 3 * kTicks, 20000);
        // Between two events every tick has sent all of its three frames.
        QCOMPARE(m_link->frames.size() % 3, size_t{0});
        // The miniature monitor shows what each zone was last sent.
        m_form->refresh();
        const auto last = [&](size_t zone) {
            const monitor::ZoneFrame& f = m_link->frames[m_link->frames.size() - 3 + zone];
            return static_cast<uint32_t>(f[1] | f[2] << 8 | f[3] << 16);
        };
        QCOMPARE(control<monitor::FilledRect>("col_L")->fill(), last(0));
        QCOMPARE(control<monitor::FilledRect>("col_U")->fill(), last(1));
        QCOMPARE(control<monitor::FilledRect>("col_R")->fill(), last(2));
        m_form->close();
        const size_t ticks = m_link->frames.size() / 3;

        QVERIFY(ref.controller.start());
        ref.controller.cmdAuto();
        for (size_t t = 0; t < ticks; ++t) QCOMPARE(ref.controller.tick(), monitor::Outcome::Done);
        QCOMPARE(hexOf(m_link->bytes()), hexOf(ref.link.bytes()));
        // The fade moves: the first tick's frames are not the last's.
        QVERIFY(hex(bytesOf({ref.link.frames.begin(), ref.link.frames.begin() + 3})) !=
                hex(bytesOf({ref.link.frames.end() - 3, ref.link.frames.end()})));
        // The same grids walked, the same pixels read, the same marks painted.
        QVERIFY(m_screen->grids() == ref.screen.grids());
        QCOMPARE(m_screen->reads().size(), ref.screen.reads().size());
        QVERIFY(m_screen->reads() == ref.screen.reads());
        QCOMPARE(m_screen->paints().size(), ref.screen.paints().size());
        QVERIFY(m_screen->paints() == ref.screen.paints());
        // Only a ticked box marks the screen: greyed is read through the panel as 2, not 1.
        QCOMPARE(m_screen->paints().empty(), mark != 1);
    }

    void failingLinkEndsTheWindowOnce_data() {
        QTest::addColumn<QString>("during");
        QTest::addColumn<int>("failAfter");  // frames the link takes before it refuses
        QTest::newRow("ON tick, zone 0 of the second") << "ON" << 3;
        QTest::newRow("AUTO tick, zone 2 of the first") << "AUTO" << 2;
        QTest::newRow("OFF pressed") << "OFF" << 1;
        QTest::newRow("controller back in OFF") << "back" << 0;
        QTest::newRow("going dark") << "dark" << 2;
    }

    void failingLinkEndsTheWindowOnce() {
        QFETCH(QString, during);
        QFETCH(int, failAfter);

        StderrCapture err;
        QVERIFY(err.ok());
        QVERIFY(openForm(failAfter));
        QSignalSpy ended(m_form.get(), &Form1::ended);
        control<QSlider>("slR(0)")->setValue(7);
        control<QSlider>("slB(2)")->setValue(13);
        if (during == QLatin1String("ON")) {
            click("cmdON");
        } else if (during == QLatin1String("AUTO")) {
            click("cmdAuto");
        } else if (during == QLatin1String("OFF")) {
            click("cmdOFF");
        } else if (during == QLatin1String("back")) {
            m_form->linkAway(QStringLiteral("LED controller disconnected"));
            m_form->linkBack();
        } else {
            m_form->setSessionDark(true);
        }
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
        QCOMPARE(ended.front().front().toInt(), 1);
        QVERIFY(m_form->ending());
        QVERIFY(m_link->closed);
        QVERIFY(!m_screen->held());

        // Ended, the window tries nothing more, whatever is pressed or reported.
        for (const char* button : {"cmdON", "cmdRND", "cmdAuto", "cmdOFF", "cmdSet"}) click(button);
        m_form->linkAway(QStringLiteral("LED controller disconnected"));
        m_form->linkBack();
        m_form->setSessionDark(true);
        QTest::qWait(200);  // ticks and refreshes that were due get their chance
        QCOMPARE(ended.count(), 1);
        QCOMPARE(m_link->refused, 1);
        QCOMPARE(m_link->frames.size(), static_cast<size_t>(failAfter));
        m_form->close();
        QCOMPARE(ended.count(), 1);

        const std::string report = err.take();
        QVERIFY2(occurrences(report, kLinkFailure) == 1, report.c_str());
        if (during == QLatin1String("ON")) {
            const Bytes tick =
                bytesOf({monitor::makeZoneFrame(0, 7, 0, 0), monitor::makeZoneFrame(1, 0, 0, 0),
                         monitor::makeZoneFrame(2, 0, 0, 13)});
            QCOMPARE(hexOf(m_link->bytes()), hexOf(tick));
        }
    }

    void trayMenuDrivesTheButtonsHandlers() {
        monitor::test::TrayHost host(qEnvironmentVariable("DISPLAY").toStdString());
        QVERIFY(host.ok());
        QTRY_VERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        QVERIFY(openForm(-1, true));
        monitor::TrayIcon* tray = m_form->tray();
        QVERIFY(tray != nullptr);
        QMap<QString, QAction*> actions;
        for (QAction* action : tray->menu()->actions())
            if (!action->isSeparator()) actions[action->text()] = action;
        const auto ticked = [&] {
            QStringList on;
            for (QAction* action : tray->menu()->actions())
                if (action->isChecked()) on << action->text();
            return on.join(u',');
        };

        // Every step runs without the event loop, so no tick comes between: what a step
        // sends is all it sends.
        struct Step {
            const char* action;
            const char* button;
            int16_t mode;
            bool black;  // the three black frames go out at once
        };
        const Step steps[] = {{"ON", "cmdON", monitor::kModeOn, false},
                              {"OFF", "cmdOFF", monitor::kModeOff, true},
                              {"RND", "cmdRND", monitor::kModeRnd, false},
                              {"AUTO", "cmdAuto", monitor::kModeAuto, false},
                              {"OFF", "cmdOFF", monitor::kModeOff, true}};
        for (const Step& step : steps) {
            for (const bool fromMenu : {true, false}) {
                const QString what = QStringLiteral("%1 from the %2")
                                         .arg(QLatin1String(step.action),
                                              QLatin1String(fromMenu ? "menu" : "button"));
                const size_t before = m_link->frames.size();
                if (fromMenu)
                    actions[QLatin1String(step.action)]->trigger();
                else
                    click(step.button);
                const Bytes sent = bytesOf(
                    {m_link->frames.begin() + static_cast<long>(before), m_link->frames.end()});
                QVERIFY2(m_form->record().mode == step.mode, qPrintable(what));
                QVERIFY2(ticked() == QLatin1String(step.action), qPrintable(what));
                QVERIFY2(hexOf(sent) == (step.black ? hexOf(kBlackTick) : QString()),
                         qPrintable(what + QStringLiteral(": ") + hexOf(sent)));
            }
        }

        // Quit ends the program as closing the window does, and the strips go off as asked.
        click("cmdON");
        QSignalSpy ended(m_form.get(), &Form1::ended);
        const size_t before = m_link->frames.size();
        actions["Quit"]->trigger();
        QCOMPARE(ended.count(), 1);
        QCOMPARE(ended.front().front().toInt(), 0);
        QCOMPARE(hexOf(bytesOf(
                     {m_link->frames.begin() + static_cast<long>(before), m_link->frames.end()})),
                 hexOf(kBlackTick));
        QVERIFY(m_link->closed);
        QVERIFY(!m_screen->held());
    }
};

int runWindowFramesTests(int argc, char** argv) {
    WindowFramesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_frames_test.moc"
