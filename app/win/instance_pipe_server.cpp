#include "app/win/instance_pipe_server.h"

#include <QTimer>
#include <algorithm>
#include <charconv>
#include <memory>
#include <utility>

#include "app/command_line.h"
#include "app/win/instance_pipe.h"
#include "base/win_error.h"
#include "link/brightness_limit.h"

namespace monitor {

namespace {

/// A value on one line of an answer.
std::string oneLine(const QString& value) {
    std::string text = value.toStdString();
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

std::string refused(const std::string& why) {
    return "error " + why + "\n";
}

}  // namespace

InstancePipeEnd::InstancePipeEnd(HANDLE pipe, InstancePipeServer& server)
    : QObject(&server), m_pipe(pipe), m_server(server) {
    m_overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_notifier.setHandle(m_overlapped.hEvent);
    connect(&m_notifier, &QWinEventNotifier::activated, this, &InstancePipeEnd::onSignalled);
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(win::kClientLimit);
    connect(&m_deadline, &QTimer::timeout, this, &InstancePipeEnd::close);
}

InstancePipeEnd::~InstancePipeEnd() {
    m_notifier.setEnabled(false);
    if (m_pipe != INVALID_HANDLE_VALUE) {
        // What is still under way must have ended before its buffer goes.
        DWORD moved = 0;
        if (CancelIoEx(m_pipe, &m_overlapped))
            GetOverlappedResult(m_pipe, &m_overlapped, &moved, TRUE);
        CloseHandle(m_pipe);
    }
    if (m_overlapped.hEvent != nullptr) CloseHandle(m_overlapped.hEvent);
}

bool InstancePipeEnd::listen() {
    if (m_overlapped.hEvent == nullptr) return false;
    m_notifier.setEnabled(true);
    // A client that came before the wait is taken from the event loop, as one that comes later.
    const auto connectedAtOnce = [this] {
        QMetaObject::invokeMethod(this, &InstancePipeEnd::onConnected, Qt::QueuedConnection);
        return true;
    };
    if (ConnectNamedPipe(m_pipe, &m_overlapped)) return connectedAtOnce();
    switch (GetLastError()) {
        case ERROR_IO_PENDING:
            return true;
        case ERROR_PIPE_CONNECTED:
            return connectedAtOnce();
        case ERROR_NO_DATA:  // a client came and went: the end is free again
            DisconnectNamedPipe(m_pipe);
            return listen();
        default:
            return false;
    }
}

void InstancePipeEnd::onSignalled() {
    ResetEvent(m_overlapped.hEvent);
    DWORD moved = 0;
    const bool ok = GetOverlappedResult(m_pipe, &m_overlapped, &moved, FALSE) != 0;
    switch (m_state) {
        case State::Listening:
            if (!ok) {
                close();
                return;
            }
            onConnected();
            return;
        case State::Reading:
            if (!ok) {
                close();
                return;
            }
            m_request.append(m_chunk, moved);
            takeRequest();
            return;
        case State::Writing:
            if (!ok) {
                close();
                return;
            }
            // Closed at once, the answer could be lost before the client has read it: the
            // client closes first.
            m_state = State::Draining;
            readMore();
            return;
        case State::Draining:
            if (ok) {
                readMore();
            } else {
                close();
            }
            return;
        case State::Closed:
            return;
    }
}

void InstancePipeEnd::onConnected() {
    if (m_state != State::Listening) return;
    m_state = State::Reading;
    m_deadline.start();
    m_server.endChanged(this, false);
    readMore();
}

void InstancePipeEnd::readMore() {
    // At most one byte past the limit: enough to know a request is too long.
    const DWORD room = m_state == State::Reading
                           ? static_cast<DWORD>(std::min(sizeof m_chunk,
                                                         win::kRequestLimit + 1 - m_request.size()))
                           : static_cast<DWORD>(sizeof m_chunk);
    if (!ReadFile(m_pipe, m_chunk, room, nullptr, &m_overlapped) &&
        GetLastError() != ERROR_IO_PENDING)
        close();
}

void InstancePipeEnd::takeRequest() {
    const std::size_t end = m_request.find('\n');
    if (end == std::string::npos) {
        if (m_request.size() > win::kRequestLimit - 1) {
            answer(refused("a request is one line of at most " +
                           std::to_string(win::kRequestLimit) + " bytes"));
            return;
        }
        readMore();
        return;
    }
    std::string line = m_request.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    answer(m_server.handle(line));
}

void InstancePipeEnd::answer(const std::string& text) {
    m_state = State::Writing;
    m_answer = text + "\n";  // the empty line that ends it
    m_deadline.start();
    if (!WriteFile(m_pipe, m_answer.data(), static_cast<DWORD>(m_answer.size()), nullptr,
                   &m_overlapped) &&
        GetLastError() != ERROR_IO_PENDING)
        close();
}

void InstancePipeEnd::close() {
    if (m_state == State::Closed) return;
    m_state = State::Closed;
    m_deadline.stop();
    m_notifier.setEnabled(false);
    m_server.endChanged(this, true);
}

InstancePipeServer::InstancePipeServer(InstanceActions actions,
                                       std::function<void(const QString&)> lost)
    : m_actions(std::move(actions)), m_lost(std::move(lost)) {}

InstancePipeServer::~InstancePipeServer() {
    for (InstancePipeEnd* end : std::as_const(m_ends)) delete end;
}

bool InstancePipeServer::start(HANDLE first, QString* error) {
    if (first == INVALID_HANDLE_VALUE) {
        if (error != nullptr)
            *error = QStringLiteral("%1 was not made at the start").arg(win::pipeNameText());
        return false;
    }
    auto* end = new InstancePipeEnd(first, *this);
    if (!end->listen()) {
        const DWORD code = GetLastError();
        delete end;
        if (error != nullptr)
            *error =
                QStringLiteral("cannot wait for clients on %1: %2")
                    .arg(win::pipeNameText(), QString::fromStdString(win::systemErrorText(code)));
        return false;
    }
    m_ends.append(end);
    return true;
}

void InstancePipeServer::endChanged(InstancePipeEnd* end, bool done) {
    if (done) {
        m_ends.removeOne(end);
        end->deleteLater();
    }
    listenAgain();
}

void InstancePipeServer::listenAgain() {
    const bool listening = std::any_of(m_ends.cbegin(), m_ends.cend(),
                                       [](const InstancePipeEnd* e) { return !e->connected(); });
    if (listening || m_ends.size() >= win::kClientsAtOnce) return;
    const HANDLE pipe = win::makePipeEnd(false);
    DWORD code = GetLastError();
    if (pipe != INVALID_HANDLE_VALUE) {
        auto* end = new InstancePipeEnd(pipe, *this);
        if (end->listen()) {
            m_ends.append(end);
            return;
        }
        code = GetLastError();
        delete end;
    }
    // With nothing listening and nothing served, no client will bring it back.
    if (m_ends.isEmpty() && !m_lostSaid && m_lost) {
        m_lostSaid = true;
        m_lost(QStringLiteral("cannot wait for clients on %1 (%2)")
                   .arg(win::pipeNameText(), QString::fromStdString(win::systemErrorText(code))));
    }
}

std::string InstancePipeServer::handle(const std::string& request) {
    const bool plain =
        std::all_of(request.begin(), request.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
    if (!plain) return refused("a request is a line of plain text");
    const std::size_t space = request.find(' ');
    const std::string word = request.substr(0, space);
    const std::string argument =
        space == std::string::npos ? std::string() : request.substr(space + 1);
    const bool hasArgument = space != std::string::npos;
    if (word == "mode" && hasArgument) {
        const std::optional<int16_t> mode = modeFromName(QString::fromStdString(argument));
        if (!mode) return refused("unknown mode '" + argument + "' (use off, on, rnd or auto)");
        m_actions.selectMode(*mode);
        return "ok\n";
    }
    if (word == "max-brightness" && hasArgument) {
        int percent = 0;
        const char* last = argument.data() + argument.size();
        const auto [at, error] = std::from_chars(argument.data(), last, percent);
        if (error != std::errc() || at != last || percent < kMinBrightnessPercent ||
            percent > kMaxBrightnessPercent)
            return refused("bad brightness " + argument + " (use a percentage, " +
                           std::to_string(kMinBrightnessPercent) + " to " +
                           std::to_string(kMaxBrightnessPercent) + ")");
        m_actions.setMaxBrightness(percent);
        return "ok\n";
    }
    if (!hasArgument && word == "show") {
        m_actions.showWindow();
        return "ok\n";
    }
    if (!hasArgument && word == "identify") {
        m_actions.identifyStrips();
        return "ok\n";
    }
    if (!hasArgument && word == "quit") {
        // From the event loop, once the answer is on its way: the shut-down ends the program.
        QTimer::singleShot(0, this, [this] { m_actions.quit(); });
        return "ok\n";
    }
    if (!hasArgument && word == "status") {
        const InstanceStatus s = m_actions.status();
        std::string out = "ok\nmode: " + modeName(s.mode).toStdString() +
                          "\nport: " + oneLine(s.port) +
                          "\nlink: " + (s.linkWaiting ? "waiting" : "open") +
                          "\ncapture: " + oneLine(s.captureSource) + "\n";
        if (!s.captureProblem.isEmpty())
            out += "capture problem: " + oneLine(s.captureProblem) + "\n";
        out += "max brightness: " + std::to_string(s.maxBrightness) + " %\n";
        return out;
    }
    return refused("unknown request '" + request +
                   "' (use mode <off|on|rnd|auto>, max-brightness <1-100>, show, identify, "
                   "status or quit)");
}

std::unique_ptr<InstanceEndpoint> publishInstance(InstanceActions actions,
                                                  std::function<void(const QString& what)> lost,
                                                  QString* error) {
    auto server = std::make_unique<InstancePipeServer>(std::move(actions), std::move(lost));
    if (!server->start(win::takeClaimedPipe(), error)) return nullptr;
    return server;
}

}  // namespace monitor
