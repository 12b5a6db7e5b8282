#pragma once

// Loopback TCP peers for the source tests: a server that serves each
// connection it accepts with a function of the test (one at a time, on a
// thread of its own, stopping by itself when it goes), and plain clients.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace obsforge::stream::test {

using SteadyClock = std::chrono::steady_clock;

// Sends all of `bytes`; false when the peer went.
inline bool sendAll(int socket, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

// Waits up to `seconds` for the peer to close; true when it did.
inline bool peerCloses(int socket, double seconds) {
    const auto limit = SteadyClock::now() + std::chrono::duration<double>(seconds);
    char buffer[256];
    while (SteadyClock::now() < limit) {
        pollfd watch{socket, POLLIN, 0};
        if (::poll(&watch, 1, 20) <= 0) continue;
        if (::recv(socket, buffer, sizeof buffer, 0) <= 0) return true;
    }
    return false;
}

// A listening socket on 127.0.0.1 (or ::1) with a port of the system's choice.
inline int listenLoopback(int* port, int backlog = 4, bool ipv6 = false) {
    const int s = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage storage{};
    socklen_t length;
    if (ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *a;
    }
    if (::bind(s, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::listen(s, backlog) != 0) {
        ::close(s);
        return -1;
    }
    ::getsockname(s, reinterpret_cast<sockaddr*>(&storage), &length);
    *port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    return s;
}

// A port nobody listens on right now (bound, then let go).
inline int freePort() {
    int port = 0;
    const int s = listenLoopback(&port);
    ::close(s);
    return port;
}

// A connected client socket to 127.0.0.1:port (or ::1), -1 when it cannot connect.
// A client from another loopback address (127.0.0.2, say) to 127.0.0.1:port.
inline int connectFrom(const char* from, int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

inline int connectLoopback(int port, bool ipv6 = false) {
    const int s = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int result;
    if (ipv6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(uint16_t(port));
        result = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        result = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (result != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

class LoopbackServer {
  public:
    // Serves connection number `index` (from 0) on `socket`, which is closed
    // afterwards; `stop` turns true when the server goes.
    using Serve = std::function<void(int socket, int index, const std::atomic<bool>& stop)>;

    explicit LoopbackServer(Serve serve) : serve_(std::move(serve)) {
        listening_ = listenLoopback(&port_);
        thread_ = std::thread([this] { run(); });
    }
    ~LoopbackServer() {
        stop_ = true;
        thread_.join();
        ::close(listening_);
    }
    int port() const { return port_; }
    // When each connection was accepted.
    std::vector<SteadyClock::time_point> accepted() const {
        const std::lock_guard lock(mutex_);
        return accepted_;
    }

  private:
    void run() {
        for (int index = 0; !stop_;) {
            pollfd watch{listening_, POLLIN, 0};
            if (::poll(&watch, 1, 20) <= 0) continue;
            const int s = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
            if (s < 0) continue;
            {
                const std::lock_guard lock(mutex_);
                accepted_.push_back(SteadyClock::now());
            }
            serve_(s, index++, stop_);
            ::close(s);
        }
    }

    Serve serve_;
    int listening_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<SteadyClock::time_point> accepted_;
    std::thread thread_;
};

}  // namespace obsforge::stream::test
