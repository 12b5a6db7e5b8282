/*
 * Turns HOST:PORT into socket addresses, and socket addresses back into text. The Resolution
 * constructor first tries the host as a numeric address. When that parses, resolve runs on the
 * caller's thread and the answer is ready before the constructor returns. Otherwise a detached
 * thread runs resolve with its own copy of the shared State. resolve publishes the addresses or an
 * error under the mutex, then sets finished and notifies; wait blocks on the condition variable
 * for that. The accessors take no lock, so they are read after wait has returned true.
 */
#include "stream/network.h"

#include <netdb.h>

#include <cstring>
#include <thread>

#include "stream/source_text.h"

namespace obsforge::stream {

std::string addressText(const sockaddr* address, socklen_t length) {
    char host[NI_MAXHOST] = "?";
    char port[NI_MAXSERV] = "?";
    ::getnameinfo(address, length, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV);
    // The numeric flags keep name servers out of it; hostAndPort brackets a host holding a colon,
    // so ::1 and 8080 become [::1]:8080.
    return hostAndPort(host, std::atoi(port));
}

void Resolution::resolve(State& state, const std::string& host, int port, bool passive,
                         bool numericOnly) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags =
        AI_NUMERICSERV | (passive ? AI_PASSIVE : 0) | (numericOnly ? AI_NUMERICHOST : 0);
    addrinfo* found = nullptr;
    const int problem = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    std::vector<SocketAddress> addresses;
    for (const addrinfo* a = found; problem == 0 && a; a = a->ai_next) {
        // An entry longer than sockaddr_storage is skipped rather than copied past its end.
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        SocketAddress address;
        std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        address.family = a->ai_family;
        addresses.push_back(address);
    }
    if (found) ::freeaddrinfo(found);
    const std::lock_guard lock(state.mutex);
    state.addresses = std::move(addresses);
    if (problem != 0)
        state.error = "resolving " + host + ": " + ::gai_strerror(problem);
    else if (state.addresses.empty())
        state.error = "resolving " + host + ": no address";
    state.finished = true;
    state.done.notify_all();
}

Resolution::Resolution(const std::string& host, int port, bool passive) {
    // A numeric address needs no name server: answered here and now.
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* numeric = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &numeric) == 0) {
        ::freeaddrinfo(numeric);
        resolve(*state_, host, port, passive, true);
        return;
    }
    // The lambda holds its own shared_ptr to State, so State outlives a Resolution dropped before
    // the lookup ends.
    std::thread([state = state_, host, port, passive] {
        resolve(*state, host, port, passive, false);
    }).detach();
}

bool Resolution::wait(Clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    return state_->done.wait_until(lock, deadline, [this] { return state_->finished; });
}

}  // namespace obsforge::stream
