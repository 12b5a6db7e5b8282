#pragma once

// Socket addresses for the TCP sources: resolving HOST:PORT (numeric hosts at
// once, names on a thread of their own so a slow name server never holds a
// read past its wait) and writing a peer's address back as text.

#include <sys/socket.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "stream/descriptor.h"

namespace obsforge::stream {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = 0;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// "ADDRESS:PORT" of a socket address, IPv6 in brackets.
std::string addressText(const sockaddr* address, socklen_t length);

// A resolution of HOST:PORT under way. Names are looked up on a detached
// thread that owns its half of the shared state, so dropping the lookup never
// waits for the name server.
class Resolution {
  public:
    // `passive`: addresses to listen on rather than to connect to.
    Resolution(const std::string& host, int port, bool passive);
    // Waits until the answer is there or the deadline passes; true when it is.
    bool wait(Clock::time_point deadline);
    // The addresses found (in the order to try), or empty with `error()` set.
    const std::vector<SocketAddress>& addresses() const { return state_->addresses; }
    const std::string& error() const { return state_->error; }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::vector<SocketAddress> addresses;
        std::string error;
    };
    static void resolve(State& state, const std::string& host, int port, bool passive,
                        bool numericOnly);
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace obsforge::stream
