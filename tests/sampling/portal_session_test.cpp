// The ScreenCast handshake against a portal of the test's own on a private session bus: what
// each Request answer (success, cancelled, other) and a portal that never answers lead to,
// and what the requests carry. The real desktop's portal is in tests/system/wayland_test.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "sampling/portal/portal_screen_capture.h"
#include "sampling/portal/portal_session.h"
#include "tests/support/requirements.h"
#include "tests/support/wayland_desktop.h"
#include "tests/support/xvfb_server.h"

namespace monitor::test {

/// One entry of Start's streams, a(ua{sv}).
struct StreamEntry {
    uint node = 0;
    QVariantMap properties;
};

}  // namespace monitor::test

// Qt's metatype macro specialises a Qt template, so it stands at global scope, outside the
// namespaces. QVariant::fromValue in Start and the D-Bus registration in SetUp need it.
Q_DECLARE_METATYPE(monitor::test::StreamEntry)

inline QDBusArgument& operator<<(QDBusArgument& a, const monitor::test::StreamEntry& e) {
    // The structure brackets make the two fields one D-Bus struct; without them they would be
    // marshalled as separate values and the list would not be a(ua{sv}).
    a.beginStructure();
    a << e.node << e.properties;
    a.endStructure();
    return a;
}
inline const QDBusArgument& operator>>(const QDBusArgument& a, monitor::test::StreamEntry& e) {
    // Reads the fields in the order they were written. The portal only sends entries, but
    // qDBusRegisterMetaType needs both directions.
    a.beginStructure();
    a >> e.node >> e.properties;
    a.endStructure();
    return a;
}

namespace monitor::test {

/// Answers each ScreenCast request as the test says: a Response code, or none at all.
class FakePortal final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.ScreenCast")
public:
    explicit FakePortal(QDBusConnection bus) : m_bus(bus) {}

    // An entry holding nullopt differs from a missing one: the request is recorded and its call
    // returns, but no Response ever follows.
    std::map<QString, std::optional<uint>> answers;  // by method; missing: success
    // A later request of the same method replaces the earlier one. Tests also wait on count() here
    // to learn that a step was reached; operator[] would insert an empty entry and spoil such a
    // wait.
    std::map<QString, QVariantMap> received;         // the options of each request

    /// Closes the session, as the desktop does when the share is stopped or the screen locks.
    void closeSession() {
        // The signal comes from the same path that CreateSession hands out as session_handle, so
        // the client can match it to its session.
        m_bus.send(QDBusMessage::createSignal(kSessionPath,
                                              QStringLiteral("org.freedesktop.portal.Session"),
                                              QStringLiteral("Closed")));
    }

public slots:
    // Qt fills in a trailing QDBusMessage parameter itself; it is not part of the method's D-Bus
    // signature. respond needs it for the caller's bus name.
    QDBusObjectPath CreateSession(const QVariantMap& options, const QDBusMessage& call) {
        return respond(QStringLiteral("CreateSession"), options, call,
                       {{QStringLiteral("session_handle"), kSessionPath}});
    }
    QDBusObjectPath SelectSources(const QDBusObjectPath&, const QVariantMap& options,
                                  const QDBusMessage& call) {
        return respond(QStringLiteral("SelectSources"), options, call, {});
    }
    QDBusObjectPath Start(const QDBusObjectPath&, const QString&, const QVariantMap& options,
                          const QDBusMessage& call) {
        // A single stream with node 42 and no properties. The token returned below differs from
        // the one the tests send, so a new token can be told from an echoed one.
        const QList<StreamEntry> streams{{42, {}}};
        return respond(QStringLiteral("Start"), options, call,
                       {{QStringLiteral("streams"), QVariant::fromValue(streams)},
                        {QStringLiteral("restore_token"), QStringLiteral("token-2")}});
    }
    QDBusUnixFileDescriptor OpenPipeWireRemote(const QDBusObjectPath&, const QVariantMap&) {
        // A pipe end is enough here, as the tests check only that the descriptor is valid and
        // never read from it. If no pipe can be made, an empty descriptor is returned.
        int ends[2];
        if (::pipe(ends) != 0) return {};
        const UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
        return QDBusUnixFileDescriptor(readEnd.get());  // it keeps a copy of its own
    }

private:
    inline static const QString kSessionPath =
        QStringLiteral("/org/freedesktop/portal/desktop/session/t/1");

    QDBusObjectPath respond(const QString& method, const QVariantMap& options,
                            const QDBusMessage& call, QVariantMap results) {
        // Recorded before the answer is looked up, so a request that gets no Response can still be
        // waited for.
        received[method] = options;
        // The request path follows the portal's convention, which lets a client work it out before
        // it calls: caller ":1.42" becomes "1_42", and with handle_token "t7" the path ends in
        // "request/1_42/t7".
        QString sender = call.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path =
            QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        const auto answer = answers.find(method);
        // No entry gives code 0; a stored entry is passed on as it is, including nullopt.
        const std::optional<uint> code =
            answer == answers.end() ? std::optional<uint>(0) : answer->second;
        // This tests whether there is a code, not its value: 0 is success and must be sent too.
        if (code) {
            // After the reply, as a portal does.
            QTimer::singleShot(10, this, [this, path, code, results] {
                // This runs after respond has returned, so everything it uses is captured by
                // value. With the portal as the timer's context object, destroying the portal
                // drops a pending answer.
                QDBusMessage response = QDBusMessage::createSignal(
                    path, QStringLiteral("org.freedesktop.portal.Request"),
                    QStringLiteral("Response"));
                // A Response carries the code, then the result map. The map is filled only for
                // code 0, so a cancelled or refused request delivers no session handle, streams or
                // token.
                response << *code << (*code == 0 ? results : QVariantMap());
                m_bus.send(response);
            });
        }
        // The path of the later Response signal, by which the caller ties the answer to this call.
        return QDBusObjectPath(path);
    }

    QDBusConnection m_bus;
};

}  // namespace monitor::test

namespace monitor::test {
namespace {

using namespace std::chrono_literals;

// What a handshake reported through its callbacks. Both members stay empty if nothing was reported
// before the wait ran out, which the tests print as "no outcome".
struct Outcome {
    std::optional<PortalSession::Stream> started;
    std::optional<PortalSession::Failure> failed;
    bool done() const { return started || failed; }
};

class PortalSessionTest : public ::testing::Test {
protected:
    // One bus for the whole run: the session's connection to the session bus is made once
    // per process, so a bus started afresh for each test would leave the later ones talking
    // to a bus that is gone.
    static void SetUpTestSuite() {
        // Without the program s_bus stays null. SetUp checks for the same program before it
        // asserts that s_bus is set.
        if (!onPath("dbus-daemon")) return;
        s_bus = std::make_unique<WaylandDesktop>(WaylandDesktop::Options{.desktop = false});
    }
    static void TearDownTestSuite() { s_bus.reset(); }

    void SetUp() override {
        MONITOR_REQUIRE_PROGRAMS("dbus-daemon");
        ASSERT_NE(s_bus, nullptr);
        ASSERT_TRUE(s_bus->ok()) << s_bus->error();
        // The entry type is registered before the list, whose signature builds on it. Without
        // both, Start's streams could not be marshalled.
        qDBusRegisterMetaType<StreamEntry>();
        qDBusRegisterMetaType<QList<StreamEntry>>();
        // A named connection of its own makes the portal a separate peer from the session's
        // connection to the same bus. TearDown disconnects by this name, since connectToBus with a
        // name still in use would return the old connection.
        m_portalBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("fake portal")));
        ASSERT_TRUE(m_portalBus->isConnected());
        m_portal = std::make_unique<FakePortal>(*m_portalBus);
        // The object is exported before the service name is taken, so a client that sees the name
        // also finds the object. ExportAllSlots publishes the four public slots under the
        // interface named in Q_CLASSINFO; closeSession is not among them.
        ASSERT_TRUE(m_portalBus->registerObject(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                m_portal.get(), QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(m_portalBus->registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }
    void TearDown() override {
        // m_portalBus is null when SetUp stopped early. This frees the name; the connection itself
        // closes once the last copies, held by the fixture and the portal, are destroyed with this
        // test's fixture.
        if (m_portalBus) QDBusConnection::disconnectFromBus(QStringLiteral("fake portal"));
    }

    // Opens the session and runs events until it reports success or failure, or 5 s pass. The
    // closed handler counts in the fixture rather than in the local outcome, so it can still be
    // called after the return.
    Outcome run(PortalSession& session, const std::string& token = "token-1") {
        Outcome outcome;
        session.open(
            token, [&](PortalSession::Stream s) { outcome.started = std::move(s); },
            [&](const PortalSession::Failure& f) { outcome.failed = f; }, [this] { ++m_closed; });
        spinUntil([&] { return outcome.done(); }, 5s);
        return outcome;
    }

    int m_closed = 0;  // calls of the session's closed handler

    inline static std::unique_ptr<WaylandDesktop> s_bus;
    // Declared before the portal, so it is destroyed after it.
    std::unique_ptr<QDBusConnection> m_portalBus;
    std::unique_ptr<FakePortal> m_portal;
};

TEST_F(PortalSessionTest, AllAnsweredGivesTheStreamTheRemoteAndTheNewToken) {
    PortalSession session;
    const Outcome outcome = run(session);
    ASSERT_TRUE(outcome.started) << (outcome.failed ? outcome.failed->text : "no outcome");
    EXPECT_EQ(outcome.started->node, 42u);
    EXPECT_EQ(outcome.started->restoreToken, "token-2");
    EXPECT_TRUE(outcome.started->fd.valid());

    const QVariantMap& select = m_portal->received[QStringLiteral("SelectSources")];
    EXPECT_EQ(select.value(QStringLiteral("types")).toUInt(), 1u);  // monitors
    EXPECT_EQ(select.value(QStringLiteral("multiple")).toBool(), false);
    EXPECT_EQ(select.value(QStringLiteral("persist_mode")).toUInt(), 2u);  // until revoked
    // The token given to run goes out with SelectSources, while the replacement checked above
    // comes back with Start.
    EXPECT_EQ(select.value(QStringLiteral("restore_token")).toString(), QStringLiteral("token-1"));
}

TEST_F(PortalSessionTest, EachAnswerButSuccessEndsTheHandshakeWithItsReason) {
    struct Case {
        const char* method;
        // nullopt means the portal stays silent, so the time limit has to end the handshake.
        std::optional<uint> answer;
        std::string text;
        bool cancelled;
    };
    const Case cases[] = {
        {"CreateSession", 2, "the desktop portal refused CreateSession (response 2)", false},
        {"SelectSources", 1, "the screen share was cancelled in the desktop's dialog", true},
        {"Start", 1, "the screen share was cancelled in the desktop's dialog", true},
        {"Start", 2, "the desktop portal refused Start (response 2)", false},
        {"Start", std::nullopt, "the desktop portal did not answer Start within 300 ms", false},
        {"SelectSources", std::nullopt,
         "the desktop portal did not answer SelectSources within 200 ms", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + (c.answer ? std::to_string(*c.answer) : "none"));
        // All cases share one portal. Without this, the SelectSources answer of 1 from the second
        // case would end the third before it reached Start.
        m_portal->answers.clear();
        m_portal->answers[QString::fromLatin1(c.method)] = c.answer;
        // The two limits differ so that the text shows which one ran out: 300 ms for Start, 200 ms
        // for SelectSources. Both leave ample room for the portal's 10 ms delay.
        PortalSession session({.step = 200ms, .start = 300ms});
        const Outcome outcome = run(session);
        ASSERT_TRUE(outcome.failed);
        EXPECT_EQ(outcome.failed->text, c.text);
        EXPECT_EQ(outcome.failed->cancelled, c.cancelled);
    }
}

TEST_F(PortalSessionTest, ClosedByTheDesktopEndsTheHandshakeOrTellsTheRunningShare) {
    // During the handshake: a failure naming the step, and no closed call.
    m_portal->answers[QStringLiteral("Start")] = std::nullopt;
    {
        // The 5 s limits exceed the 2 s wait after the signal, so a timeout cannot pass for the
        // closing. The block destroys this session before the second one opens on the same session
        // path.
        PortalSession session({.step = 5s, .start = 5s});
        Outcome outcome;
        // Opened by hand because run would block until an outcome, and the signal has to be sent
        // while Start is pending.
        session.open(
            "token-1", [&](PortalSession::Stream s) { outcome.started = std::move(s); },
            [&](const PortalSession::Failure& f) { outcome.failed = f; }, [this] { ++m_closed; });
        ASSERT_TRUE(
            spinUntil([&] { return m_portal->received.count(QStringLiteral("Start")) > 0; }, 5s));
        m_portal->closeSession();
        ASSERT_TRUE(spinUntil([&] { return outcome.done(); }, 2s));
        ASSERT_TRUE(outcome.failed);
        EXPECT_EQ(outcome.failed->text, "the desktop portal closed the session during Start");
        EXPECT_FALSE(outcome.failed->cancelled);
        EXPECT_EQ(m_closed, 0);
    }

    // Once running: the closed handler, once, and nothing more for a second signal.
    m_portal->answers.clear();
    PortalSession session;
    const Outcome outcome = run(session);
    ASSERT_TRUE(outcome.started) << (outcome.failed ? outcome.failed->text : "no outcome");
    m_portal->closeSession();
    // Waits for the first call before the second signal goes out, so the two are handled one after
    // the other.
    EXPECT_TRUE(spinUntil([&] { return m_closed > 0; }, 2s));
    m_portal->closeSession();
    // The condition is never true, so events are processed for the full 200 ms and a wrong second
    // call would have time to arrive and be counted.
    spinUntil([] { return false; }, 200ms);
    EXPECT_EQ(m_closed, 1);
}

// A token file that holds no token (a megabyte on one line, as a damaged or planted file
// might) goes nowhere near the bus: the handshake starts without one, so the desktop asks
// again, the reason is said once, and the portal's new token replaces the file for the next
// start.
TEST_F(PortalSessionTest, ATokenFileLeftAsideIsSaidOnceAndReplacedByTheNewToken) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char folder[] = "/tmp/monitor-token-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    // Owns the directory on disk, not the array: the deleter removes the folder on every way out,
    // including a failed ASSERT. Declared before both captures, it runs after they are destroyed.
    const std::unique_ptr<char, void (*)(char*)> removed(
        folder, [](char* path) { std::filesystem::remove_all(path); });
    const std::string path = std::string(folder) + "/screencast-token";
    // 1 << 20 is 1,048,576 bytes, far over the 4096 in the expected message. The temporary stream
    // closes at the end of the statement, so the file is complete before the capture opens it.
    std::ofstream(path) << std::string(1 << 20, 'a');
    const auto fileHolds = [&](const std::string& text) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {}) == text;
    };
    {
        PortalScreenCapture capture({.tokenPath = path});
        std::vector<std::string> aboutTheFile;
        // Set before acquire so that a report made during it is not missed. Reports that do not
        // mention the file are ignored, so the count below covers this complaint alone.
        capture.setReportHandler([&](const CaptureReport& report) {
            if (report.said.find(path) != std::string::npos) aboutTheFile.push_back(report.said);
        });
        capture.acquire();
        // The comparison covers the whole file, so it holds only once the old content is gone and
        // the new token is fully written.
        ASSERT_TRUE(spinUntil([&] { return fileHolds("token-2\n"); }, 5s));
        EXPECT_FALSE(m_portal->received[QStringLiteral("SelectSources")].contains(
            QStringLiteral("restore_token")));
        ASSERT_EQ(aboutTheFile.size(), 1u);
        EXPECT_EQ(aboutTheFile[0],
                  "the stored screen-share permission is left aside, so the desktop asks "
                  "again: " +
                      path + " is larger than 4096 bytes");
    }
    // Otherwise the first capture's SelectSources would satisfy the wait below before the second
    // capture had sent its own.
    m_portal->received.clear();
    PortalScreenCapture next({.tokenPath = path});
    next.acquire();
    ASSERT_TRUE(spinUntil(
        [&] { return m_portal->received.count(QStringLiteral("SelectSources")) > 0; }, 5s));
    // The file holds "token-2" and a line break; the request must carry the token without the
    // break.
    EXPECT_EQ(m_portal->received[QStringLiteral("SelectSources")]
                  .value(QStringLiteral("restore_token"))
                  .toString(),
              QStringLiteral("token-2"));
}

TEST_F(PortalSessionTest, NoPortalOnTheBusIsSaid) {
    // The connection and the object stay; only the well-known name loses its owner.
    ASSERT_TRUE(m_portalBus->unregisterService(QStringLiteral("org.freedesktop.portal.Desktop")));
    PortalSession session;
    const Outcome outcome = run(session);
    ASSERT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.failed->text,
              "no desktop portal on the session bus (org.freedesktop.portal.Desktop is not there)");
}

TEST_F(PortalSessionTest, APortalWithoutScreenCastIsSaid) {
    // Here the name keeps its owner but nothing answers at the path, which must give a different
    // message from a missing portal.
    m_portalBus->unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    PortalSession session;
    const Outcome outcome = run(session);
    ASSERT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.failed->text, "the desktop portal has no ScreenCast interface");
}

}  // namespace
}  // namespace monitor::test

#include "portal_session_test.moc"
