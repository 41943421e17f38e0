// The window under Wine, driven through Qt Test: the real Form1 with its Windows parts, the
// GDI capture reading the edge picture shown on the X screen that Wine shows on, the Win32
// line on a COM port joined to another through pseudo-terminals.

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/form1.h"
#include "app/form1_controls.h"
#include "app/remembered_settings.h"
#include "engine/controller_record.h"
#include "engine/scan_areas.h"
#include "link/serial_line.h"
#include "sampling/win/gdi_screen_capture.h"
#include "tests/support/edge_picture.h"
#include "tests/support/frame_stream.h"
#include "tests/support/win_picture.h"
#include "tests/support/wine_port_pair.h"

namespace monitor {

using namespace std::chrono_literals;
using test::hex;

namespace {

std::vector<uint8_t> frame(uint8_t zone, uint8_t r, uint8_t g, uint8_t b) {
    return {zone, r, g, b, 13};
}

/// The bytes as the failure message shows them.
QString shown(const std::vector<uint8_t>& bytes) {
    return QString::fromStdString(hex(bytes));
}

std::vector<uint8_t> joined(const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<uint8_t> all;
    for (const auto& f : frames) all.insert(all.end(), f.begin(), f.end());
    return all;
}

}  // namespace

class WinWindowTest : public QObject {
    Q_OBJECT

private:
    /// A loaded window on the edge picture and a port pair; the tests take it from there.
    struct Loaded {
        Loaded() : tray(test::showTray()), picture(test::edgePicture) {
            line = makeSerialLine(QString::fromStdString(ports.port()));
            Form1::Settings settings;
            settings.dialogs = false;
            form = std::make_unique<Form1>(settings, capture, *line);
            loaded = form->load();
            // Restored for the clicks, and clear of the zones: right of every rectangle of
            // the default areas, under the picture, which stays on top.
            form->showNormal();
            form->move(1300, 300);
            exposed = loaded && QTest::qWaitForWindowExposed(form.get());
        }
        ~Loaded() { form->close(); }

        bool tray;
        test::ScreenPicture picture;
        test::WinePortPair ports;
        win::GdiScreenCapture capture;
        std::unique_ptr<SerialLine> line;
        std::unique_ptr<Form1> form;
        bool loaded = false;
        bool exposed = false;
    };

    /// Reads n bytes from the far end while the window's loop runs.
    static std::vector<uint8_t> readWhileRunning(test::WinePortPair& ports, size_t n,
                                                 std::chrono::milliseconds limit) {
        std::vector<uint8_t> got;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (got.size() < n && std::chrono::steady_clock::now() < end) {
            QTest::qWait(10);
            const std::vector<uint8_t> more = ports.readExactly(n - got.size(), 10ms);
            got.insert(got.end(), more.begin(), more.end());
        }
        return got;
    }
    static std::vector<uint8_t> readFor(test::WinePortPair& ports, std::chrono::milliseconds span) {
        return readWhileRunning(ports, SIZE_MAX, span);
    }

private slots:
    // The four mode buttons on the line: AUTO from black gives the engine's first ticks for
    // the picture, ON the sliders as moved by keys, OFF three black frames and then nothing.
    void buttonsDriveTheLine() {
        Loaded w;
        QVERIFY2(w.tray && w.picture.shown(), "the test picture did not show");
        QVERIFY2(w.ports.ok(), w.ports.error().c_str());
        QVERIFY2(w.loaded, qPrintable(w.form->loadError()));
        QVERIFY(w.exposed);
        const Form1Controls& ui = w.form->controls();
        QCOMPARE(shown(readFor(w.ports, 300ms)), QString());  // OFF at start: nothing

        QTest::mouseClick(ui.cmdAuto, Qt::LeftButton);
        QCOMPARE(shown(readWhileRunning(w.ports, test::kEdgePictureTicks.size(), 10s)),
                 shown(test::kEdgePictureTicks));

        QTest::mouseClick(ui.cmdOFF, Qt::LeftButton);
        readFor(w.ports, 200ms);  // the rest of AUTO's last tick, then the black
        // Red of zone 0 up by one step and one page, blue of zone 2 to its end.
        ui.slR[0]->setFocus();
        QTest::keyClick(ui.slR[0], Qt::Key_Right);
        QTest::keyClick(ui.slR[0], Qt::Key_PageUp);
        ui.slB[2]->setFocus();
        QTest::keyClick(ui.slB[2], Qt::Key_End);
        QCOMPARE(shown(readFor(w.ports, 300ms)), QString());  // sliders raise nothing
        QTest::mouseClick(ui.cmdON, Qt::LeftButton);
        const std::vector<uint8_t> on =
            joined({frame(0, 6, 0, 0), frame(1, 0, 0, 0), frame(2, 0, 0, 255)});
        QCOMPARE(shown(readWhileRunning(w.ports, on.size(), 5s)), shown(on));

        QTest::mouseClick(ui.cmdOFF, Qt::LeftButton);
        const std::vector<uint8_t> afterOff = readFor(w.ports, 500ms);
        const std::vector<uint8_t> black =
            joined({frame(0, 0, 0, 0), frame(1, 0, 0, 0), frame(2, 0, 0, 0)});
        QVERIFY2(afterOff.size() >= black.size() &&
                     std::equal(black.begin(), black.end(), afterOff.end() - black.size()),
                 hex(afterOff).c_str());
        QCOMPARE(shown(readFor(w.ports, 500ms)), QString());
    }

    // "Set" with a size typed into the boxes computes the rectangles for it.
    void setTakesTheTypedSize() {
        Loaded w;
        QVERIFY2(w.loaded, qPrintable(w.form->loadError()));
        const Form1Controls& ui = w.form->controls();
        ui.txtResX->clear();
        QTest::keyClicks(ui.txtResX, QStringLiteral("640"));
        ui.txtResY->clear();
        QTest::keyClicks(ui.txtResY, QStringLiteral("480"));
        QTest::mouseClick(ui.cmdSet, Qt::LeftButton);
        ControllerRecord want;
        QVERIFY(!recomputeAreas(want, "640", "480"));
        const ControllerRecord& rec = w.form->record();
        QCOMPARE(rec.areaX2[2], want.areaX2[2]);
        QCOMPARE(rec.areaY2[0], want.areaY2[0]);
        QCOMPARE(rec.areaY2[1], want.areaY2[1]);
    }

    // With the mark box ticked, AUTO paints black marks beside the bright sampled pixels, on
    // the desktop itself; unticking the box, or leaving AUTO, takes them off again.
    void markBoxMarksTheScreen() {
        Loaded w;
        QVERIFY2(w.picture.shown(), "the test picture did not show");
        QVERIFY2(w.loaded, qPrintable(w.form->loadError()));
        const Form1Controls& ui = w.form->controls();
        const HDC screen = GetDC(nullptr);
        // (5, 5) is a sampled white pixel of zones 0 and 1: its marks are at (4..6, 4..6).
        QCOMPARE(GetPixel(screen, 6, 6), COLORREF{test::kEdgeTop});
        ui.chkMark->setFocus();
        QTest::keyClick(ui.chkMark, Qt::Key_Space);
        QCOMPARE(ui.chkMark->checkState(), Qt::Checked);
        QTest::mouseClick(ui.cmdAuto, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(GetPixel(screen, 6, 6), COLORREF{0}, 5000);
        QCOMPARE(GetPixel(screen, 4, 4), COLORREF{0});
        QCOMPARE(GetPixel(screen, 5, 5), COLORREF{test::kEdgeTop});  // the sampled one stays

        ui.chkMark->setCheckState(Qt::Unchecked);
        QTRY_COMPARE_WITH_TIMEOUT(GetPixel(screen, 6, 6), COLORREF{test::kEdgeTop}, 5000);
        QCOMPARE(GetPixel(screen, 4, 4), COLORREF{test::kEdgeTop});
        ui.chkMark->setCheckState(Qt::Checked);
        QTRY_COMPARE_WITH_TIMEOUT(GetPixel(screen, 6, 6), COLORREF{0}, 5000);
        QTest::mouseClick(ui.cmdON, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(GetPixel(screen, 6, 6), COLORREF{test::kEdgeTop}, 5000);
        QCOMPARE(GetPixel(screen, 4, 4), COLORREF{test::kEdgeTop});
        ReleaseDC(nullptr, screen);
    }

    // The kept settings replace the file that is there, whatever it holds, and nothing of what
    // was no settings stays: a rename over an existing file fails here unless it is asked to
    // replace it.
    void keptSettingsReplaceTheFileThere() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("monitor/monitor.conf"));
        const auto contentOf = [&path] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        QWidget window;
        const Form1Controls ui = buildForm1Controls(&window);
        int16_t mode = kModeOff;
        const RememberedSettings::Light light{[&mode] { return mode; },
                                              [&mode](int16_t m) { mode = m; }, [](int, int) {},
                                              [] { return 100; }, [](int) {}};
        for (const QString& before :
             {QString(), QStringLiteral("[left]\nred=7\n"), QStringLiteral("no settings\n")}) {
            QDir(dir.path()).mkpath(QStringLiteral("monitor"));
            if (!before.isEmpty()) {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write(before.toUtf8());
            }
            // What it says goes to a file of the test's for the while.
            const QString saidPath = dir.filePath(QStringLiteral("said"));
            std::fflush(stderr);
            const int savedErr = _dup(2);
            const int saidFd = _wopen(reinterpret_cast<const wchar_t*>(saidPath.utf16()),
                                      _O_WRONLY | _O_CREAT | _O_TRUNC, _S_IREAD | _S_IWRITE);
            QVERIFY(savedErr >= 0 && saidFd >= 0);
            _dup2(saidFd, 2);
            {
                RememberedSettings kept(ui, light, path, std::chrono::milliseconds(0));
                kept.restore({});
                ui.slG[1]->setValue(ui.slG[1]->value() + 1);
                kept.flush();
            }
            std::fflush(stderr);
            _dup2(savedErr, 2);
            _close(savedErr);
            _close(saidFd);
            QFile saidFile(saidPath);
            QVERIFY(saidFile.open(QIODevice::ReadOnly));
            const QString said = QString::fromUtf8(saidFile.readAll());
            QVERIFY2(!said.contains(QStringLiteral("cannot keep")), qPrintable(said));
            QCOMPARE(said.contains(QStringLiteral("(not a settings file)")),
                     before.startsWith(u'n'));
            const QString green = QStringLiteral("green=%1").arg(ui.slG[1]->value());
            QVERIFY2(contentOf().contains(green) && !contentOf().contains(QStringLiteral("no ")),
                     qPrintable(before + " => " + contentOf()));
            QVERIFY(!QFile::exists(path + QStringLiteral(".new")));
        }
    }
};

}  // namespace monitor

QTEST_MAIN(monitor::WinWindowTest)
#include "win_window_test.moc"
