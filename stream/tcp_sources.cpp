// tcp:// and tcp-listen:// — a receiver's stream over TCP, as the client that
// connects to it or as the server it connects to. Both treat a connection
// that delivers nothing for the idle time as failed (a cable pulled somewhere
// leaves a socket open for hours otherwise), and both ask for keepalive probes.
// The client retries with growing delays; the server reads one connection at a
// time, and a newer one from the receiver takes over once the old one is read.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <deque>
#include <optional>

#include "stream/allowed_peers.h"
#include "stream/backoff.h"
#include "stream/descriptor.h"
#include "stream/network.h"
#include "stream/sources.h"

namespace obsforge::stream {
namespace {

Clock::duration secondsDuration(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::max(seconds, 0.001)));
}

std::string secondsText(double seconds) {
    char text[48];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

std::string idleText(double seconds) {
    return "no data for " + secondsText(seconds);
}

Clock::time_point deadlineAfter(int waitMilliseconds) {
    return Clock::now() + std::chrono::milliseconds(std::max(waitMilliseconds, 0));
}

// Reads what a connected socket has; the count, 0 when the peer closed, -1
// with `errno` on an error, or nothing when there is nothing after all.
std::optional<ssize_t> receive(int socket, std::span<uint8_t> buffer) {
    const ssize_t count = ::recv(socket, buffer.data(), buffer.size(), 0);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return std::nullopt;
    return count;
}

// Keepalive probes after 10 s without traffic, every 5 s, three unanswered
// ending the connection: the half-open connection of a receiver that was
// switched off or rebooted dies in about 25 s instead of hours.
void keepAlive(int socket) {
    const int yes = 1, idle = 10, interval = 5, count = 3;
    ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &yes, sizeof yes);
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// ---------------------------------------------------------------------------

class TcpClientSource : public ByteSource {
  public:
    TcpClientSource(SourceAddress address, SourceOptions options)
        : address_(std::move(address)),
          options_(std::move(options)),
          backoff_(options_.firstRetrySeconds, options_.lastRetrySeconds, options_.jitterSeed) {}

    ReadOutcome read(std::span<uint8_t> buffer, int waitMilliseconds) override {
        // A read into no room would look like the end of the data.
        if (buffer.empty()) return {};
        const Clock::time_point deadline = deadlineAfter(waitMilliseconds);
        for (;;) {
            switch (state_) {
                case State::Ended:
                    return {ReadOutcome::Kind::Ended, 0};
                case State::Waiting:
                    if (Clock::now() >= retryAt_) {
                        resolution_.emplace(address_.host, address_.port, false);
                        state_ = State::Resolving;
                        continue;
                    }
                    sleepUntil(std::min(deadline, retryAt_));
                    break;
                case State::Resolving:
                    if (resolution_->wait(deadline)) startConnecting();
                    break;
                case State::Connecting:
                    awaitConnection(deadline);
                    break;
                case State::Connected:
                    if (const std::optional<size_t> count = receiveSome(buffer, deadline))
                        return {ReadOutcome::Kind::Data, *count};
                    break;
            }
            if (state_ == State::Ended) return {ReadOutcome::Kind::Ended, 0};
            if (Clock::now() >= deadline) return {};
        }
    }

    std::string description() const override {
        return "tcp://" + hostAndPort(address_.host, address_.port);
    }
    bool connected() const override { return state_ == State::Connected; }
    void setIdleSeconds(double seconds) override { options_.idleSeconds = seconds; }

  private:
    enum class State { Waiting, Resolving, Connecting, Connected, Ended };

    void startConnecting() {
        if (!resolution_->error().empty()) return giveUp(resolution_->error());
        candidates_ = resolution_->addresses();
        resolution_.reset();
        next_ = 0;
        lastError_.clear();
        tryNextAddress();
    }

    // Starts a connection to the next address found; when none is left, the
    // attempt has failed.
    void tryNextAddress() {
        socket_.reset();
        while (next_ < candidates_.size()) {
            const SocketAddress& address = candidates_[next_++];
            Descriptor socket(
                ::socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            if (!socket.valid()) {
                lastError_ = errorText(errno);
                continue;
            }
            if (::connect(socket.get(), address.get(), address.length) == 0) {
                socket_ = std::move(socket);
                return connectionOpen();
            }
            if (errno == EINPROGRESS) {
                socket_ = std::move(socket);
                connectStarted_ = Clock::now();
                state_ = State::Connecting;
                return;
            }
            lastError_ = errorText(errno);
        }
        giveUp("connecting to " + hostAndPort(address_.host, address_.port) + ": " +
               (lastError_.empty() ? "no address" : lastError_));
    }

    void awaitConnection(Clock::time_point deadline) {
        const Clock::time_point timeout = connectStarted_ + secondsDuration(options_.idleSeconds);
        pollfd watch{socket_.get(), POLLOUT, 0};
        if (::poll(&watch, 1, millisecondsUntil(std::min(deadline, timeout))) > 0) {
            int problem = 0;
            socklen_t length = sizeof problem;
            if (::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &problem, &length) != 0)
                problem = errno;
            if (problem == 0) return connectionOpen();
            lastError_ = errorText(problem);
            return tryNextAddress();
        }
        if (Clock::now() >= timeout) {
            lastError_ = "no answer within " + secondsText(options_.idleSeconds);
            tryNextAddress();
        }
    }

    void connectionOpen() {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        ::getpeername(socket_.get(), reinterpret_cast<sockaddr*>(&peer), &length);
        keepAlive(socket_.get());
        state_ = State::Connected;
        lastData_ = Clock::now();
        tell(options_, SourceEvent::Kind::Connected,
             addressText(reinterpret_cast<sockaddr*>(&peer), length));
    }

    std::optional<size_t> receiveSome(std::span<uint8_t> buffer, Clock::time_point deadline) {
        const Clock::time_point idle = lastData_ + secondsDuration(options_.idleSeconds);
        if (waitReadable(socket_.get(), std::min(deadline, idle))) {
            const std::optional<ssize_t> count = receive(socket_.get(), buffer);
            if (count && *count > 0) {
                lastData_ = Clock::now();
                backoff_.reset();
                return size_t(*count);
            }
            if (count && *count == 0)
                lose(SourceEvent::Kind::Disconnected, "the peer closed the connection");
            if (count && *count < 0)
                lose(SourceEvent::Kind::Disconnected, "reading: " + errorText(errno));
        } else if (Clock::now() >= idle) {
            lose(SourceEvent::Kind::Failed, idleText(options_.idleSeconds));
        }
        return std::nullopt;
    }

    // The connection went: say why, then end (once) or try again later.
    void lose(SourceEvent::Kind kind, const std::string& why) {
        socket_.reset();
        tell(options_, kind, why);
        retryLater();
    }
    void giveUp(const std::string& error) {
        socket_.reset();
        resolution_.reset();
        tell(options_, SourceEvent::Kind::Failed, error);
        retryLater();
    }
    void retryLater() {
        if (options_.once) {
            state_ = State::Ended;
            return;
        }
        state_ = State::Waiting;
        retryAt_ = Clock::now() + backoff_.next();
    }

    SourceAddress address_;
    SourceOptions options_;
    Backoff backoff_;
    State state_ = State::Waiting;
    Clock::time_point retryAt_{};
    std::optional<Resolution> resolution_;
    std::vector<SocketAddress> candidates_;
    size_t next_ = 0;
    std::string lastError_;
    Descriptor socket_;
    Clock::time_point connectStarted_{};
    Clock::time_point lastData_{};
};

// ---------------------------------------------------------------------------

class TcpListenSource : public ByteSource {
  public:
    TcpListenSource(SourceAddress address, SourceOptions options)
        : address_(std::move(address)),
          options_(std::move(options)),
          backoff_(options_.firstRetrySeconds, options_.lastRetrySeconds, options_.jitterSeed) {
        // Listening from the start, so a receiver can connect before the first
        // read (an address given by name is bound once it is looked up).
        startListening(Clock::now());
    }

    ReadOutcome read(std::span<uint8_t> buffer, int waitMilliseconds) override {
        // A read into no room would look like the end of the data.
        if (buffer.empty()) return {};
        const Clock::time_point deadline = deadlineAfter(waitMilliseconds);
        for (;;) {
            if (ended_) return {ReadOutcome::Kind::Ended, 0};
            if (!listener_.valid() && Clock::now() >= retryAt_) startListening(deadline);
            if (ended_) return {ReadOutcome::Kind::Ended, 0};
            if (!client_.valid() && !waiting_.empty()) takeNextWaiting();
            if (const std::optional<size_t> count = waitAndReceive(buffer, deadline))
                return {ReadOutcome::Kind::Data, *count};
            if (ended_) return {ReadOutcome::Kind::Ended, 0};
            if (Clock::now() >= deadline) return {};
        }
    }

    std::string description() const override {
        return "tcp-listen://" + hostAndPort(address_.host, address_.port);
    }
    bool connected() const override { return client_.valid(); }
    void setIdleSeconds(double seconds) override { options_.idleSeconds = seconds; }

  private:
    // A connection accepted while another was open, waiting its turn; its
    // bytes stay in the system's buffer meanwhile.
    struct Waiting {
        Descriptor socket;
        std::string from;
        std::string host;
    };
    // A receiver that reconnects usually closes its old connection first, but
    // that end may arrive after the new connection: the old one is read on
    // while it delivers, and handed over once it ends, has been quiet this
    // long, or the newer one has waited the longest this allows.
    static constexpr std::chrono::milliseconds kHandoverQuiet{1000};
    static constexpr std::chrono::milliseconds kHandoverLongest{10000};
    // More connections than this waiting at once are refused.
    static constexpr size_t kMostWaiting = 4;

    // Binds and listens once the address is known (waiting for it no longer
    // than `deadline`); a failure is told and tried again later.
    void startListening(Clock::time_point deadline) {
        if (!resolution_) resolution_.emplace(address_.host, address_.port, true);
        if (!resolution_->wait(deadline)) return;
        const Resolution resolution = std::move(*resolution_);
        resolution_.reset();
        std::string error = resolution.error();
        for (const SocketAddress& address : resolution.addresses()) {
            Descriptor socket(
                ::socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            const int yes = 1;
            if (socket.valid() &&
                ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 &&
                ::bind(socket.get(), address.get(), address.length) == 0 &&
                ::listen(socket.get(), 8) == 0) {
                listener_ = std::move(socket);
                backoff_.reset();
                return;
            }
            error = errorText(errno);
        }
        if (error.empty()) error = "no address to listen on";
        tell(options_, SourceEvent::Kind::Failed,
             "listening on " + hostAndPort(address_.host, address_.port) + ": " + error);
        // With `once` nothing would ever come.
        if (options_.once) ended_ = true;
        retryAt_ = Clock::now() + backoff_.next();
    }

    // Waits for a connection, its bytes or the idle time; the count of bytes
    // stored, or nothing.
    std::optional<size_t> waitAndReceive(std::span<uint8_t> buffer, Clock::time_point deadline) {
        if (client_.valid() && !waiting_.empty() &&
            Clock::now() >= waitingSince_ + kHandoverLongest)
            takeNextWaiting();
        Clock::time_point until = deadline;
        if (!listener_.valid() && !resolution_) until = std::min(until, retryAt_);
        if (Clock::now() < acceptPausedUntil_) until = std::min(until, acceptPausedUntil_);
        const Clock::time_point idle = lastData_ + secondsDuration(options_.idleSeconds);
        if (client_.valid()) until = std::min(until, idle);
        if (client_.valid() && !waiting_.empty()) until = std::min(until, handoverAt());

        pollfd watch[2] = {{-1, POLLIN, 0}, {-1, POLLIN, 0}};
        if (listener_.valid() && Clock::now() >= acceptPausedUntil_) watch[0].fd = listener_.get();
        if (client_.valid()) watch[1].fd = client_.get();
        if (::poll(watch, 2, millisecondsUntil(until)) <= 0) {
            if (client_.valid() && !waiting_.empty() && Clock::now() >= handoverAt()) {
                takeNextWaiting();
            } else if (client_.valid() && Clock::now() >= idle) {
                lose(SourceEvent::Kind::Failed, idleText(options_.idleSeconds));
            }
            return std::nullopt;
        }
        // The open connection first: what it still holds comes before a new one's bytes.
        if (watch[1].revents != 0 && client_.valid()) {
            const std::optional<ssize_t> count = receive(client_.get(), buffer);
            if (count && *count > 0) {
                lastData_ = Clock::now();
                return size_t(*count);
            }
            if (count && *count == 0)
                lose(SourceEvent::Kind::Disconnected, "the peer closed the connection");
            if (count && *count < 0)
                lose(SourceEvent::Kind::Disconnected, "reading: " + errorText(errno));
        }
        if (watch[0].revents != 0) acceptOne();
        return std::nullopt;
    }

    // When the open connection gives way to the first waiting one.
    Clock::time_point handoverAt() const {
        return std::min(lastData_ + kHandoverQuiet, waitingSince_ + kHandoverLongest);
    }

    void acceptOne() {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        Descriptor socket(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &length,
                                    SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!socket.valid()) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
                return;
            // Out of descriptors or memory: the listener would stay readable
            // and the loop spin, so it rests a while.
            tell(options_, SourceEvent::Kind::Failed,
                 "accepting a connection: " + errorText(errno));
            acceptPausedUntil_ = Clock::now() + backoff_.next();
            return;
        }
        const auto* address = reinterpret_cast<const sockaddr*>(&peer);
        const std::string from = addressText(address, length);
        const std::string host = peerHost(address);
        if (!peerAllowed(options_.allowedPeers, address))
            return refuse(from, "not an allowed address (--allow)");
        // Without a list of allowed peers, only the connected receiver's own
        // address may take over its stream: another sender is refused.
        if (client_.valid() && options_.allowedPeers.empty() && host != clientHost_)
            return refuse(from, "one receiver at a time, and " + clientFrom_ + " is connected");
        if (waiting_.size() >= kMostWaiting)
            return refuse(from, std::to_string(kMostWaiting) + " connections wait already");
        keepAlive(socket.get());
        if (waiting_.empty()) waitingSince_ = Clock::now();
        waiting_.push_back({std::move(socket), from, host});
        if (!client_.valid()) takeNextWaiting();
    }

    void refuse(const std::string& from, const std::string& why) {
        tell(options_, SourceEvent::Kind::Refused,
             "refused a connection from " + from + ": " + why);
    }

    // The first waiting connection becomes the one read; an open one is let go.
    void takeNextWaiting() {
        Waiting next = std::move(waiting_.front());
        waiting_.pop_front();
        if (client_.valid()) {
            client_.reset();
            tell(options_, SourceEvent::Kind::Disconnected,
                 "replaced by the connection from " + next.from);
        }
        client_ = std::move(next.socket);
        clientFrom_ = next.from;
        clientHost_ = next.host;
        lastData_ = Clock::now();
        waitingSince_ = Clock::now();
        tell(options_, SourceEvent::Kind::Connected, clientFrom_);
    }

    void lose(SourceEvent::Kind kind, const std::string& why) {
        client_.reset();
        tell(options_, kind, why);
        if (options_.once) ended_ = true;
    }

    SourceAddress address_;
    SourceOptions options_;
    Backoff backoff_;
    std::optional<Resolution> resolution_;
    Descriptor listener_;
    Descriptor client_;
    std::string clientFrom_;
    std::string clientHost_;
    std::deque<Waiting> waiting_;
    Clock::time_point waitingSince_{};
    Clock::time_point retryAt_{};
    Clock::time_point acceptPausedUntil_{};
    Clock::time_point lastData_{};
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<ByteSource> makeTcpClientSource(const SourceAddress& address,
                                                SourceOptions options) {
    return std::make_unique<TcpClientSource>(address, std::move(options));
}

std::unique_ptr<ByteSource> makeTcpListenSource(const SourceAddress& address,
                                                SourceOptions options) {
    return std::make_unique<TcpListenSource>(address, std::move(options));
}

}  // namespace obsforge::stream
