/*
 * Brings up a desktop session's daemons in order, waiting for a sign of life from each one the
 * next depends on, and then drives and watches mutter over D-Bus and PipeWire. The session is
 * carried by this process's environment: the WaylandDesktop constructor sets it, and the bus
 * connection, the PipeWire socket and environment() all read it back. So a DesktopHands needs a
 * WaylandDesktop that came up with its desktop and still runs, and dropPrivileges() belongs before
 * both. Failures are not thrown: they end a constructor early and leave their text in m_error.
 * Waits for bus names, the stream and frames turn the Qt event loop through spinUntil().
 */
#include "tests/support/wayland_desktop.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/unique_fd.h"
#include "tests/support/requirements.h"

namespace monitor::test {

namespace {

using namespace std::chrono_literals;

const char* const kTestUser = "monitor-test";

/// A session bus of our own: the standard service folders only when the portal may be
/// activated (it starts the permission store that keeps restore tokens that way).
std::string busConfig(const std::string& socket, bool services) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><keep_umask/>\n"
           "<listen>unix:path=" +
           socket + "</listen><auth>EXTERNAL</auth>\n" +
           (services ? "<standard_session_servicedirs/>\n" : "") +
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
}

// Polls for the path's existence, which says nothing about whether anyone serves it yet. The path
// is looked at before the clock, so a file already there succeeds even with a timeout of zero.
bool waitForFile(const std::string& path, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (::access(path.c_str(), F_OK) != 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

/// Waits until a unix socket takes connections: its file is there from the bind, a moment
/// before the listen, and a client connecting in between is refused.
bool waitForListener(const std::string& path, std::chrono::milliseconds timeout) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its closing NUL must both fit: with Linux's 108 bytes, 107 characters is the
    // longest path accepted. The memcpy below relies on this, as it copies size() + 1 bytes.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // A new socket for each try, since a socket whose connect failed is not portably reusable.
        // The one that succeeds is dropped too: the daemon merely sees a client come and go.
        const UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (probe && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address),
                               sizeof address) == 0)
            return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

// Qt keeps references to argc and argv for as long as the application lives, so they are static.
// An application the test made itself is used as it is; otherwise one is made on the first call
// and never deleted.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "wayland-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() != nullptr ? nullptr : new QCoreApplication(argc, argv);
    return app != nullptr ? *app : *QCoreApplication::instance();
}

/// This desktop's session bus: a connection of its own, since QtDBus keeps its usual session
/// connection for the life of the process, and a test process may start several desktops.
QDBusConnection desktopBus() {
    // QtDBus hands back the existing connection when a name is already known. With the address in
    // the name, repeated calls for one desktop share a connection, while the next desktop, whose
    // folder has another random name, gets a new one.
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    return QDBusConnection::connectToBus(address, QStringLiteral("desktop ") + address);
}

}  // namespace

// Reads the whole file and cuts the front off: of a 2000-byte log with bytes at 1500, the text
// from offset 500 on is returned. A file that cannot be opened gives an empty string.
std::string logTail(const std::string& path, size_t bytes) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

// done() runs on the calling thread, between rounds of events. It is asked before the clock is
// read, so a result that arrives in the last round still counts. A condition that never holds
// turns this into a pause that keeps events flowing, as click() and key() use it.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    application();
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

std::string WaylandDesktop::missingPart() {
    return firstMissing({"dbus-daemon", "pipewire", "wireplumber", "mutter",
                         "/usr/libexec/xdg-desktop-portal",
                         "/usr/libexec/xdg-desktop-portal-gnome"});
}

bool WaylandDesktop::dropPrivileges(std::string& error) {
    if (::geteuid() != 0) return true;
    if (::getpwnam(kTestUser) == nullptr) {
        // tools/setup-deps creates it; a fresh machine may not have run it.
        ChildProcess({"useradd", "--system", "--create-home", "--home-dir", "/var/lib/monitor-test",
                      "--shell", "/usr/sbin/nologin", kTestUser})
            .waitFor(std::chrono::seconds(30));
    }
    // Asked again because useradd may just have added the user. The outcome of useradd itself is
    // not looked at; this lookup decides.
    const passwd* user = ::getpwnam(kTestUser);
    if (user == nullptr) {
        error = std::string("no user ") + kTestUser +
                " to run the desktop as (tools/setup-deps creates it)";
        return false;
    }
    // The order matters: once setuid has given up root, setgroups and setgid would be refused.
    // Evaluation stops at the first failure, so errno below belongs to that call. A failure part
    // way leaves the earlier steps done.
    if (::setgroups(0, nullptr) != 0 || ::setgid(user->pw_gid) != 0 ||
        ::setuid(user->pw_uid) != 0) {
        error = std::string("cannot become ") + kTestUser + ": " + std::strerror(errno);
        return false;
    }
    // A process that changed its user is not dumpable, and its /proc entries stay root's;
    // the portal reads /proc/<pid>/root of every caller and refuses one it cannot open.
    ::prctl(PR_SET_DUMPABLE, 1);
    ::setenv("HOME", user->pw_dir, 1);
    ::setenv("USER", kTestUser, 1);
    ::setenv("LOGNAME", kTestUser, 1);
    return true;
}

// Each early return leaves a complete object with m_error set, so the destructor still runs and
// ends whatever was started before the failure.
WaylandDesktop::WaylandDesktop(const Options& options) : m_options(options) {
    application();  // QtDBus and the tests' waits need one
    // mkdtemp writes the chosen name over the X's, so this must be a writable array. The folder it
    // makes has mode 0700, as a runtime folder must. The name is short, which keeps the socket
    // paths below it within the limit of sockaddr_un.
    char folder[] = "/tmp/monitor-wayland-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        m_error = std::string("cannot create a runtime folder: ") + std::strerror(errno);
        return;
    }
    m_runtime = folder;
    for (const char* sub : {"/home", "/state", "/config", "/data", "/cache"})
        ::mkdir((m_runtime + sub).c_str(), 0700);
    // The test process joins the session: its QtDBus and PipeWire connections go there.
    const std::vector<std::pair<const char*, std::string>> session = {
        {"XDG_RUNTIME_DIR", m_runtime},
        {"HOME", m_runtime + "/home"},
        {"XDG_STATE_HOME", m_runtime + "/state"},
        {"XDG_CONFIG_HOME", m_runtime + "/config"},
        {"XDG_DATA_HOME", m_runtime + "/data"},
        {"XDG_CACHE_HOME", m_runtime + "/cache"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_runtime + "/bus"},
        {"XDG_CURRENT_DESKTOP", "GNOME"},
        {"XDG_SESSION_TYPE", "wayland"},
        {"LIBGL_ALWAYS_SOFTWARE", "1"},
        {"GSETTINGS_BACKEND", "memory"},
        {"NO_AT_BRIDGE", "1"},
        {"GTK_A11Y", "none"},
    };
    // Done before the first spawn(), which passes no environment of its own, and before
    // desktopBus() reads the address. The values belong to the whole process: a second desktop
    // alive at the same time would replace the first one's.
    for (const auto& [name, value] : session) ::setenv(name, value.c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");

    const std::string config = m_runtime + "/bus.conf";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // dbus-daemon reads it. Without a desktop the service folders are left out whatever the portal
    // option says.
    std::ofstream(config) << busConfig(m_runtime + "/bus", m_options.portal && m_options.desktop);
    spawn("dbus", {"dbus-daemon", "--nofork", "--config-file=" + config});
    if (!waitForListener(m_runtime + "/bus", 5s)) {
        fail("dbus", "no session bus came up");
        return;
    }
    // A bus-only session is complete here and counts as ok().
    if (!m_options.desktop) return;

    // PipeWire comes before mutter, which hands out its screen streams through it.
    if (!startMedia()) return;

    const std::string size =
        std::to_string(m_options.width) + "x" + std::to_string(m_options.height);
    spawn("mutter", {"mutter", "--headless", "--virtual-monitor", size, "--wayland", "--no-x11"});
    // The runtime folder is new, so the first free display name, wayland-0, is the one mutter
    // takes.
    if (!waitForFile(m_runtime + "/wayland-0", 10s)) {
        fail("mutter", "mutter did not start");
        return;
    }
    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    // The Wayland socket alone is not enough: DesktopHands calls this service as soon as it is
    // built.
    if (!waitForName("org.gnome.Mutter.ScreenCast", 10s)) {
        fail("mutter", "mutter's ScreenCast did not come on the bus");
        return;
    }
    if (m_options.portal && !startPortal()) return;
}

namespace {

/// Processes of this session that the bus activated (the permission store, the GTK portal):
/// they are known by the runtime folder in their environment.
std::vector<pid_t> activatedBy(const std::string& runtime) {
    // Looks through /proc for processes whose starting environment holds exactly this runtime
    // folder. The whole variable is compared, so a folder whose name merely begins the same does
    // not match. A process that has ended meanwhile, or whose environ cannot be read, yields no
    // variables and is passed over.
    std::vector<pid_t> found;
    const std::string mark = "XDG_RUNTIME_DIR=" + runtime;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().string();
        // Process folders have all-digit names. Passing over the rest, such as "self" or
        // "meminfo", also keeps std::stol from throwing.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        // The destructor signals every pid returned, so the test process must not be among them.
        if (pid == ::getpid()) continue;
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        for (std::string variable; std::getline(in, variable, '\0');) {
            if (variable == mark) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

}  // namespace

WaylandDesktop::~WaylandDesktop() {
    // All asked to end at once, the last started first; each given a second before SIGKILL.
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
        // Null for a part that stop() has already ended.
        if (it->process) it->process->signal(SIGTERM);
    }
    // A separate pass, because waiting in the first one would hold back the signal to the
    // remaining parts. This way they shut down side by side.
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
        if (it->process) it->process->terminate(1s);
    }
    m_children.clear();
    if (!m_runtime.empty()) {
        // What the bus started on demand outlives the bus: it goes too. Our own children
        // have been reaped, so no pid here is one we started and waited for.
        for (const pid_t pid : activatedBy(m_runtime)) ::kill(pid, SIGTERM);
        // With an error_code, a file that cannot be removed does not throw out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_runtime, ignored);
    }
}

// The back end has its name on the bus before the front end starts, so the front end finds it
// running. On false, m_error is set.
bool WaylandDesktop::startPortal() {
    spawn("portal-gnome", {"/usr/libexec/xdg-desktop-portal-gnome"});
    if (!waitForName("org.freedesktop.impl.portal.desktop.gnome", 10s)) {
        fail("portal-gnome", "the GNOME portal back end did not start");
        return false;
    }
    spawn("portal", {"/usr/libexec/xdg-desktop-portal"});
    if (!waitForName("org.freedesktop.portal.Desktop", 10s)) {
        fail("portal", "the desktop portal did not start");
        return false;
    }
    return true;
}

// The old socket file goes first: one left by a PipeWire that was killed would satisfy
// waitForFile() before the new one is up. On the first start there is nothing to unlink, and the
// result is ignored. WirePlumber is not waited for; if it cannot be started, that shows in ok(),
// not in the return value.
bool WaylandDesktop::startMedia() {
    ::unlink((m_runtime + "/pipewire-0").c_str());
    spawn("pipewire", {"pipewire"});
    if (!waitForFile(m_runtime + "/pipewire-0", 5s)) {
        fail("pipewire", "PipeWire did not start");
        return false;
    }
    spawn("wireplumber", {"wireplumber"});
    return true;
}

// WirePlumber is a client of PipeWire, so it ends first and does not lose its server while
// running.
void WaylandDesktop::stopMedia() {
    stop("wireplumber");
    stop("pipewire");
}

// The change to SIGPIPE holds for the whole process and is not undone afterwards.
void WaylandDesktop::stop(const std::string& part) {
    // Writes to a PipeWire that has gone must fail, not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    // The entry stays in the list with a null process, and a restart appends a new one. After
    // stopMedia() and startMedia() there are two "pipewire" entries, of which the second is live.
    for (Child& child : m_children) {
        if (child.part != part || !child.process) continue;
        child.process->terminate(std::chrono::minutes(1));
        child.process.reset();
    }
}

std::string WaylandDesktop::tokenPath() const {
    return m_runtime + "/state/monitor/screencast-token";
}

// Copies the values from the process's current environment, not from members. Names that are not
// set are left out, such as WAYLAND_DISPLAY in a bus-only session.
std::vector<std::string> WaylandDesktop::environment() const {
    std::vector<std::string> env;
    for (const char* name :
         {"XDG_RUNTIME_DIR", "HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
          "XDG_CACHE_HOME", "DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE",
          "LIBGL_ALWAYS_SOFTWARE", "WAYLAND_DISPLAY"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    env.push_back("QT_QPA_PLATFORM=wayland");
    env.push_back("DISPLAY");
    env.push_back("MONITOR_PORT");
    return env;
}

// Stopped entries are skipped, so after a restart this gives the new process.
pid_t WaylandDesktop::pidOf(const std::string& part) const {
    for (const Child& child : m_children) {
        if (child.part == part && child.process) return child.process->pid();
    }
    return 0;
}

std::string WaylandDesktop::log(const std::string& part) const {
    return logTail(m_runtime + "/" + part + ".log");
}

// Both output streams go to one file named after the part, the same file log() reads. A program
// that cannot be started is recorded in m_error but not reported to the caller, whose wait then
// runs to its timeout; fail() keeps this earlier message.
void WaylandDesktop::spawn(const std::string& part, std::vector<std::string> argv) {
    const std::string log = m_runtime + "/" + part + ".log";
    auto process = std::make_unique<ChildProcess>(
        std::move(argv), ChildProcess::Options{.stdoutFile = log, .stderrFile = log});
    if (!process->started()) {
        if (m_error.empty()) m_error = process->err();
        return;
    }
    m_children.push_back({part, std::move(process)});
}

bool WaylandDesktop::waitForName(const std::string& name, std::chrono::milliseconds timeout) {
    application();
    const QString wanted = QString::fromStdString(name);
    return spinUntil(
        [&] {
            // Null while there is no connection to the bus, which counts as "not there yet" and is
            // tried again.
            QDBusConnectionInterface* bus = desktopBus().interface();
            return bus != nullptr && bus->isServiceRegistered(wanted).value();
        },
        timeout);
}

// The first failure wins, as later ones tend to follow from it. The log is copied into the message
// now, since the destructor deletes the file.
void WaylandDesktop::fail(const std::string& part, const std::string& what) {
    if (m_error.empty()) m_error = what + "; its log ends:\n" + log(part);
}

// ---------------------------------------------------------------------------------------

/// Receives the node of mutter's stream as a D-Bus signal.
class DesktopHands::Signals : public QObject {
    Q_OBJECT
public:
    uint node = 0;
    // Tells "no signal yet" apart from a node number of 0.
    bool added = false;
public slots:
    // Arrives through the event loop, so the constructor has to spin while it waits for added.
    void onStreamAdded(uint nodeId) {
        node = nodeId;
        added = true;
    }
};

namespace {

// Mutter uses one string as both bus name and interface name; the session and stream interfaces
// are this string with ".Session" or ".Stream" added.
const QString kMutterRemote = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString kMutterCast = QStringLiteral("org.gnome.Mutter.ScreenCast");
constexpr int kLeftButton = 0x110;  // BTN_LEFT of linux/input-event-codes.h

/// A descriptor on the session's PipeWire socket; none when it cannot be reached.
UniqueFd pipewireSocket() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr) return {};
    const std::string path = std::string(runtime) + "/pipewire-0";
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds; the address was zeroed above, so the path
    // stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (!fd ||
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {};
    return fd;
}

}  // namespace

// Builds a chain in which each call needs the result of the one before: remote session, its id, a
// cast session tied to it, a stream, the stream's node, and the view on that node. The first
// failure ends it with m_error set.
DesktopHands::DesktopHands() : m_signals(std::make_unique<Signals>()) {
    application();
    QDBusConnection bus = desktopBus();
    QDBusInterface remote(kMutterRemote, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                          kMutterRemote, bus);
    const QDBusReply<QDBusObjectPath> session = remote.call(QStringLiteral("CreateSession"));
    if (!session.isValid()) {
        m_error = "RemoteDesktop.CreateSession: " + session.error().message().toStdString();
        return;
    }
    // Kept as soon as it exists, so that the destructor stops the session even when a later step
    // fails. click() and key() find the session by this path too.
    m_remoteSession = session.value().path().toStdString();
    QDBusInterface remoteSession(kMutterRemote, session.value().path(),
                                 kMutterRemote + QStringLiteral(".Session"), bus);
    const QString sessionId = remoteSession.property("SessionId").toString();

    QDBusInterface cast(kMutterCast, QStringLiteral("/org/gnome/Mutter/ScreenCast"), kMutterCast,
                        bus);
    QVariantMap castOptions;
    // Ties the two sessions together: the remote session's Start below also starts the cast, and
    // pointer positions can be given relative to its stream.
    castOptions.insert(QStringLiteral("remote-desktop-session-id"), sessionId);
    const QDBusReply<QDBusObjectPath> castSession =
        cast.call(QStringLiteral("CreateSession"), castOptions);
    if (!castSession.isValid()) {
        m_error = "ScreenCast.CreateSession: " + castSession.error().message().toStdString();
        return;
    }
    QDBusInterface castSessionObject(kMutterCast, castSession.value().path(),
                                     kMutterCast + QStringLiteral(".Session"), bus);
    const QDBusReply<QDBusObjectPath> stream =
        castSessionObject.call(QStringLiteral("RecordMonitor"), QString(), QVariantMap());
    if (!stream.isValid()) {
        m_error = "ScreenCast.RecordMonitor: " + stream.error().message().toStdString();
        return;
    }
    m_castStream = stream.value().path().toStdString();
    // Subscribed before Start, because the signal is sent once and would be missed by a later
    // subscriber.
    bus.connect(kMutterCast, stream.value().path(), kMutterCast + QStringLiteral(".Stream"),
                QStringLiteral("PipeWireStreamAdded"), m_signals.get(), SLOT(onStreamAdded(uint)));
    const QDBusReply<void> started = remoteSession.call(QStringLiteral("Start"));
    if (!started.isValid()) {
        m_error = "RemoteDesktop.Start: " + started.error().message().toStdString();
        return;
    }
    // Slow on a loaded machine, and just after PipeWire has restarted.
    if (!spinUntil([this] { return m_signals->added; }, 10s)) {
        m_error = "mutter gave no PipeWire stream";
        return;
    }
    // A node number means something only to the PipeWire that gave it, so the view connects to
    // this session's socket.
    UniqueFd fd = pipewireSocket();
    if (!fd || !m_view.open(std::move(fd), m_signals->node, 10, [](const std::string&) {})) {
        m_error = "cannot watch the screen: " + m_view.errorString();
        return;
    }
}

// The view lets go of the stream before mutter is told to end it. Without a session there is
// nothing to stop.
DesktopHands::~DesktopHands() {
    m_view.close();
    if (!m_remoteSession.empty()) {
        QDBusInterface remoteSession(kMutterRemote, QString::fromStdString(m_remoteSession),
                                     kMutterRemote + QStringLiteral(".Session"), desktopBus());
        remoteSession.call(QStringLiteral("Stop"));
    }
}

// The position is in the coordinates of the recorded stream. The desktop gets 100 ms to take in
// the motion before the button goes down, and 50 ms before it comes up. Replies are not checked,
// so a click that had no effect shows only on the screen.
void DesktopHands::click(double x, double y) {
    QDBusInterface session(kMutterRemote, QString::fromStdString(m_remoteSession),
                           kMutterRemote + QStringLiteral(".Session"), desktopBus());
    session.call(QStringLiteral("NotifyPointerMotionAbsolute"),
                 QString::fromStdString(m_castStream), x, y);
    spinUntil([] { return false; }, 100ms);
    session.call(QStringLiteral("NotifyPointerButton"), kLeftButton, true);
    spinUntil([] { return false; }, 50ms);
    session.call(QStringLiteral("NotifyPointerButton"), kLeftButton, false);
}

// Needs ok(), as click() does: without a session the path is empty. For example, key(0xff0d)
// presses Return, holds it for 30 ms and lets go.
void DesktopHands::key(uint32_t keysym) {
    QDBusInterface session(kMutterRemote, QString::fromStdString(m_remoteSession),
                           kMutterRemote + QStringLiteral(".Session"), desktopBus());
    session.call(QStringLiteral("NotifyKeyboardKeysym"), uint{keysym}, true);
    spinUntil([] { return false; }, 30ms);
    session.call(QStringLiteral("NotifyKeyboardKeysym"), uint{keysym}, false);
}

// Looks at the latest frame, which may be older than the call: after a click, a test that the
// previous picture already meets returns at once. Before the first frame, test is not called.
bool DesktopHands::waitForScreen(const std::function<bool(const PipeWireStream::Frame&)>& test,
                                 std::chrono::milliseconds timeout) {
    return spinUntil([&] { return m_view.frame().valid() && test(m_view.frame()); }, timeout);
}

bool DesktopHands::saveScreen(const std::string& path) const {
    const PipeWireStream::Frame& f = m_view.frame();
    if (!f.valid()) return false;
    QImage image(f.width, f.height, QImage::Format_RGB32);
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            // Red is in the lowest byte, the reverse of Qt's order, so the channels are taken
            // apart: 0x00C83C28 gives red 0x28 = 40, green 0x3C = 60 and blue 0xC8 = 200.
            const uint32_t c = f.at(x, y);
            image.setPixel(x, y,
                           qRgb(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                                static_cast<int>((c >> 16) & 0xFF)));
        }
    }
    // Qt picks the format from the path's suffix, so the name has to end in .png for a PNG. False
    // also when the file cannot be written.
    return image.save(QString::fromStdString(path));
}

}  // namespace monitor::test

#include "wayland_desktop.moc"
