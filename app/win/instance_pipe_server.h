#pragma once

#include <windows.h>

#include <QObject>
#include <QString>
#include <QTimer>
#include <QWinEventNotifier>
#include <functional>
#include <string>

#include "app/instance.h"

namespace monitor {

class InstancePipeServer;

/// One server end of the instance's pipe: waits for a client, reads its one request (a line
/// of at most kRequestLimit bytes), writes the answer and waits for the client to go, each
/// step overlapped and signalled through the event loop. A client that is slow at any step
/// is let go.
class InstancePipeEnd final : public QObject {
    Q_OBJECT
public:
    InstancePipeEnd(HANDLE pipe, InstancePipeServer& server);
    ~InstancePipeEnd() override;

    /// Waits for a client; false when the pipe end cannot.
    bool listen();
    bool connected() const { return m_state != State::Listening; }

private:
    enum class State { Listening, Reading, Writing, Draining, Closed };

    void onSignalled();
    void onConnected();
    void readMore();
    void takeRequest();
    void answer(const std::string& text);
    void close();

    HANDLE m_pipe;
    InstancePipeServer& m_server;
    OVERLAPPED m_overlapped{};
    QWinEventNotifier m_notifier;
    QTimer m_deadline;
    State m_state = State::Listening;
    std::string m_request;
    std::string m_answer;
    char m_chunk[512];
};

/// The running instance on its pipe: one end always listening while fewer than kClientsAtOnce
/// clients are served, each request going through the same actions as the tray menu.
class InstancePipeServer final : public QObject, public InstanceEndpoint {
    Q_OBJECT
public:
    InstancePipeServer(InstanceActions actions, std::function<void(const QString&)> lost);
    ~InstancePipeServer() override;

    /// Serves on first, the end claimInstance made; false with error set when it cannot.
    bool start(HANDLE first, QString* error);
    /// Nobody is told of a change: a client asks for the status when it wants it.
    void statusChanged() override {}

    /// The answer to one request line, "ok ..." or "error <why>", without its end.
    std::string handle(const std::string& request);
    /// A listening end took a client, or an end is done: a new listening end when needed.
    void endChanged(InstancePipeEnd* end, bool done);

private:
    void listenAgain();

    InstanceActions m_actions;
    std::function<void(const QString&)> m_lost;
    QList<InstancePipeEnd*> m_ends;  // children: listening and connected
    bool m_lostSaid = false;
};

}  // namespace monitor
