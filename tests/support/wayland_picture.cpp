// Shows the edge test picture full screen as a Wayland client, until it is killed: the known
// picture for the capture tests on a Wayland desktop, where no client may draw on the root.
// Prints "shown" on stdout once the compositor has drawn its first frame.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "tests/support/edge_picture.h"

namespace {

class Picture final : public QWidget {
public:
    void paintEvent(QPaintEvent*) override {
        if (m_image.size() != size()) {
            m_image = QImage(size(), QImage::Format_RGB32);
            for (int y = 0; y < height(); ++y) {
                for (int x = 0; x < width(); ++x) {
                    const uint32_t c = monitor::test::edgePicture(x, y);
                    m_image.setPixel(x, y, qRgb(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                                                static_cast<int>((c >> 16) & 0xFF)));
                }
            }
        }
        QPainter(this).drawImage(0, 0, m_image);
        if (!m_said && windowState() & Qt::WindowFullScreen) {
            m_said = true;
            QTimer::singleShot(200, [] {
                std::puts("shown");
                std::fflush(stdout);
            });
        }
    }

private:
    QImage m_image;
    bool m_said = false;
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    Picture picture;
    picture.setCursor(Qt::BlankCursor);
    picture.showFullScreen();
    return app.exec();
}
