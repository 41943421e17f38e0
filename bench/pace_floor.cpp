// The least a program can spend to send three frames every 25 ms, for paced_bench to set the
// program beside in the same run:
//
//   pace_floor plain PORT   sleeps to each 25 ms deadline (clock_nanosleep), then writes the
//                           three 5-byte frames, one write each
//   pace_floor qt PORT      the same three writes from a 25 ms precise QTimer of a Qt window
//                           on the display, shown minimized: what Qt's event loop itself costs
//
// The port is set raw at 115200, as the program sets it. Runs until killed.

#include <fcntl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr long kPeriodNs = 25'000'000;

// Three frames of one tick, zone by zone, as the program writes them.
void writeTick(int fd) {
    std::array<uint8_t, 5> frame{0, 200, 150, 100, 13};
    for (uint8_t zone = 0; zone < 3; ++zone) {
        frame[0] = zone;
        if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
            std::perror("pace_floor: write");
            std::_Exit(1);
        }
    }
}

int openPort(const char* path) {
    const int fd = ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        std::perror("pace_floor: open");
        return -1;
    }
    termios line{};
    if (::tcgetattr(fd, &line) == 0) {
        ::cfmakeraw(&line);
        ::cfsetspeed(&line, B115200);
        ::tcsetattr(fd, TCSANOW, &line);
    }
    return fd;
}

[[noreturn]] void runPlain(int fd) {
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        next.tv_nsec += kPeriodNs;
        if (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            ++next.tv_sec;
        }
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
        }
        writeTick(fd);
    }
}

int runQt(int argc, char* argv[], int fd) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(360, 240);
    window.showMinimized();
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(25);
    QObject::connect(&timer, &QTimer::timeout, [fd] { writeTick(fd); });
    timer.start();
    return app.exec();
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3 || (std::strcmp(argv[1], "plain") != 0 && std::strcmp(argv[1], "qt") != 0)) {
        std::fputs("usage: pace_floor plain|qt PORT\n", stderr);
        return 2;
    }
    const int fd = openPort(argv[2]);
    if (fd < 0) return 1;
    if (std::strcmp(argv[1], "plain") == 0) runPlain(fd);
    return runQt(argc, argv, fd);
}
