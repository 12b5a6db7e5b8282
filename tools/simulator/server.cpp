// The socket side of the simulator: one client at a time, each step asked of
// nextAction, so the pacing and the faults stay in the pure functions.

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

#include "tools/simulator/simulator.h"

namespace obsforge::simulator {

namespace {

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Poll slices stay short so a time limit or a signal is noticed promptly.
int pollSlice(double seconds) {
    // Caps each wait at 100 ms. Negative time becomes 0; for example, 0.05 s gives 50.
    return int(std::clamp(seconds * 1000.0, 0.0, 100.0));
}

// Elapsed means the deadline passed. PeerClosed means the client closed or errored. Interrupted
// means a signal or the time limit.
enum class WaitResult { Elapsed, PeerClosed, Interrupted };

// Reads and discards what the client sent; true when it has closed.
bool peerClosed(int client) {
    uint8_t scratch[512];
    for (;;) {
        // Reads until the socket would block, so pending client data is drained rather than
        // mistaken for a close.
        const ssize_t n = recv(client, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n == 0) return true;
        if (errno == EINTR) continue;
        // EAGAIN means the client is still open. Any other error counts as closed.
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

// Holds the two clocks of one serving run. The time limit counts from construction, while the
// paced clock starts only at the first client and keeps running across reconnections.
class Session {
  public:
    Session(const ServeOptions& options, const volatile std::sig_atomic_t* stop)
        : options_(options), stop_(stop), started_(Clock::now()) {}

    // Why the serving has to end now, or empty.
    std::string interruption() const {
        // A signal wins over the time limit when both apply.
        if (stop_ && *stop_) return "signal";
        if (options_.timeLimitSeconds > 0 &&
            secondsBetween(started_, Clock::now()) >= options_.timeLimitSeconds)
            return "time-limit";
        return {};
    }

    void startClock() {
        // Only the first call sets the start, so later clients join a clock that is already
        // running.
        if (!clockStart_) clockStart_ = Clock::now();
    }
    // Log time the paced clock has reached; it starts with the first client.
    double logNow() const {
        if (!clockStart_) return 0;
        // Speed 0 means no pacing: infinite log time, so releasedUpTo gives the whole log.
        if (options_.speed <= 0) return std::numeric_limits<double>::infinity();
        return secondsBetween(*clockStart_, Clock::now()) * options_.speed;
    }
    Clock::time_point wallTimeOf(double logSeconds) const {
        // Maps log seconds to wall time; it needs the clock started. For example, at speed 2, log
        // second 10 falls 5 s after the clock start.
        return *clockStart_ + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(logSeconds / options_.speed));
    }

    // Waits until `until` while watching the client for a close.
    WaitResult waitWatching(int client, Clock::time_point until) const {
        for (;;) {
            if (!interruption().empty()) return WaitResult::Interrupted;
            const double left = secondsBetween(Clock::now(), until);
            if (left <= 0) return WaitResult::Elapsed;
            pollfd watch{client, POLLIN, 0};
            // At least 1 ms, so a deadline under a millisecond away cannot cause a busy loop.
            // Readable data is drained by peerClosed, and only a real close ends the wait.
            if (poll(&watch, 1, std::max(1, pollSlice(left))) > 0 && peerClosed(client))
                return WaitResult::PeerClosed;
        }
    }

  private:
    const ServeOptions& options_;
    const volatile std::sig_atomic_t* stop_;
    Clock::time_point started_;
    std::optional<Clock::time_point> clockStart_;
};

// Sends what the socket takes of `bytes`: the count, 0 when it took nothing
// yet, -1 when the client has gone.
int64_t sendSome(int client, std::span<const uint8_t> bytes) {
    // Waits up to 100 ms for either direction, so a client close is noticed even while the socket
    // will not take data.
    pollfd watch{client, POLLIN | POLLOUT, 0};
    if (poll(&watch, 1, 100) <= 0) return 0;
    // Readable data alone does not end the send; peerClosed drains it and reports only a real
    // close or error.
    if ((watch.revents & (POLLIN | POLLHUP | POLLERR)) && peerClosed(client)) return -1;
    if (!(watch.revents & POLLOUT)) return 0;
    const ssize_t n = send(client, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return n;
    // A full buffer or an interrupted call counts as nothing taken yet, so the caller retries.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

// Closes so that what was sent still arrives: our side first, then a short
// wait for the client to close its own.
void closeGracefully(int client, const Session& session) {
    // Half-closes first, so the client sees end of stream after the last byte. It then waits at
    // most 2 s, or until the client closes or serving is interrupted.
    shutdown(client, SHUT_WR);
    session.waitWatching(client, Clock::now() + std::chrono::seconds(2));
    ::close(client);
}

// Waits for the next client; -1 when serving has to end (`ending` says why).
int acceptClient(Endpoint& endpoint, const Session& session, std::string& ending,
                 const std::function<bool()>& logOver) {
    // Checks interruption before completion, so a signal or time limit takes precedence. Each
    // round waits at most 100 ms for a connection.
    for (;;) {
        ending = session.interruption();
        if (!ending.empty()) return -1;
        if (logOver()) {
            ending = "complete";
            return -1;
        }
        if (const int client = endpoint.nextConnection(100); client >= 0) return client;
    }
}

// Splits "HOST:PORT" or "[HOST]:PORT"; false when there is no port.
bool splitAddress(const std::string& address, std::string& host, std::string& port) {
    if (!address.empty() && address.front() == '[') {
        // A bracketed host such as "[::1]:80" keeps its inner colons.
        const size_t close = address.find("]:");
        if (close == std::string::npos) return false;
        host = address.substr(1, close - 1);
        port = address.substr(close + 2);
    } else {
        // Unbracketed, the last colon separates the port. For example, "host:80" gives "host" and
        // "80".
        const size_t colon = address.rfind(':');
        if (colon == std::string::npos) return false;
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
    }
    // An empty host, as in ":8080", means the IPv4 loopback.
    if (host.empty()) host = "127.0.0.1";
    return !port.empty();
}

// The caller owns the returned list and must free it with freeaddrinfo. The port must be numeric;
// passive resolution is for binding.
addrinfo* resolve(const std::string& address, bool passive, std::string& error) {
    std::string host, port;
    if (!splitAddress(address, host, port)) {
        error = "expected ADDRESS:PORT, got '" + address + "'";
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    addrinfo* found = nullptr;
    if (const int code = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); code != 0) {
        error = "cannot resolve '" + address + "': " + gai_strerror(code);
        return nullptr;
    }
    return found;
}

}  // namespace

bool Listener::open(const std::string& address, std::string& error) {
    addrinfo* found = resolve(address, true, error);
    if (!found) return false;
    // Preset, so a resolved list in which no candidate works still leaves a message.
    error = "cannot listen on '" + address + "'";
    for (addrinfo* candidate = found; candidate; candidate = candidate->ai_next) {
        const int s = socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC,
                             candidate->ai_protocol);
        if (s < 0) continue;
        const int yes = 1;
        // Lets the port be bound again at once after an earlier run closed it.
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // A backlog of 1 is enough, since clients are served one at a time.
        if (bind(s, candidate->ai_addr, candidate->ai_addrlen) == 0 && listen(s, 1) == 0) {
            descriptor_ = s;
            break;
        }
        // Built before close(), so errno is still that of the failed socket, bind or listen.
        error = "cannot listen on '" + address + "': " + std::strerror(errno);
        ::close(s);
    }
    freeaddrinfo(found);
    if (descriptor_ < 0) return false;
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    char name[NI_MAXHOST], service[NI_MAXSERV];
    // The bound address is read back because port 0 only becomes a real port once bound. IPv6
    // hosts are bracketed, matching what splitAddress accepts.
    getsockname(descriptor_, reinterpret_cast<sockaddr*>(&bound), &length);
    getnameinfo(reinterpret_cast<sockaddr*>(&bound), length, name, sizeof name, service,
                sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
    const bool six = bound.ss_family == AF_INET6;
    address_ = (six ? "[" : "") + std::string(name) + (six ? "]:" : ":") + service;
    error.clear();
    return true;
}

Listener::~Listener() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

int Listener::nextConnection(int waitMilliseconds) {
    pollfd watch{descriptor_, POLLIN, 0};
    // -1 on timeout or poll failure; accept4 can also return -1.
    if (poll(&watch, 1, waitMilliseconds) <= 0) return -1;
    return accept4(descriptor_, nullptr, nullptr, SOCK_CLOEXEC);
}

bool Dialer::open(const std::string& address, std::string& error) {
    addrinfo* found = resolve(address, false, error);
    if (!found) return false;
    // Only the first resolved address is kept, copied as raw bytes, so later connects need no
    // addrinfo.
    peer_.assign(reinterpret_cast<const uint8_t*>(found->ai_addr),
                 reinterpret_cast<const uint8_t*>(found->ai_addr) + found->ai_addrlen);
    family_ = found->ai_family;
    freeaddrinfo(found);
    address_ = address;
    return true;
}

int Dialer::nextConnection(int waitMilliseconds) {
    // Without blocking, so a peer that never answers cannot outlast a time limit.
    const int s = socket(family_, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return -1;
    const auto* peer = reinterpret_cast<const sockaddr*>(peer_.data());
    // A non-blocking connect can complete at once, for example on loopback.
    if (connect(s, peer, socklen_t(peer_.size())) == 0) return s;
    int problem = errno;
    if (problem == EINPROGRESS) {
        pollfd watch{s, POLLOUT, 0};
        socklen_t length = sizeof problem;
        // After the socket becomes writable, SO_ERROR tells whether the pending connect succeeded.
        if (poll(&watch, 1, waitMilliseconds) == 1 &&
            getsockopt(s, SOL_SOCKET, SO_ERROR, &problem, &length) == 0 && problem == 0)
            return s;
    } else {
        // Nobody listening yet: try again after the pause.
        poll(nullptr, 0, waitMilliseconds);
    }
    ::close(s);
    return -1;
}

// Serves clients one after another until the log is complete or serving must end. For each step it
// asks nextAction what to do, performs it on the socket, and reports back with completeAction.
// Delivered, dropped, lost and corrupted ranges go into the record, along with one
// ConnectionRecord per client.
DeliveryRecord serveLog(Endpoint& endpoint, std::span<const uint8_t> log,
                        const std::vector<ReleasePoint>& schedule, const ServeOptions& options,
                        std::FILE* deliveredBytes, const volatile std::sig_atomic_t* stop) {
    const int64_t logSize = int64_t(log.size());
    DeliveryRecord record;
    record.logSize = logSize;
    DeliveryState state;
    Session session(options, stop);
    std::vector<uint8_t> piece;
    // Mirrors whether the session clock has started, for use inside logOver.
    bool clockStarted = false;
    // With resume from now, once the paced clock has passed the log's end no
    // client can get anything more.
    auto logOver = [&] {
        // Done once every byte has been passed, or, when resuming at the paced clock, once that
        // clock has released the whole log.
        return state.position >= logSize ||
               (clockStarted && options.resume == ResumeMode::Now &&
                releasedUpTo(schedule, session.logNow(), logSize) >= logSize);
    };
    for (;;) {
        // The position where the previous connection ended; 0 before the first.
        const int64_t stopped = state.position;
        const int client = acceptClient(endpoint, session, record.ending, logOver);
        if (client < 0) {
            // Ending complete with bytes left happens only through the clock condition in logOver.
            // Those bytes are counted as lost.
            if (record.ending == "complete" && stopped < logSize) {
                addRange(record.lost, {stopped, logSize});
                state.position = logSize;
            }
            break;
        }
        session.startClock();
        clockStarted = true;
        // The first client starts where serving stands; later ones ask resumePosition, which may
        // jump forward.
        const int64_t from =
            record.connections.empty()
                ? stopped
                : resumePosition(options.resume, schedule, stopped, logSize, session.logNow());
        // Bytes jumped over by the resume are recorded as lost.
        addRange(record.lost, {stopped, from});
        state.position = from;
        state.connectionBytes = 0;
        ConnectionRecord connection{from, from, 0, {}};
        // Cleared only when the client has gone, so no graceful close is tried on it.
        bool graceful = true;
        while (connection.ending.empty()) {
            if (std::string why = session.interruption(); !why.empty()) {
                connection.ending = why;
                break;
            }
            const Action action =
                nextAction(schedule, options.faults, state, logSize, session.logNow());
            // Finish, Close, CloseAfterBytes and Skip leave this as Elapsed, so they fall through
            // to completeAction below.
            WaitResult waited = WaitResult::Elapsed;
            switch (action.kind) {
                case ActionKind::Finish:
                    connection.ending = "complete";
                    break;
                case ActionKind::Close:
                    connection.ending = "fault-close";
                    break;
                case ActionKind::CloseAfterBytes:
                    connection.ending = "close-after";
                    break;
                case ActionKind::Stall:
                    // A stall happens once, even when the client gives up during it.
                    completeAction(action, state);
                    waited = session.waitWatching(
                        client, Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(action.seconds)));
                    // continue skips the completion below, which would apply the stall twice.
                    if (waited == WaitResult::Elapsed) continue;
                    break;
                case ActionKind::Wait:
                    waited = session.waitWatching(client, session.wallTimeOf(action.seconds));
                    break;
                case ActionKind::Skip:
                    addRange(record.dropped, {state.position, action.end});
                    break;
                case ActionKind::Send: {
                    const int64_t start = state.position;
                    // Copied, so corruption changes only what is sent, never the log.
                    piece.assign(log.begin() + start, log.begin() + action.end);
                    applyCorruption(options.faults, start, piece);
                    const int64_t sent = sendSome(client, piece);
                    if (sent < 0) {
                        waited = WaitResult::PeerClosed;
                        break;
                    }
                    // Nothing taken yet: the loop asks nextAction again.
                    if (sent == 0) continue;
                    if (deliveredBytes) std::fwrite(piece.data(), 1, size_t(sent), deliveredBytes);
                    addRange(record.delivered, {start, start + sent});
                    // Only bytes actually sent count as corrupted.
                    for (const ByteRange& r :
                         clipRanges(options.faults.corruptions, {start, start + sent}))
                        addRange(record.corrupted, r);
                    connection.bytes += sent;
                    // Completion already happened here, so continue skips the generic one.
                    completeAction(action, state, sent);
                    continue;
                }
            }
            // An Interrupted wait matches neither branch; the loop's next check of interruption
            // sets the ending.
            if (waited == WaitResult::PeerClosed) {
                connection.ending = "peer-closed";
                graceful = false;
            } else if (waited == WaitResult::Elapsed) {
                completeAction(action, state);
            }
        }
        connection.end = state.position;
        // A close from a fault waits for the client unless --redial-at-once asks to reconnect at
        // once.
        if (graceful && !options.redialAtOnce)
            closeGracefully(client, session);
        else
            ::close(client);
        record.connections.push_back(connection);
        const std::string& ending = connection.ending;
        // These end all serving. Fault closes and peer closes go back to waiting for the next
        // client.
        if (ending == "complete" || ending == "signal" || ending == "time-limit") {
            record.ending = ending;
            break;
        }
        // A limit of 0 means no limit.
        if (options.maxConnections > 0 &&
            int(record.connections.size()) >= options.maxConnections) {
            record.ending = "connections";
            break;
        }
    }
    // The caller closes the file; flushing here makes the bytes complete even before that.
    if (deliveredBytes) std::fflush(deliveredBytes);
    return record;
}

}  // namespace obsforge::simulator
