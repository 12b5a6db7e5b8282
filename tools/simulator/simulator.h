#pragma once

// The receiver simulator: serves a log over TCP the way a receiver streams it,
// paced by the log's own measurement epochs, with faults put in on purpose.
// Everything here but the server loop is pure, so tests drive it directly.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace obsforge::simulator {

// Half-open byte range [start, end) of the log.
struct ByteRange {
    int64_t start = 0;
    int64_t end = 0;
    bool operator==(const ByteRange&) const = default;
};

// Adds a range to sorted, disjoint ranges, merging it with those it touches.
void addRange(std::vector<ByteRange>& ranges, ByteRange range);
int64_t totalBytes(const std::vector<ByteRange>& ranges);
// The parts of `ranges` that lie inside `window`.
std::vector<ByteRange> clipRanges(const std::vector<ByteRange>& ranges, ByteRange window);

// --- Pacing ---------------------------------------------------------------

// A measurement frame found in the log: where it starts and its GPS time.
struct EpochFrame {
    int64_t offset = 0;
    int64_t gpsMilliseconds = 0;
};

// Every measurement frame of a log, found with the receiver's own frame reader.
std::vector<EpochFrame> findEpochFrames(std::span<const uint8_t> log);

// From `offset` on the log's bytes may go out `seconds` after the first epoch
// (log time), up to the next release point.
struct ReleasePoint {
    int64_t offset = 0;
    double seconds = 0;
};

// Release points from the measurement frames: a frame and whatever follows it
// up to the next measurement frame go out at the frame's epoch time; the bytes
// before the first frame go out at once. Time going back (a receiver restart,
// a 10-bit week wrapping) or leaping more than a week adds no wait.
std::vector<ReleasePoint> pacingSchedule(const std::vector<EpochFrame>& frames);
// First offset not yet released at log time `seconds` (the log's size when all are).
int64_t releasedUpTo(const std::vector<ReleasePoint>& schedule, double seconds, int64_t logSize);
// Log time at which the byte at `offset` is released.
double releaseTime(const std::vector<ReleasePoint>& schedule, int64_t offset);

// --- Faults ---------------------------------------------------------------

struct Stall {
    int64_t offset = 0;
    double seconds = 0;  // wall-clock seconds, whatever the speed-up
};

struct FaultOptions {
    std::vector<int64_t> closeAt;  // log offsets at which the connection is closed
    int64_t closeAfterBytes = 0;   // > 0: every connection closes after carrying this many
    int randomCloses = 0;          // closes at offsets drawn from `seed`
    uint64_t seed = 1;
    std::vector<Stall> stalls;
    std::vector<ByteRange> drops;        // never sent
    std::vector<ByteRange> corruptions;  // sent with every byte inverted
};

struct FaultPlan {
    std::vector<int64_t> closes;  // ascending, distinct
    int64_t closeAfterBytes = 0;
    std::vector<Stall> stalls;  // ascending by offset
    std::vector<ByteRange> drops;
    std::vector<ByteRange> corruptions;
};

// Checks the options against the log's size: an empty text, or why they are wrong.
std::string checkFaultOptions(const FaultOptions& options, int64_t logSize);
// The plan of faults for a log of `logSize` bytes; random closes lie in 1..logSize-1.
FaultPlan makeFaultPlan(const FaultOptions& options, int64_t logSize);
// Inverts the bytes of `bytes` (which start at log offset `offset`) that lie in a
// corrupted range.
void applyCorruption(const FaultPlan& plan, int64_t offset, std::span<uint8_t> bytes);

// --- Delivery -------------------------------------------------------------

// Where the stream stands: the next log offset to send, what the current
// connection carried, and the fault events already past.
struct DeliveryState {
    int64_t position = 0;
    int64_t connectionBytes = 0;
    size_t nextClose = 0;
    size_t nextStall = 0;
};

enum class ActionKind {
    Send,             // send [position, end)
    Wait,             // nothing released yet: wait until log time `seconds`
    Stall,            // send nothing for `seconds` of wall time
    Skip,             // drop [position, end)
    Close,            // close the connection: a planned close at this offset
    CloseAfterBytes,  // close the connection: it carried its share of bytes
    Finish,           // the whole log has gone out
};

struct Action {
    ActionKind kind = ActionKind::Finish;
    int64_t end = 0;
    double seconds = 0;
};

// Largest piece one Send covers.
inline constexpr int64_t kMaxSendBytes = 65536;

// What to do next at log time `now` (infinite at speed 0). Moves the state's
// event indices past events the position has passed without them firing.
Action nextAction(const std::vector<ReleasePoint>& schedule, const FaultPlan& plan,
                  DeliveryState& state, int64_t logSize, double now);
// Records that `action` was carried out (a Send of `sentBytes` bytes).
void completeAction(const Action& action, DeliveryState& state, int64_t sentBytes = 0);

enum class ResumeMode {
    WhereStopped,  // the next connection carries on with the byte after the last sent
    Now,           // it starts where the paced clock stands: what went by meanwhile is lost
};

// Offset the next connection starts from.
int64_t resumePosition(ResumeMode mode, const std::vector<ReleasePoint>& schedule, int64_t stopped,
                       int64_t logSize, double now);

// --- Report ---------------------------------------------------------------

struct ConnectionRecord {
    int64_t start = 0;
    int64_t end = 0;  // log offset reached
    int64_t bytes = 0;
    std::string ending;  // fault-close, close-after, peer-closed, delivered, time-limit, signal
};

struct DeliveryRecord {
    int64_t logSize = 0;
    std::vector<ConnectionRecord> connections;
    std::vector<ByteRange> delivered;
    std::vector<ByteRange> dropped;
    std::vector<ByteRange> lost;  // went by while no client was connected (resume from now)
    std::vector<ByteRange> corrupted;
    std::string ending;  // delivered, time-limit, connections, signal
};

// Bytes never sent: the log less the delivered ranges.
std::vector<ByteRange> undeliveredRanges(const DeliveryRecord& record);
// The report as lines of text: "log SIZE", "connection N START END BYTES ENDING",
// "delivered START END", "dropped ...", "lost ...", "corrupted ...", "end ENDING".
std::string formatReport(const DeliveryRecord& record);
// Reads a report back; false when a line is not understood.
bool parseReport(std::string_view text, DeliveryRecord& record);

// --- Server ---------------------------------------------------------------

struct ServeOptions {
    double speed = 1;  // log seconds per wall second; 0: as fast as possible
    ResumeMode resume = ResumeMode::WhereStopped;
    int maxConnections = 0;       // > 0: stop after this many
    double timeLimitSeconds = 0;  // > 0: stop after this long
    // After a close, dial again at once rather than wait for the recorder to
    // close its side, as a receiver restarting its link does.
    bool redialAtOnce = false;
    FaultPlan faults;
};

// Where the stream's clients come from.
class Endpoint {
  public:
    virtual ~Endpoint() = default;
    // A connected socket, or -1 when there is none within about `waitMilliseconds`.
    virtual int nextConnection(int waitMilliseconds) = 0;
    // The address in use, "127.0.0.1:40517".
    const std::string& address() const { return address_; }

  protected:
    std::string address_;
};

// Waits for clients on a listening socket, as a receiver serving its stream does.
class Listener : public Endpoint {
  public:
    // Binds "HOST:PORT" ("[::1]:PORT" for IPv6; port 0 picks a free one); false
    // with `error` set on failure.
    bool open(const std::string& address, std::string& error);
    ~Listener() override;
    int nextConnection(int waitMilliseconds) override;

  private:
    int descriptor_ = -1;
};

// Connects out to a listening recorder, again after every close, as a receiver
// pushing its stream does.
class Dialer : public Endpoint {
  public:
    // Resolves "HOST:PORT"; false with `error` set when it cannot.
    bool open(const std::string& address, std::string& error);
    int nextConnection(int waitMilliseconds) override;

  private:
    std::vector<uint8_t> peer_;  // the resolved socket address
    int family_ = 0;
};

// Serves the log to one client at a time until it has all gone out or a limit
// (or `stop` turning non-zero) ends it. The bytes sent go to `deliveredBytes`
// when given, in the order sent.
DeliveryRecord serveLog(Endpoint& endpoint, std::span<const uint8_t> log,
                        const std::vector<ReleasePoint>& schedule, const ServeOptions& options,
                        std::FILE* deliveredBytes, const volatile std::sig_atomic_t* stop);

}  // namespace obsforge::simulator
