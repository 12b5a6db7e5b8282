/*
 * Keeps a receiver's byte stream on disk so a recorder can stop and resume without losing what it
 * synced. Bytes given to append pass through the scanner, which calls back into between and frame;
 * those sort frames into per-period chunk files, a late-frames file and a context file. A
 * measurement frame dated far ahead of the stream is held until the next measurement decides
 * whether it was misdated. sync writes the queues, fsyncs every file, writes the scanner's
 * incomplete frame as a tail file, and only then writes state.json naming those lengths; load cuts
 * the files back to them after a restart. An exclusive flock on the lock file keeps a second
 * recorder out, and closeOpenPeriod, inputOf and release hand finished periods to conversion and
 * then delete them.
 */
#include "recorder/spool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>

#include "engine/epoch_filter.h"
#include "engine/period_plan.h"
#include "receiver/log_input.h"
#include "receiver/meas1b.h"
#include "recorder/stream_context.h"
#include "recorder/stream_scanner.h"
#include "sitelog/ascii_text.h"

namespace obsforge::recorder {

namespace fs = std::filesystem;

namespace {

// The spool folder sits under the recording directory; load keeps the state, lock, late-frames and
// current tail files and removes any other file that no chunk names.
constexpr const char* kSpoolFolder = ".obsforge-spool";
constexpr const char* kStateName = "state.json";
constexpr const char* kLockName = "lock";
constexpr const char* kLateName = "late-frames.dat";
// Written bytes are handed to the disk in blocks of this size between syncs.
constexpr size_t kWriteBlock = 1 << 20;

// Text the stream or the user gave (a receiver's identity, a path) goes into
// the state file as it is when it is UTF-8; other bytes are kept as
// {"bytes": text with each byte as the character of its value}, so that
// writing never fails and reading gives back the very bytes.
nlohmann::json textJson(const std::string& text) {
    // Valid UTF-8 is stored as a plain string; textOfJson tells the two forms apart with
    // is_string.
    if (isValidUtf8(text)) return text;
    std::string mapped;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Bytes below 0x80 stay as they are, and each higher byte becomes the two-byte UTF-8
        // sequence of the code point equal to it. For example, 0xE9 gives 0xC0|3 = 0xC3 and
        // 0x80|0x29 = 0xA9, so the mapped string is always valid UTF-8.
        if (byte < 0x80) {
            mapped += c;
        } else {
            mapped += static_cast<char>(0xC0 | (byte >> 6));
            mapped += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return {{"bytes", mapped}};
}

std::string textOfJson(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    // at throws when the object has no "bytes" key; load catches that and reports the state as
    // unreadable.
    const std::string mapped = value.at("bytes").get<std::string>();
    std::string text;
    for (size_t i = 0; i < mapped.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(mapped[i]);
        // A lead byte joins its low two bits to the next byte's low six, so 0xC3 0xA9 gives
        // (3<<6)|0x29 = 0xE9. A lead byte with nothing after it is copied as it is.
        if (c < 0x80 || i + 1 >= mapped.size()) {
            text += static_cast<char>(c);
        } else {
            text += static_cast<char>(((c & 0x03) << 6) |
                                      (static_cast<unsigned char>(mapped[++i]) & 0x3F));
        }
    }
    return text;
}

std::string systemError(int code) {
    return std::strerror(code);
}

bool isFullDisk(int code) {
    // ENOSPC (no space on the device) and EDQUOT (quota exceeded) are the two errors reported as a
    // full disk.
    return code == ENOSPC || code == EDQUOT;
}

// Writes all of `size` bytes unless the disk refuses; returns how many went out.
size_t writeSome(int fd, const uint8_t* data, size_t size, int& error) {
    size_t done = 0;
    error = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            // A write interrupted by a signal is retried; any other error stops the loop, and the
            // caller gets the partial count with the errno.
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        done += size_t(n);
    }
    return done;
}

// Fsyncing the directory makes file creation, rename and unlink durable, which fsync on the files
// alone does not.
bool syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Writes a whole file under a temporary name, syncs it and renames it into
// place: readers see the old file or the new one, never a part.
bool writeFileAtomically(const std::string& folder, const std::string& name,
                         const std::string& bytes, std::string& error) {
    const std::string path = folder + "/" + name;
    // The temporary file sits in the same folder, so the rename below stays within one file system
    // and replaces the target in one step.
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write " + temporary + ": " + systemError(errno);
        return false;
    }
    int code = 0;
    const size_t written =
        writeSome(fd, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), code);
    // The file is fsynced only when every byte went out; a short write already carries its errno
    // in code.
    if (written == bytes.size() && ::fsync(fd) != 0) code = errno;
    ::close(fd);
    if (written != bytes.size() || code != 0) {
        error = "cannot write " + temporary + ": " + systemError(code);
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + temporary + ": " + systemError(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    // The result is not checked: the new file is already in place under its name.
    syncFolder(folder);
    return true;
}

std::vector<uint8_t> readWholeFile(const std::string& path) {
    // A file that cannot be opened yields an empty vector.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

int64_t epochMilliseconds(const CVelaMEAS1B& measurement) {
    // 604800000 is the number of milliseconds in a week. For example, week 2 with a time of week
    // of 1000 ms gives 1209601000.
    return int64_t(measurement.GetWeek()) * 604800000 + int64_t(measurement.GetTimeOfWeekMs());
}

// An append-only file of the spool. Bytes queue in memory until written; the
// state records only lengths that were synced.
struct SpoolFile {
    std::string path;
    int fd = -1;
    uint64_t synced = 0;   // the length the state holds
    uint64_t written = 0;  // on disk, not necessarily synced
    // Bytes not yet handed to write(); length() counts them.
    std::vector<uint8_t> queue;
    // Set once bytes have reached the disk since the last fsync.
    bool needsSync = false;

    SpoolFile() = default;
    explicit SpoolFile(std::string filePath) : path(std::move(filePath)) {}
    SpoolFile(SpoolFile&& other) noexcept { *this = std::move(other); }
    // path, fd and queue are swapped, not copied, so the moved-from object ends up holding the
    // target's old descriptor (or -1 in the move constructor) and no descriptor is left in two
    // objects to be closed twice.
    SpoolFile& operator=(SpoolFile&& other) noexcept {
        std::swap(path, other.path);
        std::swap(fd, other.fd);
        synced = other.synced;
        written = other.written;
        std::swap(queue, other.queue);
        needsSync = other.needsSync;
        return *this;
    }
    ~SpoolFile() { closeFile(); }

    // written plus queued is what heldPeriods reports as a period's size.
    uint64_t length() const { return written + queue.size(); }
    void add(std::span<const uint8_t> bytes) {
        queue.insert(queue.end(), bytes.begin(), bytes.end());
    }
    void closeFile() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // Hands the queue to the disk; false with the error when it refused.
    bool write(int& code) {
        code = 0;
        if (queue.empty()) return true;
        if (fd < 0) {
            // The file is opened only on its first non-empty write, and with O_APPEND, so
            // reopening after closeFile continues at its end.
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd < 0) {
                code = errno;
                return false;
            }
        }
        const size_t done = writeSome(fd, queue.data(), queue.size(), code);
        // Only the written prefix leaves the queue; after a partial write the rest waits at the
        // front for the next try.
        queue.erase(queue.begin(), queue.begin() + long(done));
        written += done;
        if (done > 0) needsSync = true;
        return queue.empty();
    }
    bool sync(int& code) {
        code = 0;
        // A file that was never opened, or has had nothing written since its last fsync, needs no
        // fsync.
        if (!needsSync || fd < 0) return true;
        if (::fsync(fd) != 0) {
            code = errno;
            return false;
        }
        needsSync = false;
        return true;
    }
};

// One stretch of a period's stream; its sequence names chunk-N.dat and, when present,
// context-N.dat, which readers take before the data. A closed chunk gets no more bytes, and only
// closed chunks are released.
struct Chunk {
    uint64_t sequence = 0;
    std::optional<int64_t> period;  // start, GPS seconds; unknown before its first epoch
    SpoolFile data;
    std::optional<SpoolFile> context;
    bool closed = false;
};

}  // namespace

// As the scanner's sink, Impl receives the bytes between frames through between and each complete
// frame through frame. Every public StreamSpool method except periodSeconds takes the mutex before
// touching it.
struct StreamSpool::Impl : StreamScanner::Sink {
    std::string folder;
    uint32_t periodSeconds = 0;
    // Holds an exclusive flock for the spool's lifetime; closing it in the destructor releases the
    // lock.
    int lockFd = -1;
    mutable std::mutex mutex;

    StreamScanner scanner;
    StreamContext context;
    GlonassChannelTable channels;
    CVelaMEAS1B measurement{channels};

    std::vector<Chunk> chunks;  // oldest first; the last one is open
    SpoolFile late;
    // Never reused; it is saved in the state so that chunk names stay unique across restarts.
    uint64_t nextSequence = 1;
    // The resume token is replaced only when a state holding it reaches the disk.
    std::string token;
    SpoolCounts counts;
    // The greatest measurement epoch taken; it never goes back.
    std::optional<int64_t> lastEpochMs;
    int64_t lateBeforeMs = INT64_MIN;  // epochs before this belong to converted periods
    // Each sync with an incomplete frame writes tail-<generation>.dat under a fresh number;
    // tailName and tailLength name the one the state refers to.
    uint64_t tailGeneration = 0;
    std::string tailName;
    uint64_t tailLength = 0;
    // Set when the disk refused a write. While it is set, append drops bytes that would push
    // memory past kMemoryBound, and afterScan leaves writing to the next sync.
    bool diskFull = false;
    bool changed = false;  // since the last sync
    ReceiverIdentity lastReceiver;
    // Set when a new chunk name appears, so sync fsyncs the folder before the state names the
    // file.
    bool folderChanged = false;
    std::vector<std::string> notes;
    nlohmann::json syncedState;  // as last written

    ~Impl() override {
        if (lockFd >= 0) ::close(lockFd);
    }

    std::string pathOf(const std::string& name) const { return folder + "/" + name; }
    std::string chunkName(uint64_t sequence) const {
        return "chunk-" + std::to_string(sequence) + ".dat";
    }
    std::string contextName(uint64_t sequence) const {
        return "context-" + std::to_string(sequence) + ".dat";
    }
    Chunk& open() { return chunks.back(); }

    // The previous chunk is closed first. A context file is made only when StreamContext has bytes
    // from contextStartMs onward, and neither file exists on disk until its first write.
    void startChunk(std::optional<int64_t> period, int64_t contextStartMs,
                    const ReceiverIdentity& identity) {
        if (!chunks.empty()) chunks.back().closed = true;
        Chunk chunk;
        chunk.sequence = nextSequence++;
        chunk.period = period;
        chunk.data = SpoolFile(pathOf(chunkName(chunk.sequence)));
        const std::vector<uint8_t> bytes = context.bytesFor(contextStartMs, identity);
        if (!bytes.empty()) {
            chunk.context.emplace(pathOf(contextName(chunk.sequence)));
            chunk.context->add(bytes);
        }
        chunks.push_back(std::move(chunk));
        folderChanged = true;
    }

    void between(std::span<const uint8_t> bytes) override {
        if (bytes.empty()) return;
        // While a frame is held, the bytes between frames queue behind it so that the stream order
        // is kept.
        if (ahead) {
            holdAfter(false, bytes);
            return;
        }
        open().data.add(bytes);
    }

    void frame(std::span<const uint8_t> frame, const ReceiverIdentity& identity) override {
        ++counts.framesReceived;
        std::optional<int64_t> epochMs;
        // Only frames with the MEAS1B tag that also parse count as measurements; any other frame
        // has no epoch.
        if (frameHasTag(frame.data(), frame.size(), CVelaMEAS1B::kTag) &&
            measurement.SetMessage(frame.data(), frame.size()))
            epochMs = epochMilliseconds(measurement);
        // While a frame is held, an undated frame from the same receiver queues behind it. A
        // measurement, or a frame from another receiver, decides the held frame, and another
        // receiver always decides it as not misdated.
        if (ahead) {
            if (!epochMs && !otherReceiver(identity)) {
                holdAfter(true, frame);
                return;
            }
            // Both distances are in seconds past lastEpochMs, which has not moved while the frame
            // was held. For example, with lastEpochMs at 1000000, a held 5000000 and this 1001000,
            // outlierAhead gets 4000 and 1.
            const bool misdated = epochMs && !otherReceiver(identity) &&
                                  outlierAhead(double(ahead->epochMs - *lastEpochMs) / 1000.0,
                                               double(*epochMs - *lastEpochMs) / 1000.0);
            releaseAhead(misdated);
        }
        // A measurement far ahead of the stream waits for the next one.
        if (epochMs && lastEpochMs && *epochMs >= lateBeforeMs &&
            double(*epochMs - *lastEpochMs) / 1000.0 > kFarAheadSeconds) {
            ahead.emplace(AheadFrame{Frame(frame.begin(), frame.end()), *epochMs, identity, {}, 0});
            return;
        }
        take(frame, identity, epochMs);
    }

    using Frame = std::vector<uint8_t>;
    // A measurement frame dated far ahead of the stream's latest epoch, with
    // what came after it, until the next measurement frame tells whether it
    // was misdated (that one goes on from the epoch before it) or starts a
    // later stretch of the recording.
    struct AheadFrame {
        Frame frame;
        int64_t epochMs = 0;
        ReceiverIdentity identity;
        // (true, a frame) or (false, bytes between frames); the frames here are never
        // measurements, because a measurement decides the held frame first.
        std::vector<std::pair<bool, Frame>> after;  // (a frame, bytes), in stream order
        size_t afterBytes = 0;
    };
    std::optional<AheadFrame> ahead;
    // What follows a held frame beyond this decides it as a later stretch.
    static constexpr size_t kMostHeldAfter = 1 << 20;

    void holdAfter(bool isFrame, std::span<const uint8_t> bytes) {
        ahead->after.emplace_back(isFrame, Frame(bytes.begin(), bytes.end()));
        ahead->afterBytes += bytes.size();
        if (ahead->afterBytes > kMostHeldAfter) releaseAhead(false);
    }

    // Decides the held frame: a misdated one is kept apart (in the late
    // frames' file, counted) and converted into no file, as a conversion of
    // the whole stream leaves it out; otherwise it is taken as it came.
    void releaseAhead(bool misdated) {
        // ahead is cleared before anything is taken, so calls after this one see no held frame and
        // write straight to the open chunk.
        AheadFrame held = std::move(*ahead);
        ahead.reset();
        if (misdated) {
            ++counts.misdatedFrames;
            late.add(held.frame);
        } else {
            take(held.frame, held.identity, held.epochMs);
        }
        for (const auto& [isFrame, bytes] : held.after) {
            if (isFrame) {
                // Every queued frame is undated, so nullopt is exact here; they take the held
                // frame's identity, since only frames from that receiver were queued.
                take(bytes, held.identity, std::nullopt);
            } else {
                open().data.add(bytes);
            }
        }
    }

    // A frame in stream order; `epochMs` the time of a measurement frame.
    void take(std::span<const uint8_t> frame, const ReceiverIdentity& identity,
              std::optional<int64_t> measurementMs) {
        // A change of receiver drops the context gathered from the previous one.
        if (otherReceiver(identity)) context.forgetReceiver();
        lastReceiver = identity;
        // An undated frame goes into the context and into the open chunk.
        if (!measurementMs) {
            context.note(frame);
            open().data.add(frame);
            return;
        }
        const int64_t epochMs = *measurementMs;
        ++counts.measurementsThisRun;
        // lateBeforeMs only rises, set by closeOpenPeriod and release. For example, after the
        // period starting at 7200 with 3600 s periods closes, any epoch below 10800000 ms lands
        // here.
        if (epochMs < lateBeforeMs) {
            // Its period's files are written or being written: kept apart.
            ++counts.lateFrames;
            late.add(frame);
            return;
        }
        if (!lastEpochMs || epochMs > *lastEpochMs) lastEpochMs = epochMs;
        const int64_t period = PeriodPlan::periodStart(epochMs, periodSeconds);
        Chunk& current = open();
        // A chunk without a period takes the period of its first epoch. A later period starts a
        // new chunk whose context begins at that period's start; an earlier period that is not
        // late stays in the open chunk.
        if (!current.period) {
            current.period = period;
        } else if (period > *current.period) {
            startChunk(period, period * 1000, identity);
        }
        // No later chunk can start before the period after the open one.
        context.forgetBefore((*open().period + periodSeconds) * 1000);
        context.noteMeasurement(frame, epochMs);
        open().data.add(frame);
    }

    bool otherReceiver(const ReceiverIdentity& identity) const {
        // An identity with neither a serial nor a type never counts as another receiver.
        auto named = [](const ReceiverIdentity& r) { return !r.serial.empty() || !r.type.empty(); };
        return named(identity) && named(lastReceiver) &&
               (identity.serial != lastReceiver.serial || identity.type != lastReceiver.type);
    }

    uint64_t heldInMemory() const {
        // Counts every queue, the scanner's partial frame and the held frame with what follows it;
        // append compares this with kMemoryBound.
        uint64_t held = late.queue.size() + scanner.undecided().size();
        if (ahead) held += ahead->frame.size() + ahead->afterBytes;
        for (const Chunk& chunk : chunks) {
            held += chunk.data.queue.size();
            if (chunk.context) held += chunk.context->queue.size();
        }
        return held;
    }

    template <typename Visit>
    void forEachFile(Visit visit) {
        // Each chunk's context comes before its data, and the late file comes last; sync relies on
        // this fixed order to restore lengths by index.
        for (Chunk& chunk : chunks) {
            if (chunk.context) visit(*chunk.context);
            visit(chunk.data);
        }
        visit(late);
    }

    // Hands queued bytes to the disk; false when it refused some (they stay queued).
    bool writeQueued(std::string& error) {
        bool all = true;
        forEachFile([&](SpoolFile& file) {
            // After the first refusal, the remaining files are not tried and keep their queues.
            if (!all) return;
            int code = 0;
            if (!file.write(code)) {
                all = false;
                error = (isFullDisk(code) ? "the disk is full: " : "cannot write ") + file.path +
                        (isFullDisk(code) ? "" : ": " + systemError(code));
            }
        });
        // Any refusal, not only a full disk, sets diskFull.
        diskFull = !all;
        return all;
    }

    // Lengths are the synced ones, never the written ones, so the state describes only bytes known
    // to be on disk. Keys left at their defaults are omitted, and load reads them back with
    // defaults.
    nlohmann::json stateJson() const {
        nlohmann::json state;
        state["version"] = 1;
        state["periodSeconds"] = periodSeconds;
        state["nextSequence"] = nextSequence;
        state["token"] = textJson(token);
        state["bytesReceived"] = counts.bytesReceived;
        state["framesReceived"] = counts.framesReceived;
        state["lateFrames"] = counts.lateFrames;
        if (counts.misdatedFrames > 0) state["misdatedFrames"] = counts.misdatedFrames;
        state["bytesLost"] = counts.bytesLost;
        if (lastEpochMs) state["lastEpochMs"] = *lastEpochMs;
        if (lateBeforeMs != INT64_MIN) state["lateBeforeMs"] = lateBeforeMs;
        state["late"] = late.synced;
        state["tail"] = tailName;
        state["tailLength"] = tailLength;
        state["tailGeneration"] = tailGeneration;
        state["identity"] = {{"type", textJson(scanner.identity().type)},
                             {"serial", textJson(scanner.identity().serial)},
                             {"version", textJson(scanner.identity().version)}};
        nlohmann::json list = nlohmann::json::array();
        for (const Chunk& chunk : chunks) {
            nlohmann::json entry;
            entry["sequence"] = chunk.sequence;
            if (chunk.period) entry["period"] = *chunk.period;
            entry["length"] = chunk.data.synced;
            if (chunk.context) entry["context"] = chunk.context->synced;
            entry["closed"] = chunk.closed;
            list.push_back(entry);
        }
        state["chunks"] = list;
        return state;
    }

    // syncedState changes only once the file is in place.
    bool writeState(std::string& error) {
        nlohmann::json state = stateJson();
        if (!writeFileAtomically(folder, kStateName, state.dump(1), error)) return false;
        syncedState = std::move(state);
        return true;
    }

    // The last synced state without the chunks of a released period: counts,
    // identity and token stay those of the bytes synced.
    void forgetInState(const std::vector<uint64_t>& sequences) {
        // Before the first state write there is nothing to edit; the next sync writes the whole
        // state.
        if (syncedState.is_null()) return;
        // Starting from the last synced state, not the live fields, keeps the counts and lengths
        // matched to what is on disk; only the chunk list and lateBeforeMs change.
        nlohmann::json state = syncedState;
        nlohmann::json kept = nlohmann::json::array();
        for (const nlohmann::json& entry : state["chunks"]) {
            const uint64_t sequence = entry.at("sequence").get<uint64_t>();
            if (std::find(sequences.begin(), sequences.end(), sequence) == sequences.end())
                kept.push_back(entry);
        }
        state["chunks"] = kept;
        if (lateBeforeMs != INT64_MIN) state["lateBeforeMs"] = lateBeforeMs;
        std::string ignored;
        if (writeFileAtomically(folder, kStateName, state.dump(1), ignored))
            syncedState = std::move(state);
    }

    bool sync(const std::string& newToken, std::string& error) {
        // With nothing appended and the same token, the state on disk is already current.
        if (!changed && newToken == token) return true;
        if (!writeQueued(error)) {
            error += " (" + std::to_string(heldInMemory()) + " bytes held in memory)";
            return false;
        }
        bool synced = true;
        // The first failing fsync stops the rest; on ENOSPC or EDQUOT it also marks the disk full.
        forEachFile([&](SpoolFile& file) {
            int code = 0;
            if (synced && !file.sync(code)) {
                synced = false;
                diskFull = isFullDisk(code);
                error = "cannot sync " + file.path + ": " + systemError(code);
            }
        });
        if (!synced) return false;
        if (folderChanged && !syncFolder(folder)) {
            error = "cannot sync " + folder + ": " + systemError(errno);
            return false;
        }
        folderChanged = false;
        // The incomplete frame at the end is kept too, under a new name each
        // time: the state names the one that goes with its lengths.
        const std::string oldTail = tailName;
        const std::vector<uint8_t>& undecided = scanner.undecided();
        std::string newTail;
        // With no partial frame, newTail stays empty and the state names no tail.
        if (!undecided.empty()) {
            newTail = "tail-" + std::to_string(++tailGeneration) + ".dat";
            if (!writeFileAtomically(folder, newTail,
                                     std::string(undecided.begin(), undecided.end()), error))
                return false;
        }
        // Lengths and token are taken only once the state holding them is on disk.
        std::vector<uint64_t> before;
        // Every written byte has now been fsynced, so written becomes the synced length; the old
        // values are kept in forEachFile order for a rollback.
        forEachFile([&](SpoolFile& file) {
            before.push_back(file.synced);
            file.synced = file.written;
        });
        const std::string beforeToken = token;
        const uint64_t beforeTailLength = tailLength;
        token = newToken;
        tailName = newTail;
        tailLength = undecided.size();
        // On failure, the lengths, token and tail go back to those of the state still on disk.
        // tailGeneration is not rolled back, so the next try uses a new name.
        if (!writeState(error)) {
            size_t index = 0;
            forEachFile([&](SpoolFile& file) { file.synced = before[index++]; });
            token = beforeToken;
            tailName = oldTail;
            tailLength = beforeTailLength;
            if (!newTail.empty()) ::unlink(pathOf(newTail).c_str());
            return false;
        }
        // The old tail is removed only once a state no longer names it.
        if (!oldTail.empty() && oldTail != newTail) ::unlink(pathOf(oldTail).c_str());
        // Closed chunks whose bytes are all synced need no descriptor.
        for (Chunk& chunk : chunks) {
            if (chunk.closed) chunk.data.closeFile();
            // Context bytes are added only when a chunk starts, so a synced context file has
            // nothing left to write.
            if (chunk.context) chunk.context->closeFile();
        }
        diskFull = false;
        changed = false;
        return true;
    }

    void append(std::span<const uint8_t> bytes) {
        // Dropped bytes are counted as lost, not received, and never reach the scanner.
        if (diskFull && heldInMemory() + bytes.size() > kMemoryBound) {
            counts.bytesLost += bytes.size();
            return;
        }
        counts.bytesReceived += bytes.size();
        changed = true;
        // The scanner calls between and frame on this object for what it completes.
        scanner.feed(bytes, *this);
        afterScan();
    }

    void afterScan() {
        if (diskFull) return;  // the next sync tries again
        uint64_t queued = 0;
        forEachFile([&](SpoolFile& file) { queued += file.queue.size(); });
        // Queued bytes are written, without fsync, once 1 MiB has gathered across all files;
        // smaller amounts wait.
        if (queued < kWriteBlock) return;
        std::string ignored;
        writeQueued(ignored);
    }

    // Rebuilds the context from the open chunk's context and bytes after a restart.
    void replayOpenChunk() {
        const Chunk& chunk = open();
        std::vector<std::string> paths;
        if (chunk.context) paths.push_back(chunk.context->path);
        paths.push_back(chunk.data.path);
        // Joins the context file before the data file, the same order inputOf gives to conversion.
        std::unique_ptr<LogInput> input = LogInput::openJoined(paths);
        if (!input) return;
        ReceiverIdentity identity;
        std::vector<uint8_t> buffer(kMessageBufferSize);
        for (;;) {
            const int length = ReadNextMessage(*input, buffer.data(), int(buffer.size()), identity);
            // 0 ends the input; a negative length is skipped, and reading goes on.
            if (length == 0) break;
            if (length > 0) context.note({buffer.data(), size_t(length)});
        }
        // Keeps the same window that take keeps: for period 7200 with 3600 s periods, context from
        // 10800000 ms onward.
        if (chunk.period) context.forgetBefore((*chunk.period + periodSeconds) * 1000);
    }

    bool load(std::string& error);
};

namespace {

std::optional<uint64_t> fileSize(const std::string& path) {
    struct stat info {};
    // A missing or unreadable file gives nullopt, which restoreLength treats as empty.
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return uint64_t(info.st_size);
}

// Brings a file back to the length the state recorded; a note when it is shorter.
void restoreLength(SpoolFile& file, uint64_t recorded, std::vector<std::string>& notes) {
    const uint64_t actual = fileSize(file.path).value_or(0);
    // Bytes past the recorded length were written but never named by a synced state. For example,
    // recorded 1000 with actual 1500 cuts the file back to 1000.
    if (actual > recorded) {
        if (::truncate(file.path.c_str(), off_t(recorded)) != 0)
            notes.push_back("cannot cut " + file.path + " back: " + systemError(errno));
    } else if (actual < recorded) {
        // For example, recorded 1000 with actual 600 notes that the disk lost 400 and continues
        // from 600.
        notes.push_back(file.path + " holds " + std::to_string(actual) + " of the " +
                        std::to_string(recorded) + " bytes synced: the disk lost " +
                        std::to_string(recorded - actual));
        recorded = actual;
    }
    file.synced = file.written = recorded;
}

}  // namespace

bool StreamSpool::Impl::load(std::string& error) {
    const std::string statePath = pathOf(kStateName);
    std::ifstream in(statePath);
    // With no state file, the spool starts fresh: a chunk with no period and context from 0.
    if (!in) {
        changed = true;  // the first sync writes the state
        startChunk(std::nullopt, 0, ReceiverIdentity{});
        late = SpoolFile(pathOf(kLateName));
        return true;
    }
    nlohmann::json state;
    try {
        state = nlohmann::json::parse(in);
        // Kept so that release can edit the last synced state.
        syncedState = state;
        const uint32_t recorded = state.at("periodSeconds").get<uint32_t>();
        nextSequence = state.at("nextSequence").get<uint64_t>();
        token = textOfJson(state.at("token"));
        counts.bytesReceived = state.at("bytesReceived").get<uint64_t>();
        counts.framesReceived = state.at("framesReceived").get<uint64_t>();
        counts.lateFrames = state.at("lateFrames").get<uint64_t>();
        counts.misdatedFrames = state.value("misdatedFrames", uint64_t(0));
        counts.bytesLost = state.value("bytesLost", uint64_t(0));
        if (state.contains("lastEpochMs")) lastEpochMs = state["lastEpochMs"].get<int64_t>();
        if (state.contains("lateBeforeMs")) lateBeforeMs = state["lateBeforeMs"].get<int64_t>();
        late = SpoolFile(pathOf(kLateName));
        restoreLength(late, state.at("late").get<uint64_t>(), notes);
        tailName = state.at("tail").get<std::string>();
        // A tail name must start with "tail-" and contain no '/', so it stays inside the spool
        // folder.
        if (!tailName.empty() &&
            (!tailName.starts_with("tail-") || tailName.find('/') != std::string::npos))
            throw std::runtime_error("unknown tail file " + tailName);
        tailGeneration = state.value("tailGeneration", uint64_t(0));
        ReceiverIdentity identity;
        identity.type = textOfJson(state.at("identity").at("type"));
        identity.serial = textOfJson(state.at("identity").at("serial"));
        identity.version = textOfJson(state.at("identity").at("version"));
        for (const nlohmann::json& entry : state.at("chunks")) {
            Chunk chunk;
            chunk.sequence = entry.at("sequence").get<uint64_t>();
            if (entry.contains("period")) chunk.period = entry["period"].get<int64_t>();
            chunk.closed = entry.at("closed").get<bool>();
            chunk.data = SpoolFile(pathOf(chunkName(chunk.sequence)));
            restoreLength(chunk.data, entry.at("length").get<uint64_t>(), notes);
            if (entry.contains("context")) {
                chunk.context.emplace(pathOf(contextName(chunk.sequence)));
                restoreLength(*chunk.context, entry["context"].get<uint64_t>(), notes);
            }
            chunks.push_back(std::move(chunk));
        }
        // Only a period not yet committed ties the spool to its length.
        const bool holdsPeriod =
            std::any_of(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.period; });
        if (recorded != periodSeconds && holdsPeriod) {
            error = "the spool in " + folder + " holds periods of " + std::to_string(recorded) +
                    " s, not " + std::to_string(periodSeconds) +
                    " s: finish it with its own period first";
            return false;
        }
        if (recorded != periodSeconds) changed = true;  // the next sync records the new length
        std::vector<uint8_t> tail;
        if (!tailName.empty()) {
            tail = readWholeFile(pathOf(tailName));
            const uint64_t recorded = state.at("tailLength").get<uint64_t>();
            tailLength = recorded;
            // A short tail is noted, and the bytes that were read are still restored.
            if (tail.size() != recorded)
                notes.push_back(pathOf(tailName) + " holds " + std::to_string(tail.size()) +
                                " of the " + std::to_string(recorded) + " bytes synced");
        }
        // The scanner takes the identity and the partial frame, so the next bytes complete that
        // frame.
        scanner.restore(identity, std::move(tail));
        lastReceiver = identity;
    } catch (const std::exception& failure) {
        error = "the spool state " + statePath + " cannot be read: " + failure.what();
        return false;
    }
    if (chunks.empty() || chunks.back().closed) {
        // Every chunk was released or the last one closed: the next bytes start one.
        const int64_t start = lateBeforeMs == INT64_MIN ? 0 : lateBeforeMs;
        // open() is still the last closed chunk here, so its files rebuild the context before a
        // new chunk starts.
        if (!chunks.empty()) replayOpenChunk();
        startChunk(std::nullopt, start, scanner.identity());
    } else {
        replayOpenChunk();
    }
    // Files no state names are left from a crash between two steps.
    std::error_code ignored;
    // Removes temporary files, old tails and the files of released chunks. If the folder cannot be
    // listed, nothing is removed.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name == kStateName || name == kLockName || name == kLateName || name == tailName)
            continue;
        bool known = false;
        for (const Chunk& chunk : chunks) {
            known = known || name == chunkName(chunk.sequence) ||
                    (chunk.context && name == contextName(chunk.sequence));
        }
        if (!known) fs::remove(entry.path(), ignored);
    }
    return true;
}

StreamSpool::StreamSpool(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StreamSpool::~StreamSpool() = default;

std::unique_ptr<StreamSpool> StreamSpool::open(const std::string& directory, uint32_t periodSeconds,
                                               std::string& error,
                                               uint32_t writtenIntervalSeconds) {
    // A zero period length is refused before anything is created.
    if (periodSeconds == 0) {
        error = "a recording needs a period length";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->periodSeconds = periodSeconds;
    impl->context.keepWrittenEpochsOf(writtenIntervalSeconds);
    impl->folder = (fs::path(directory) / kSpoolFolder).string();
    std::error_code code;
    fs::create_directories(impl->folder, code);
    if (code) {
        error = "cannot create " + impl->folder + ": " + code.message();
        return nullptr;
    }
    const std::string lockPath = impl->pathOf(kLockName);
    impl->lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (impl->lockFd < 0) {
        error = "cannot open the lock file " + lockPath + ": " + systemError(errno);
        return nullptr;
    }
    // The lock is non-blocking: EWOULDBLOCK means another process holds it. On any return before
    // the end, impl is destroyed and its lock descriptor closed.
    if (::flock(impl->lockFd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? "another recorder is recording into " + directory +
                                           " (it holds the lock file " + lockPath + ")"
                                     : "cannot lock " + lockPath + ": " + systemError(errno);
        return nullptr;
    }
    if (!impl->load(error)) return nullptr;
    return std::unique_ptr<StreamSpool>(new StreamSpool(std::move(impl)));
}

void StreamSpool::append(std::span<const uint8_t> bytes) {
    std::lock_guard lock(impl_->mutex);
    impl_->append(bytes);
}

bool StreamSpool::sync(const std::string& resumeToken, std::string& error) {
    std::lock_guard lock(impl_->mutex);
    return impl_->sync(resumeToken, error);
}

std::string StreamSpool::resumeToken() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->token;
}

// The scanner finishes first, so what it completes is seen before the held frame is released.
// Nothing is fsynced here, and changed makes the next sync record the end.
void StreamSpool::endOfStream() {
    std::lock_guard lock(impl_->mutex);
    impl_->scanner.finish(*impl_);
    // The stream's last epoch has none after it to show it misdated.
    if (impl_->ahead) impl_->releaseAhead(false);
    impl_->changed = true;
    impl_->afterScan();
}

std::vector<std::string> StreamSpool::openNotes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->notes;
}

std::optional<int64_t> StreamSpool::lastEpochMilliseconds() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->lastEpochMs;
}

// No lock is taken: periodSeconds is set in open before the spool is returned and never changes.
uint32_t StreamSpool::periodSeconds() const {
    return impl_->periodSeconds;
}

std::vector<HeldPeriod> StreamSpool::heldPeriods() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<HeldPeriod> held;
    for (const Chunk& chunk : impl_->chunks) {
        if (!chunk.period) continue;
        // The open flag is true for a chunk that is not closed; the length includes bytes still
        // queued.
        held.push_back({*chunk.period, !chunk.closed, chunk.data.length()});
    }
    return held;
}

void StreamSpool::closeOpenPeriod() {
    std::lock_guard lock(impl_->mutex);
    Impl& impl = *impl_;
    // Frames that arrived before the close are decided before it.
    impl.scanner.settle(impl);
    impl.changed = true;
    Chunk& current = impl.open();
    // changed is set even when nothing closes, so the next sync writes the state.
    if (!current.period) return;
    // For example, period 7200 with 3600 s periods ends at 10800000 ms. The max keeps lateBeforeMs
    // from going back.
    const int64_t end = (*current.period + impl.periodSeconds) * 1000;
    impl.lateBeforeMs = std::max(impl.lateBeforeMs, end);
    // The next chunk's period is that of its first epoch, at the earliest this one's end.
    impl.startChunk(std::nullopt, end, impl.scanner.identity());
}

PeriodInput StreamSpool::inputOf(int64_t periodStart) const {
    std::lock_guard lock(impl_->mutex);
    PeriodInput input;
    input.start = periodStart;
    // Gives paths in chunk order, with each chunk's context before its data.
    for (Chunk& chunk : impl_->chunks) {
        if (chunk.period != periodStart) continue;
        // The conversion reads the files: what is queued goes to them first.
        int code = 0;
        if (chunk.context) {
            impl_->changed = impl_->changed || !chunk.context->queue.empty();
            chunk.context->write(code);
            input.paths.push_back(chunk.context->path);
        }
        impl_->changed = impl_->changed || !chunk.data.queue.empty();
        chunk.data.write(code);
        input.paths.push_back(chunk.data.path);
    }
    return input;
}

void StreamSpool::release(int64_t periodStart) {
    std::lock_guard lock(impl_->mutex);
    Impl& impl = *impl_;
    std::vector<std::string> removed;
    std::vector<uint64_t> sequences;
    std::erase_if(impl.chunks, [&](Chunk& chunk) {
        // Only closed chunks go; an open chunk of the same period stays.
        if (chunk.period != periodStart || !chunk.closed) return false;
        sequences.push_back(chunk.sequence);
        removed.push_back(chunk.data.path);
        if (chunk.context) removed.push_back(chunk.context->path);
        return true;
    });
    // Releasing a period with no closed chunk changes nothing.
    if (removed.empty()) return;
    const int64_t end = (periodStart + impl.periodSeconds) * 1000;
    impl.lateBeforeMs = std::max(impl.lateBeforeMs, end);
    // The state forgets the chunk before its files go: a crash in between
    // leaves files no state names, which the next open removes.
    impl.forgetInState(sequences);
    for (const std::string& path : removed) ::unlink(path.c_str());
    // The result is not checked; the state no longer names the files.
    syncFolder(impl.folder);
}

SpoolCounts StreamSpool::counts() const {
    std::lock_guard lock(impl_->mutex);
    SpoolCounts counts = impl_->counts;
    // Memory held is measured at the time of the call.
    counts.bytesHeldInMemory = impl_->heldInMemory();
    return counts;
}

}  // namespace obsforge::recorder
