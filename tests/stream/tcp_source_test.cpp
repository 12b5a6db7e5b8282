// tcp:// and tcp-listen:// against peers inside the test: reading across
// closes, the reconnect delays, the idle timeout, `once`, and one connection
// at a time for the listening side.

#include <gtest/gtest.h>

#include <thread>

#include "stream/backoff.h"
#include "stream/byte_source.h"
#include "stream/descriptor.h"
#include "tests/stream/loopback.h"
#include "tests/stream/stream_test_support.h"

namespace obsforge::stream {
namespace {

using namespace test;
using std::chrono::milliseconds;

std::unique_ptr<ByteSource> open(const std::string& text, SourceOptions options) {
    std::string error;
    std::unique_ptr<ByteSource> source = openSource(text, std::move(options), error);
    EXPECT_TRUE(source) << error;
    return source;
}

std::string local(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

// Positive when b is later than a; two points 100 ms apart give 0.1.
double secondsBetween(SteadyClock::time_point a, SteadyClock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

TEST(Backoff, DoublesUpToTheLastWithAFifthOfJitterAndStartsAgainAfterReset) {
    Backoff backoff(1, 60, 42);
    // The nominal delays double from the first and stay at the last once doubling would pass it:
    // 32 doubled is 64, which is over 60, so the series holds at 60.
    const double nominal[] = {1, 2, 4, 8, 16, 32, 60, 60, 60};
    std::vector<double> fractions;
    for (double n : nominal) {
        const double delay = backoff.next().count() / 1000.0;
        // Each delay falls between 80% and 100% of its nominal value, so for 8 s it lies within
        // 6.4 to 8 s; the 1 ms of slack covers next() counting in whole milliseconds.
        EXPECT_GE(delay, 0.8 * n - 0.001) << n;
        EXPECT_LE(delay, n) << n;
        fractions.push_back(delay / n);
    }
    // Jittered: not every delay the same share of its nominal value.
    EXPECT_NE(*std::min_element(fractions.begin(), fractions.end()),
              *std::max_element(fractions.begin(), fractions.end()));
    backoff.reset();
    // After reset the series starts again at the first delay, so it is at most 1000 ms.
    EXPECT_LE(backoff.next().count(), 1000);
    // Another seed, other delays.
    Backoff other(1, 60, 43);
    // Made with the same seed as the first Backoff but fresh, so its first delay is compared
    // against seed 43's first delay.
    Backoff same(1, 60, 42);
    EXPECT_NE(other.next(), same.next());
}

TEST(TcpClientSource, ReadsAcrossClosesAndSaysSo) {
    const std::vector<std::string> pieces{"alpha|", "beta|", "gamma|"};
    // The handler gets the connected socket, the index of the accepted connection and a stop flag;
    // connections 0 to 2 each get one piece, and later ones get nothing.
    LoopbackServer server([&](int s, int index, const std::atomic<bool>&) {
        if (index < int(pieces.size())) sendAll(s, pieces[size_t(index)]);
    });
    EventLog events;
    // By name: resolved on the side while reads keep to their wait.
    auto source = open("tcp://localhost:" + std::to_string(server.port()), quickOptions(events));
    EXPECT_EQ(source->description(), "tcp://localhost:" + std::to_string(server.port()));
    // 17 is "alpha|" (6) plus "beta|" (5) plus "gamma|" (6), so the read spans three connections.
    const Drained drained = readUntil(*source, 17);
    EXPECT_EQ(drained.bytes, "alpha|beta|gamma|");
    // Without `once`, a peer closing is not the end of the source.
    EXPECT_FALSE(drained.ended);
    EXPECT_LT(drained.longest, milliseconds(500));
    // At least one connection for each piece; more may come while the test reads.
    EXPECT_GE(events.count(Kind::Connected), 3) << events.text();
    EXPECT_TRUE(events.has(Kind::Connected, local(server.port()))) << events.text();
    EXPECT_TRUE(events.has(Kind::Disconnected, "closed")) << events.text();
}

// Connections that bring nothing come back further and further apart (capped);
// one that brings data puts the delay back to the first.
TEST(TcpClientSource, RetriesWithGrowingDelaysThatDataResets) {
    LoopbackServer server([](int s, int index, const std::atomic<bool>&) {
        // Connections 0 to 3 bring nothing and connection 4 brings one byte, which should reset
        // the delay.
        if (index == 4) sendAll(s, "x");
    });
    EventLog events;
    SourceOptions options = quickOptions(events);
    options.firstRetrySeconds = 0.1;
    options.lastRetrySeconds = 0.4;
    auto source = open("tcp://" + local(server.port()), options);
    const auto limit = SteadyClock::now() + std::chrono::seconds(10);
    // The source is read only to drive its reconnects; the bytes are ignored, and the 10 s limit
    // keeps a stalled source from hanging the test.
    while (server.accepted().size() < 7 && SteadyClock::now() < limit) {
        uint8_t buffer[16];
        source->read(buffer, 50);
    }
    const std::vector<SteadyClock::time_point> at = server.accepted();
    ASSERT_GE(at.size(), 7u);
    // Gaps after the connections 0..5: 0.1, 0.2, 0.4, 0.4, then data: 0.1, 0.2.
    const double nominal[] = {0.1, 0.2, 0.4, 0.4, 0.1, 0.2};
    for (size_t i = 0; i < 6; ++i) {
        const double gap = secondsBetween(at[i], at[i + 1]);
        // The jitter lets a gap fall to 80% of its nominal value, with 10 ms to spare, and
        // scheduling may add up to 0.25 s; for 0.4 that gives a range of 0.31 to 0.65 s.
        EXPECT_GE(gap, 0.8 * nominal[i] - 0.01) << i;
        EXPECT_LE(gap, nominal[i] + 0.25) << i;
    }
    // Even at full jitter the 0.4 s gap (at least 0.32) beats 1.5 times the 0.1 s gap (at most
    // 0.15), so this checks that delays really grow.
    EXPECT_GT(secondsBetween(at[2], at[3]), 1.5 * secondsBetween(at[0], at[1]));
}

TEST(TcpClientSource, AConnectionSilentForTheIdleTimeFailsAndIsMadeAgain) {
    std::atomic<bool> firstClosedByClient{false};
    // Connection 0 sends its bytes and then polls every 50 ms for the client to close it, giving
    // up after 5 s or on stop; any later connection sends "after|" at once.
    LoopbackServer server([&](int s, int index, const std::atomic<bool>& stop) {
        if (index == 0) {
            sendAll(s, "before|");
            // Then silence, until the client gives up on it.
            const auto limit = SteadyClock::now() + std::chrono::seconds(5);
            while (!stop && SteadyClock::now() < limit)
                if (peerCloses(s, 0.05)) return void(firstClosedByClient = true);
        } else {
            sendAll(s, "after|");
        }
    });
    EventLog events;
    SourceOptions options = quickOptions(events);
    options.idleSeconds = 0.3;
    auto source = open("tcp://" + local(server.port()), options);
    const auto start = SteadyClock::now();
    // 13 bytes is "before|" plus "after|", so the read must go through the idle failure and a new
    // connection.
    const Drained drained = readUntil(*source, 13);
    EXPECT_EQ(drained.bytes, "before|after|");
    EXPECT_TRUE(firstClosedByClient);
    // The second connection comes only after 0.3 s of silence on the first.
    EXPECT_GE(secondsBetween(start, SteadyClock::now()), 0.3);
    EXPECT_TRUE(events.has(Kind::Failed, "no data for 0.3 s")) << events.text();
}

TEST(TcpClientSource, WithOnceThePeerClosingOrAFailureEndsIt) {
    {
        LoopbackServer server(
            [](int s, int, const std::atomic<bool>&) { sendAll(s, "all of it"); });
        EventLog events;
        // The true argument asks for `once`, so there is no reconnect after the peer closes.
        auto source = open("tcp://" + local(server.port()), quickOptions(events, true));
        // Connected, with room for nothing: no end of the connection.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(source->read({}, 50).kind, ReadOutcome::Kind::Quiet);
        const Drained drained = readToEnd(*source);
        EXPECT_TRUE(drained.ended);
        EXPECT_EQ(drained.bytes, "all of it");
        // With `once`, one accepted connection is all the source makes.
        EXPECT_EQ(server.accepted().size(), 1u);
        EXPECT_FALSE(source->connected());
    }
    {
        EventLog events;
        // Nobody listens on a free port, so the connect is refused, and with `once` that failure
        // ends the source.
        auto source = open("tcp://" + local(freePort()), quickOptions(events, true));
        const Drained drained = readToEnd(*source, 5);
        EXPECT_TRUE(drained.ended);
        EXPECT_TRUE(events.has(Kind::Failed, "refused")) << events.text();
    }
    {
        LoopbackServer server([](int s, int, const std::atomic<bool>& stop) {
            sendAll(s, "then silence");
            // Keeps the connection open and silent until the client drops it or the server stops.
            while (!stop && !peerCloses(s, 0.05)) {
            }
        });
        EventLog events;
        SourceOptions options = quickOptions(events, true);
        options.idleSeconds = 0.2;
        auto source = open("tcp://" + local(server.port()), options);
        const Drained drained = readToEnd(*source);
        EXPECT_TRUE(drained.ended);
        EXPECT_EQ(drained.bytes, "then silence");
        EXPECT_TRUE(events.has(Kind::Failed, "no data")) << events.text();
    }
}

// A server whose queue of connections is full never answers: the connect
// stays pending, each read keeps to its wait, and the idle time ends it.
TEST(TcpClientSource, APendingConnectNeverHoldsAReadPastItsWait) {
    int port = 0;
    const int listening = listenLoopback(&port, 0);
    ASSERT_GE(listening, 0);
    std::vector<int> fillers;
    // Three non-blocking connects that are never accepted, so the listener queues them and the
    // source's own connect gets no answer.
    for (int i = 0; i < 3; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(s);
    }
    EventLog events;
    SourceOptions options = quickOptions(events, true);
    options.idleSeconds = 0.6;
    auto source = open("tcp://" + local(port), options);
    const Drained drained = readToEnd(*source, 5);
    EXPECT_TRUE(drained.ended);
    // At least five quiet reads, none taking 300 ms, all while the 0.6 s limit for an answer ran.
    EXPECT_GE(drained.quiet, 5);
    EXPECT_LT(drained.longest, milliseconds(300));
    EXPECT_TRUE(events.has(Kind::Failed, "no answer within 0.6 s")) << events.text();
    // The fillers are closed only after the reads, so the queue stays full for the whole wait.
    for (int s : fillers) ::close(s);
    ::close(listening);
}

TEST(TcpListenSource, ANewConnectionOfTheReceiverReplacesTheOldOneOnceItIsRead) {
    const int port = freePort();
    EventLog events;
    auto source = open("tcp-listen://" + std::to_string(port), quickOptions(events));
    // A listening address given as a bare port is described with 127.0.0.1.
    EXPECT_EQ(source->description(), "tcp-listen://" + local(port));
    EXPECT_FALSE(source->connected());

    const int first = connectLoopback(port);
    ASSERT_GE(first, 0);
    sendAll(first, "a1|");
    EXPECT_EQ(readUntil(*source, 3).bytes, "a1|");
    EXPECT_TRUE(source->connected());

    // The receiver reconnects before the old connection's end came: what the
    // old one still holds comes first, then the new one's bytes.
    const int second = connectLoopback(port);
    ASSERT_GE(second, 0);
    sendAll(second, "b1|");
    // While the first connection is still open, the second one's bytes are held back.
    EXPECT_EQ(readUntil(*source, 1, 0.3).bytes, "");
    sendAll(first, "a2|");
    ::close(first);
    // The rest of the first connection comes before anything from the second.
    EXPECT_EQ(readUntil(*source, 6).bytes, "a2|b1|");
    EXPECT_TRUE(events.has(Kind::Disconnected, "closed")) << events.text();

    // An old connection that stays open and silent (a receiver rebooted) is
    // let go soon after a new one comes.
    const int third = connectLoopback(port);
    ASSERT_GE(third, 0);
    sendAll(third, "c1|");
    // The second connection is open and silent when the third arrives; the source takes the
    // third's bytes and closes the second, which its peer sees within 2 s.
    EXPECT_EQ(readUntil(*source, 3, 5).bytes, "c1|");
    EXPECT_TRUE(peerCloses(second, 2));
    ::close(second);
    EXPECT_TRUE(events.has(Kind::Disconnected, "replaced by the connection from 127.0.0.1:"))
        << events.text();

    // Without --allow, another address is refused while the receiver is
    // connected, its bytes never read; the receiver goes on.
    const int stranger = connectFrom("127.0.0.2", port);
    if (stranger >= 0) {
        sendAll(stranger, "x1|");
        EXPECT_EQ(readUntil(*source, 1, 0.5).bytes, "");
        EXPECT_TRUE(peerCloses(stranger, 2));
        ::close(stranger);
        EXPECT_TRUE(events.has(Kind::Refused, "refused a connection from 127.0.0.2:"))
            << events.text();
    }
    sendAll(third, "c2|");
    ::close(third);
    EXPECT_EQ(readUntil(*source, 3).bytes, "c2|");
    // Once the third peer closes, nothing more arrives and the source waits unconnected.
    EXPECT_EQ(readUntil(*source, 1, 0.2).bytes, "");
    EXPECT_FALSE(source->connected());
    // Three Connected events, for the first, second and third peers; the refused stranger adds
    // none.
    EXPECT_EQ(events.count(Kind::Connected), 3) << events.text();
}

TEST(TcpListenSource, OnlyAllowedPeersMayConnect) {
    struct Case {
        const char* name;
        std::vector<const char*> allow;
        const char* from;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"another network", {"192.0.2.0/24"}, "127.0.0.1", false},
        {"the address itself", {"127.0.0.2"}, "127.0.0.2", true},
        {"not the address listed", {"127.0.0.2"}, "127.0.0.1", false},
        {"in a network listed second", {"10.0.0.0/8", "127.0.0.0/8"}, "127.0.0.3", true},
        {"an IPv6 network only", {"::1/128"}, "127.0.0.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = freePort();
        EventLog events;
        SourceOptions options = quickOptions(events);
        for (const char* text : c.allow) {
            std::string error;
            const std::optional<AddressRange> range = parseAddressRange(text, error);
            ASSERT_TRUE(range) << error;
            options.allowedPeers.push_back(*range);
        }
        auto source = open("tcp-listen://" + std::to_string(port), options);
        const int peer = connectFrom(c.from, port);
        // GTEST_SKIP leaves the whole test, so the remaining cases and the takeover part do not
        // run either.
        if (peer < 0) GTEST_SKIP() << "no loopback address " << c.from;
        sendAll(peer, "hello|");
        // A taken peer gets up to 5 s for its 6 bytes; a refused one is watched for 0.5 s and must
        // yield nothing.
        EXPECT_EQ(readUntil(*source, 6, c.taken ? 5 : 0.5).bytes, c.taken ? "hello|" : "");
        if (!c.taken) {
            EXPECT_TRUE(peerCloses(peer, 2));
            EXPECT_TRUE(events.has(Kind::Refused, "not an allowed address (--allow)"))
                << events.text();
        }
        ::close(peer);
    }

    // Allowed peers may take over from each other: a receiver with two addresses.
    const int port = freePort();
    EventLog events;
    SourceOptions options = quickOptions(events);
    std::string error;
    options.allowedPeers.push_back(*parseAddressRange("127.0.0.0/8", error));
    auto source = open("tcp-listen://" + std::to_string(port), options);
    const int one = connectFrom("127.0.0.1", port);
    sendAll(one, "one|");
    EXPECT_EQ(readUntil(*source, 4).bytes, "one|");
    const int two = connectFrom("127.0.0.2", port);
    if (two < 0) GTEST_SKIP() << "no loopback address 127.0.0.2";
    sendAll(two, "two|");
    ::close(one);
    EXPECT_EQ(readUntil(*source, 4).bytes, "two|");
    ::close(two);
    EXPECT_EQ(events.count(Kind::Refused), 0) << events.text();
}

TEST(TcpListenSource, IdleAndOnceEndTheConnectionOrTheSource) {
    const int port = freePort();
    EventLog events;
    SourceOptions options = quickOptions(events);
    options.idleSeconds = 0.2;
    auto source = open("tcp-listen://127.0.0.1:" + std::to_string(port), options);
    const int quiet = connectLoopback(port);
    sendAll(quiet, "hello|");
    EXPECT_EQ(readUntil(*source, 6).bytes, "hello|");
    // Half a second of reading gives nothing, while the 0.2 s idle time drops the connection.
    EXPECT_EQ(readUntil(*source, 1, 0.5).bytes, "");
    EXPECT_TRUE(peerCloses(quiet, 2));  // the source let go of it
    ::close(quiet);
    EXPECT_TRUE(events.has(Kind::Failed, "no data for 0.2 s")) << events.text();
    // ... and takes the next one.
    const int next = connectLoopback(port);
    sendAll(next, "again|");
    ::close(next);
    EXPECT_EQ(readUntil(*source, 6).bytes, "again|");

    // With `once` the first connection's end is the end.
    const int oncePort = freePort();
    EventLog onceEvents;
    auto once = open("tcp-listen://" + std::to_string(oncePort), quickOptions(onceEvents, true));
    // A `once` listener with no peer yet keeps waiting instead of ending.
    EXPECT_FALSE(readUntil(*once, 1, 0.2).ended);  // nobody yet: it waits
    const int only = connectLoopback(oncePort);
    sendAll(only, "only|");
    ::close(only);
    const Drained drained = readToEnd(*once);
    EXPECT_TRUE(drained.ended);
    EXPECT_EQ(drained.bytes, "only|");
}

TEST(TcpListenSource, AnAddressInUseIsRetriedUntilItIsFree) {
    int port = 0;
    const int holder = listenLoopback(&port);
    ASSERT_GE(holder, 0);
    EventLog events;
    auto source = open("tcp-listen://" + std::to_string(port), quickOptions(events));
    // The failed bind is already logged when the source is opened.
    EXPECT_TRUE(events.has(Kind::Failed, "listening on " + local(port))) << events.text();
    EXPECT_EQ(readUntil(*source, 1, 0.3).bytes, "");
    ::close(holder);
    // During this read the port is free again and the source binds it, so the next connect
    // succeeds.
    EXPECT_EQ(readUntil(*source, 1, 0.5).bytes, "");  // bound again meanwhile
    const int client = connectLoopback(port);
    ASSERT_GE(client, 0);
    sendAll(client, "late|");
    ::close(client);
    EXPECT_EQ(readUntil(*source, 5).bytes, "late|");

    // With `once` an address that cannot be had ends the source.
    int busyPort = 0;
    const int busy = listenLoopback(&busyPort);
    EventLog onceEvents;
    auto once = open("tcp-listen://" + std::to_string(busyPort), quickOptions(onceEvents, true));
    // With `once`, failing to bind ends the source.
    EXPECT_TRUE(readToEnd(*once, 2).ended);
    ::close(busy);
}

TEST(TcpSources, SpeakIpv6) {
    int port = 0;
    // If no IPv6 loopback listener can be made, the test is skipped.
    const int listening = listenLoopback(&port, 4, true);
    if (listening < 0) GTEST_SKIP() << "no IPv6 loopback here";

    // The client to a plain IPv6 listener: its connect completes in the
    // listener's queue during the first read.
    EventLog clientEvents;
    auto client = open("tcp://[::1]:" + std::to_string(port), quickOptions(clientEvents, true));
    // No connection is accepted yet, so the client has nothing to read.
    EXPECT_EQ(readUntil(*client, 1, 0.2).bytes, "");
    // The test accepts the queued connection itself and then closes it, and the `once` client ends
    // there.
    const int served = ::accept(listening, nullptr, nullptr);
    ASSERT_GE(served, 0);
    sendAll(served, "six|");
    ::close(served);
    ::close(listening);
    EXPECT_EQ(readToEnd(*client).bytes, "six|");
    EXPECT_TRUE(clientEvents.has(Kind::Connected, "[::1]:" + std::to_string(port)))
        << clientEvents.text();

    // The listening side on ::1.
    const int listenPort = freePort();
    EventLog events;
    auto source = open("tcp-listen://[::1]:" + std::to_string(listenPort), quickOptions(events));
    // The true argument makes the peer connect over IPv6, and the event shows its address in
    // brackets.
    const int peer = connectLoopback(listenPort, true);
    ASSERT_GE(peer, 0);
    sendAll(peer, "six again|");
    ::close(peer);
    EXPECT_EQ(readUntil(*source, 10).bytes, "six again|");
    EXPECT_TRUE(events.has(Kind::Connected, "[::1]:")) << events.text();
}

}  // namespace
}  // namespace obsforge::stream
