// Shows a test picture full screen as a Wayland client, until it is killed: the known
// picture for the capture tests on a Wayland desktop, where no client may draw on the root.
// Prints "shown" on stdout once it is on the screen.
//
//   wayland-picture                 the edge picture (white top, red left, blue right)
//   wayland-picture --cycle MS      the whole screen (230, 30, 30), then (40, 60, 200), and
//                                   so on, every MS milliseconds; after each change the
//                                   CLOCK_MONOTONIC time in nanoseconds at which it went to
//                                   the compositor, one line each
//   ... --spread                    0 to 24 ms more each time, so that the changes meet a
//                                   25 ms tick at every phase
#include <QApplication>
#include <QBackingStore>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/edge_picture.h"

namespace {

QRgb qColour(uint32_t c) {
    return qRgb(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                static_cast<int>((c >> 16) & 0xFF));
}

class Picture final : public QWidget {
public:
    Picture(int cycleMs, bool spread) : m_cycleMs(cycleMs), m_spread(spread) {}

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (m_cycleMs > 0) {
            painter.fillRect(rect(), QColor(qColour(m_step % 2 == 0 ? monitor::test::kEdgeLeft
                                                                    : monitor::test::kEdgeRight)));
        } else {
            if (m_image.size() != size()) {
                m_image = QImage(size(), QImage::Format_RGB32);
                for (int y = 0; y < height(); ++y)
                    for (int x = 0; x < width(); ++x)
                        m_image.setPixel(x, y, qColour(monitor::test::edgePicture(x, y)));
            }
            painter.drawImage(0, 0, m_image);
        }
        if (!m_said && (windowState() & Qt::WindowFullScreen)) {
            m_said = true;
            QTimer::singleShot(200, this, [this] {
                std::puts("shown");
                std::fflush(stdout);
                if (m_cycleMs > 0) next();
            });
        }
    }

private:
    void next() {
        ++m_step;
        // Painted and handed to the compositor now, not at the next frame callback.
        repaint();
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("%lld\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        std::fflush(stdout);
        const int extra = m_spread ? QRandomGenerator::global()->bounded(25) : 0;
        QTimer::singleShot(m_cycleMs + extra, this, [this] { next(); });
    }

    int m_cycleMs;
    bool m_spread;
    int m_step = 0;
    QImage m_image;
    bool m_said = false;
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    int cycleMs = 0;
    bool spread = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cycle") == 0 && i + 1 < argc)
            cycleMs = std::max(1, std::atoi(argv[++i]));
        if (std::strcmp(argv[i], "--spread") == 0) spread = true;
    }
    Picture picture(cycleMs, spread);
    picture.setCursor(Qt::BlankCursor);
    picture.showFullScreen();
    return app.exec();
}
