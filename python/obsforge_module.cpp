// The compiled half of the obsforge Python package: the engine's conversion,
// inspector and in-memory readers. Options arrive as command-line arguments
// (the package maps keyword names onto them), so every value is checked by the
// same parser and with the same messages as obsforge-cli. The engine runs on a
// thread of its own, without the interpreter lock, while the calling thread
// watches for Ctrl-C.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include "cli/convert_command.h"
#include "cli/convert_options.h"
#include "cli/log_inspector.h"
#include "cli/log_list.h"
#include "cli/quality_command.h"
#include "engine/conversion_engine.h"
#include "engine/conversion_observer.h"
#include "engine/run_names.h"
#include "receiver/gps_time.h"
#include "receiver/log_input.h"
#include "rinex/obs_fields.h"

namespace py = pybind11;

namespace obsforge {
namespace {

constexpr int kSystemCount = 3;
constexpr uint8_t kSystems[kSystemCount] = {kSysGps, kSysGlonass, kSysGalileo};
constexpr char kSystemLetters[kSystemCount] = {'G', 'R', 'E'};

// The options of `args` (command-line form) for one log; ValueError with the
// command line's message when a value is refused.
ConvertOptions parseOptions(std::vector<std::string> args, const std::string& path) {
    args.push_back("--");
    args.push_back(path);
    ConvertParse parse = parseConvertOptions(args);
    if (!parse.options) throw py::value_error(parse.error);
    return std::move(*parse.options);
}

int referenceWeekOf(const ConvertOptions& options) {
    return options.settings.referenceWeek > 0 ? options.settings.referenceWeek
                                              : currentReferenceWeek();
}

// Nanoseconds since 1970-01-01 of a calendar time, read in the GPS time scale.
int64_t calendarNanoseconds(const CalendarTime& t) {
    const int64_t days = daysFromCivil(t.year, unsigned(t.month), unsigned(t.day));
    const int64_t seconds = ((days * 24 + t.hour) * 60 + t.minute) * 60;
    return seconds * 1000000000 + std::llround(t.second * 1e9);
}

// A value the record line prints: finite and within its 14 columns.
bool printable(double value) {
    if (std::fabs(value) < 1e8) return true;
    char field[14];
    return formatFixed(field, 14, 3, value);
}

// What the dataset holds where the file leaves a field blank.
constexpr double kBlankValue = std::numeric_limits<double>::quiet_NaN();
constexpr int8_t kBlankDigit = -1;

int8_t digitOrBlank(int value) {
    return value >= 0 && value <= 9 ? int8_t(value) : kBlankDigit;
}

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it and pages fault in as used
#endif

constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kMappedBytes = size_t(1) << 20;  // smaller arrays come from the heap

size_t wholePages(size_t bytes) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// Maps `bytes` (whole pages) starting on a 2 MiB boundary, in transparent huge
// pages where the kernel has them: on virtual machines a page fault per 4 KiB
// page on first touch costs more than filling the page, and a 2 MiB page takes
// one. Null when there is no memory.
char* mapHugePages(size_t bytes) {
    if (bytes > SIZE_MAX - kHugePage) return nullptr;
    void* area = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return nullptr;
    // Keep the aligned part; give back the slack before and after it.
    const uintptr_t start = reinterpret_cast<uintptr_t>(area);
    const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) munmap(area, aligned - start);
    munmap(reinterpret_cast<void*>(aligned + bytes), start + kHugePage - aligned);
    char* pages = reinterpret_cast<char*>(aligned);
    madvise(pages, bytes, MADV_HUGEPAGE);
    return pages;
}

// Every page of a mapping mapped in now, in a call per 8 MiB instead of a
// fault per page. False when `*stop` was set meanwhile (the rest is left to
// fault in).
bool populate(char* pages, size_t bytes, const std::atomic<bool>* stop = nullptr) {
    constexpr size_t kSlice = size_t(8) << 20;  // milliseconds, up to 0.1 s on a busy machine
    for (size_t done = 0; done < bytes; done += kSlice) {
        if (stop && stop->load()) return false;
        const size_t slice = std::min(kSlice, bytes - done);
        if (madvise(pages + done, slice, MADV_POPULATE_WRITE) != 0 && errno == ENOMEM)
            throw std::bad_alloc();
    }
    return true;
}

// The memory of one read's large arrays as one mapping, cut into whole-page
// pieces that are unmapped one by one as NumPy lets go of them. One mapping,
// because a change of the process's mappings waits for every page population
// in flight: reads on two threads with a mapping per array would queue behind
// each other.
class ArrayArena {
  public:
    ArrayArena() = default;
    ArrayArena(const ArrayArena&) = delete;
    ArrayArena& operator=(const ArrayArena&) = delete;
    ~ArrayArena() {
        if (base_ && used_ < size_) munmap(base_ + used_, size_ - used_);
    }

    // Room for pieces of `bytes` in all (a sum of wholePages), mapped in at
    // once; false when `*stop` was set before that was done.
    bool reserve(size_t bytes, const std::atomic<bool>* stop) {
        base_ = mapHugePages(bytes);
        if (!base_) throw std::bad_alloc();
        size_ = bytes;
        return populate(base_, size_, stop);
    }
    // The next `bytes` (whole pages) of the arena; null when it has no room left.
    char* take(size_t bytes) {
        if (!base_ || size_ - used_ < bytes) return nullptr;
        char* piece = base_ + used_;
        used_ += bytes;
        return piece;
    }

  private:
    char* base_ = nullptr;
    size_t size_ = 0, used_ = 0;
};

// Large arrays as pieces of an arena (or mappings of their own once it is
// used up), small ones from the heap.
template <typename T>
struct ArrayAllocator {
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    explicit ArrayAllocator(ArrayArena* arena = nullptr) : arena(arena) {}
    template <typename U>
    ArrayAllocator(const ArrayAllocator<U>& other) : arena(other.arena) {}

    static bool mapped(size_t count) { return count * sizeof(T) >= kMappedBytes; }
    static size_t mappedBytes(size_t count) { return wholePages(count * sizeof(T)); }

    T* allocate(size_t count) {
        if (count > (SIZE_MAX - 2 * kHugePage) / sizeof(T)) throw std::bad_alloc();
        if (!mapped(count)) return std::allocator<T>().allocate(count);
        const size_t bytes = mappedBytes(count);
        if (char* piece = arena ? arena->take(bytes) : nullptr) return reinterpret_cast<T*>(piece);
        char* pages = mapHugePages(bytes);
        if (!pages) throw std::bad_alloc();
        populate(pages, bytes);
        return reinterpret_cast<T*>(pages);
    }
    // Elements start unset: every row is written whole when its epoch
    // arrives, so nothing is written twice.
    template <typename U, typename... Arguments>
    void construct(U* place, Arguments&&... arguments) {
        if constexpr (sizeof...(Arguments) == 0) {
            ::new (static_cast<void*>(place)) U;
        } else {
            ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
        }
    }
    void deallocate(T* pointer, size_t count) {
        if (!mapped(count)) return std::allocator<T>().deallocate(pointer, count);
        munmap(pointer, mappedBytes(count));
    }
    template <typename U>
    bool operator==(const ArrayAllocator<U>&) const {
        return true;  // any of them frees what another allocated
    }

    ArrayArena* arena;
};

template <typename T>
using Column = std::vector<T, ArrayAllocator<T>>;

// A NumPy array over a vector's first `rows` x `columns` elements; the array
// owns the vector from then on (no copy).
template <typename T>
py::array adoptArray(Column<T>&& data, size_t rows, size_t columns) {
    auto* owned = new Column<T>(std::move(data));
    py::capsule release(owned, [](void* pointer) { delete static_cast<Column<T>*>(pointer); });
    std::vector<py::ssize_t> shape{py::ssize_t(rows)};
    if (columns) shape.push_back(py::ssize_t(columns));
    return py::array_t<T>(shape, owned->data(), release);
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string calendarText(const CalendarTime& t) {
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%010.7f", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

// Collects the observation records into arrays shaped (epoch, satellite), one
// per RINEX 3.04 observation code, with the loss-of-lock and strength digits
// beside them. Sized once the scan pass has counted the epochs; each row is
// written whole, blanks included, as its epoch arrives, so the memory is
// written once.
class ObservationArrays : public ConversionObserver {
  public:
    struct Variable {
        std::string name;
        Column<double> values;
        Column<int8_t> lli;       // phase codes only
        Column<int8_t> strength;  // code, phase and Doppler
        bool hasLli = false, hasStrength = false;
    };

    bool wantsNavigation() const override { return false; }

    // Set on an interrupt: filling the arrays' memory (seconds for a long log)
    // stops, and so does the conversion.
    std::atomic<bool> stop{false};

    bool outputPlanned(const OutputPlan& plan) override {
        options_ = plan.options;
        types_ = plan.types;
        for (auto& columns : column_) columns.fill(-1);
        for (auto& codes : variableOf_) codes.fill(-1);
        for (int c = 0; c < kSystemCount; ++c) {
            for (int prn : plan.header.obsSats[size_t(c)]) {
                if (prn < 0 || prn > 255) continue;
                char name[8];
                std::snprintf(name, sizeof name, "%c%02d", kSystemLetters[c], prn);
                column_[size_t(c)][size_t(prn)] = int(satellites_.size());
                satellites_.push_back(name);
            }
        }
        capacity_ = size_t(std::max(0L, plan.epochs));
        const size_t cells = capacity_ * satellites_.size();
        for (int c = 0; c < kSystemCount; ++c) {
            const uint8_t system = kSystems[c];
            for (int slot = 0; slot < slotCount(system); ++slot) {
                if (!rinex3SlotListed(system, slot, plan.types, plan.options)) continue;
                const int group = slotToGroup(system, slot);
                for (int quantity = 0; quantity < 4; ++quantity) {
                    if (quantity == kQuantityDoppler && !plan.options.outputDoppler) continue;
                    if (quantity == kQuantityStrength && !plan.options.outputSnr) continue;
                    const int code = 4 * group + quantity;
                    const std::string name(rinex3ObsCodeName(system, code));
                    variableOf_[size_t(c)][size_t(code)] = variableIndex(name, quantity);
                }
            }
        }
        if (!allocate(cells)) return false;  // interrupted
        time_.resize(capacity_);
        headerFacts(plan);
        return true;
    }

    void epochWritten(const EpochListing& listing, const ObsEpoch& epoch) override {
        if (rows_ == capacity_) grow();
        const size_t row = rows_++;
        const size_t width = satellites_.size();
        time_[row] = calendarNanoseconds(listing.time);
        const size_t first = row * width;
        for (Variable& variable : variables_) {
            std::fill_n(variable.values.begin() + first, width, kBlankValue);
            if (variable.hasLli) std::fill_n(variable.lli.begin() + first, width, kBlankDigit);
            if (variable.hasStrength) {
                std::fill_n(variable.strength.begin() + first, width, kBlankDigit);
            }
        }
        for (int i = 0; i < listing.count; ++i) {
            const EpochListing::Satellite& sat = listing.satellites[size_t(i)];
            const SatObs* record = epoch.find(sat.system, sat.prn);
            const int c = sat.system == kSysGps ? 0 : sat.system == kSysGlonass ? 1 : 2;
            const int column = column_[size_t(c)][sat.prn];
            if (!record) continue;
            if (column < 0) {
                ++unplacedSatellites_;
                continue;
            }
            const size_t cell = first + size_t(column);
            for (int slot = 0; slot < record->slots(); ++slot) {
                if (!rinex3SlotListed(sat.system, slot, types_, options_)) continue;
                const int group = slotToGroup(sat.system, slot);
                const Rinex3GroupObservations observations = rinex3GroupObservations(
                    record->sig[size_t(slot)], rinex3SecondPosition(sat.system, slot), options_);
                for (int quantity = 0; quantity < 4; ++quantity) {
                    const int index = variableOf_[size_t(c)][size_t(4 * group + quantity)];
                    const Rinex3GroupObservations::Value& value =
                        observations.values[size_t(quantity)];
                    if (index < 0 || !value.present || !printable(value.value)) continue;
                    Variable& variable = variables_[size_t(index)];
                    variable.values[cell] = value.value;
                    if (variable.hasLli) variable.lli[cell] = digitOrBlank(observations.lli);
                    if (variable.hasStrength) {
                        variable.strength[cell] = digitOrBlank(observations.strength);
                    }
                }
            }
        }
    }

    py::dict result() {
        py::dict out;
        const size_t width = satellites_.size();
        out["time"] = adoptArray(std::move(time_), rows_, 0);
        out["sv"] = satellites_;
        py::list variables;
        for (Variable& variable : variables_) {
            py::object lli = py::none(), strength = py::none();
            if (variable.hasLli) lli = adoptArray(std::move(variable.lli), rows_, width);
            if (variable.hasStrength) {
                strength = adoptArray(std::move(variable.strength), rows_, width);
            }
            variables.append(py::make_tuple(variable.name,
                                            adoptArray(std::move(variable.values), rows_, width),
                                            lli, strength));
        }
        out["variables"] = variables;
        out["attrs"] = attributes();
        out["unplaced_satellites"] = unplacedSatellites_;
        return out;
    }

  private:
    int variableIndex(const std::string& name, int quantity) {
        for (size_t i = 0; i < variables_.size(); ++i) {
            if (variables_[i].name == name) return int(i);
        }
        Variable variable;
        variable.name = name;
        variable.hasLli = quantity == kQuantityPhase;
        variable.hasStrength = quantity != kQuantityStrength;
        variables_.push_back(std::move(variable));
        return int(variables_.size() - 1);
    }

    template <typename T>
    static size_t arenaBytes(size_t count) {
        return ArrayAllocator<T>::mapped(count) ? ArrayAllocator<T>::mappedBytes(count) : 0;
    }

    // The arrays of every variable, `cells` elements each, out of one arena;
    // false when stopped first.
    bool allocate(size_t cells) {
        size_t bytes = 0;
        for (const Variable& variable : variables_) {
            bytes += arenaBytes<double>(cells);
            if (variable.hasLli) bytes += arenaBytes<int8_t>(cells);
            if (variable.hasStrength) bytes += arenaBytes<int8_t>(cells);
        }
        if (bytes > 0 && !arena_.reserve(bytes, &stop)) return false;
        for (Variable& variable : variables_) {
            variable.values = Column<double>(ArrayAllocator<double>(&arena_));
            variable.values.resize(cells);
            if (variable.hasLli) {
                variable.lli = Column<int8_t>(ArrayAllocator<int8_t>(&arena_));
                variable.lli.resize(cells);
            }
            if (variable.hasStrength) {
                variable.strength = Column<int8_t>(ArrayAllocator<int8_t>(&arena_));
                variable.strength.resize(cells);
            }
        }
        return true;
    }

    // More epochs than the scan counted (never expected): make room for one more.
    void grow() {
        const size_t width = satellites_.size();
        capacity_ = capacity_ ? capacity_ * 2 : 64;
        time_.resize(capacity_);
        for (Variable& variable : variables_) {
            variable.values.resize(capacity_ * width);
            if (variable.hasLli) variable.lli.resize(capacity_ * width);
            if (variable.hasStrength) variable.strength.resize(capacity_ * width);
        }
    }

    // Runs without the interpreter lock: plain values only, made into a dict later.
    void headerFacts(const OutputPlan& plan) {
        const HeaderFields& h = plan.header;
        const RinexHeaderRecord& r = plan.rinex3Header;
        facts_.receiverType = trimmed(r.type);
        facts_.receiverVersion = trimmed(r.version);
        facts_.receiverSerial = trimmed(r.serial);
        facts_.markerName = h.markerNameText;
        facts_.antennaType = trimmed(plan.antennaType);
        facts_.antennaHeight = h.antennaDeltaH;
        facts_.positionValid = r.positionValid;
        facts_.position = {r.approxX, r.approxY, r.approxZ};
        facts_.leapSeconds = h.leapSeconds;
        facts_.interval = h.interval;
        facts_.firstObservation = calendarText(h.firstEpoch);
        facts_.lastObservation = calendarText(h.lastEpoch);
    }

    py::dict attributes() const {
        py::dict a;
        a["time_system"] = "GPS";
        a["receiver_type"] = facts_.receiverType;
        a["receiver_version"] = facts_.receiverVersion;
        a["receiver_serial"] = facts_.receiverSerial;
        a["marker_name"] = facts_.markerName;
        a["antenna_type"] = facts_.antennaType;
        a["antenna_height"] = facts_.antennaHeight;
        if (facts_.positionValid) a["approx_position_xyz"] = facts_.position;
        a["leap_seconds"] = facts_.leapSeconds;
        a["interval"] = facts_.interval;
        a["time_of_first_obs"] = facts_.firstObservation;
        a["time_of_last_obs"] = facts_.lastObservation;
        return a;
    }

    struct HeaderFacts {
        std::string receiverType, receiverVersion, receiverSerial, markerName, antennaType;
        double antennaHeight = 0;
        bool positionValid = false;
        std::array<double, 3> position{};
        int leapSeconds = 0;
        double interval = 0;
        std::string firstObservation, lastObservation;
    } facts_;

    ArrayArena arena_;
    OutputOptions options_;
    Rinex3ObsTypes types_;
    std::array<std::array<int, 256>, kSystemCount> column_{};
    std::array<std::array<int, Rinex3ObsTypes::kMaxCodes>, kSystemCount> variableOf_{};
    std::vector<std::string> satellites_;
    std::vector<Variable> variables_;
    Column<int64_t> time_;
    size_t capacity_ = 0, rows_ = 0;
    long unplacedSatellites_ = 0;
};

// Every navigation record, as the files print its fields.
class NavigationRecords : public ConversionObserver {
  public:
    bool wantsEpochs() const override { return false; }
    void navigationRecord(const NavRecordFields& fields) override { records.push_back(fields); }
    std::vector<NavRecordFields> records;
};

// Stops the conversion once it knows the names it would claim in its run.
class NamePlanner : public ConversionObserver {
  public:
    bool outputPlanned(const OutputPlan& plan) override {
        shortNames = plan.shortNames;
        longPaths = plan.longPaths;
        reached = true;
        return false;
    }
    ShortNameClaim shortNames;
    std::vector<std::string> longPaths;
    bool reached = false;
};

// Runs `work` on a thread of its own while the calling thread, holding the
// interpreter lock only for the moment, looks for a keyboard interrupt every
// 50 ms. On one, `cancel` is called (again at every look, so that a job that
// was only starting still sees it) until the work returns, and the
// interpreter's exception (KeyboardInterrupt) is raised. `work` touches no
// Python object.
constexpr std::chrono::milliseconds kInterruptPoll{50};

template <typename Work, typename Cancel>
void runInterruptibly(Work&& work, Cancel&& cancel) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(mutex);
        done = true;
        finished.notify_all();
    });
    bool interrupted = false;
    for (;;) {
        bool ended;
        {
            py::gil_scoped_release unlocked;
            std::unique_lock lock(mutex);
            ended = finished.wait_for(lock, kInterruptPoll, [&] { return done; });
        }
        if (ended) break;
        if (!interrupted && PyErr_CheckSignals() != 0) interrupted = true;
        if (interrupted) cancel();
    }
    {
        py::gil_scoped_release unlocked;
        worker.join();
    }
    if (interrupted) throw py::error_already_set();
    if (failure) std::rethrow_exception(failure);
}

// What a conversion said when it failed: labels and message boxes, in order.
std::string failureText(const RecordingProgressChannel& channel, const ConversionEngine& engine) {
    std::string text;
    for (const RecordingProgressChannel::Entry& entry : channel.entries()) {
        const bool label = entry.event.message == kProgressLabelMessage;
        if (label || entry.kind == RecordingProgressChannel::Entry::Kind::MessageBox)
            text = entry.event.text;
    }
    if (text.empty()) text = engine.summary().failureText;
    return singleLine(text);
}

struct EngineRun {
    int code = 0;
    std::string failure;
};

// Runs the engine on one log with `observer`; the lock is released meanwhile.
// `options` is the command line's parse of the log; the output directory
// (default: the log's own) only names files, the observers here open none.
EngineRun runObserved(ConvertOptions& options, const std::string& path,
                      ConversionObserver& observer, const std::string& outputDirectory = {},
                      std::atomic<bool>* stop = nullptr) {
    EngineRun run;
    std::string error;
    std::unique_ptr<LogInput> input = LogInput::open(path, &error);
    if (!input) return {kResultMissingInput, "cannot open the log: " + error};
    if (input->size() == 0) return {kResultMissingInput, "Input file size is 0"};
    const LogEntry log = splitLogPath(path);
    ConversionSettings settings = copySettings(options.settings);
    settings.inputFile = std::move(input);
    settings.inputDirectory = log.directory;
    settings.inputFileName = log.fileName;
    settings.outputDirectory =
        outputDirectory.empty() ? log.directory : withTrailingSlash(outputDirectory);
    settings.observer = &observer;
    RecordingProgressChannel channel;
    settings.progressWindow = &channel;
    ConversionEngine engine;
    runInterruptibly(
        [&] {
            run.code = engine.runConversion(&settings);
            if (run.code != kResultConverted) run.failure = failureText(channel, engine);
        },
        [&] {
            engine.requestCancel();
            if (stop) stop->store(true);
        });
    return run;
}

// The options of a reader: the records of a conversion, and no file written.
ConvertOptions readerOptions(const std::vector<std::string>& args, const std::string& path) {
    ConvertOptions options = parseOptions(args, path);
    options.settings.writeRinex2 = false;
    options.settings.writeRinex3 = false;
    return options;
}

py::dict failureResult(const EngineRun& run) {
    py::dict out;
    out["result_code"] = run.code;
    out["failure"] = run.failure;
    return out;
}

py::object readObservations(const std::string& path, const std::vector<std::string>& args) {
    ConvertOptions options = readerOptions(args, path);
    auto owned = std::make_unique<ObservationArrays>();
    ObservationArrays& arrays = *owned;
    EngineRun run;
    try {
        run = runObserved(options, path, arrays, {}, &arrays.stop);
    } catch (const py::error_already_set&) {
        // Interrupted: giving gigabytes of arrays back to the system takes a
        // moment the interrupt need not wait for.
        std::thread([cut = std::move(owned)] {}).detach();
        throw;
    }
    if (run.code != kResultConverted) return failureResult(run);
    py::dict out = arrays.result();
    out["result_code"] = run.code;
    return out;
}

py::object readNavigation(const std::string& path, const std::vector<std::string>& args) {
    ConvertOptions options = readerOptions(args, path);
    NavigationRecords navigation;
    const EngineRun run = runObserved(options, path, navigation);
    if (run.code != kResultConverted) return failureResult(run);
    py::list records;
    for (const NavRecordFields& f : navigation.records) {
        py::list values;
        for (const FieldText& field : f.clock) values.append(std::string(field.view()));
        for (int line = 0; line < f.orbitLines && line < NavRecordFields::kMaxOrbitLines; ++line) {
            for (const FieldText& field : f.orbit[size_t(line)])
                values.append(std::string(field.view()));
        }
        const CalendarTime& t = f.epoch;
        CalendarTime whole = t;
        whole.second = std::floor(t.second);  // the record prints whole seconds
        records.append(py::make_tuple(std::string(1, f.system), f.satellite,
                                      calendarNanoseconds(whole), values));
    }
    py::dict out;
    out["result_code"] = run.code;
    out["records"] = records;
    return out;
}

// The names a log would claim in a run writing into `outputDirectory` (short
// stem and suffixes, long paths); None when it fails before it names a file.
py::object planNames(const std::string& path, const std::string& outputDirectory,
                     const std::vector<std::string>& args) {
    ConvertOptions options = parseOptions(args, path);
    NamePlanner planner;
    runObserved(options, path, planner, outputDirectory);
    if (!planner.reached) return py::none();
    return py::make_tuple(planner.shortNames.stem, planner.shortNames.suffixes, planner.longPaths);
}

// The plan of an earlier log of a batch: its path and the names planNames gave
// (none when it names no file).
using EarlierPlan = std::pair<
    std::string,
    std::optional<std::tuple<std::string, std::vector<std::string>, std::vector<std::string>>>>;

// One log converted as `obsforge-cli convert --json` converts it; returns its
// JSON summary. `runTime` is the run's; `earlier` the plans of the batch's
// logs before this one whose names may clash with its own, in list order:
// they claim first, as they would in one command-line run, and this log then
// claims with the engine's own rules (session character, long names taken).
std::string convertLog(const std::string& path, const std::string& outputDirectory,
                       const std::vector<std::string>& args, int64_t runTime,
                       const std::vector<EarlierPlan>& earlier) {
    ConvertOptions options = parseOptions(args, path);
    std::vector<LogEntry> logs;
    std::string error;
    if (!expandLogArguments(options.inputs, &logs, &error)) throw py::value_error(error);
    if (logs.size() != 1 || logs[0].path != path) {
        throw py::value_error("'" + path + "' is a directory; convert takes one log");
    }
    if (!outputDirectory.empty()) {
        if (std::string problem = outputDirectoryProblem(outputDirectory); !problem.empty()) {
            throw py::value_error(problem);
        }
        options.outputDirectory = outputDirectory;
    }
    options.settings.runTime = runTime;
    RunNameRegistry names;
    int index = 0;
    for (const auto& [earlierPath, plan] : earlier) {
        if (plan) {
            const auto& [stem, suffixes, longPaths] = *plan;
            const LogEntry log = splitLogPath(earlierPath);
            names.claim(index, log.directory + log.fileName, stem, suffixes, longPaths);
        } else {
            names.finish(index);
        }
        ++index;
    }
    std::string json;
    std::atomic<bool> interrupted{false};
    runInterruptibly(
        [&] {
            // Failure texts go into the summary, not to the interpreter's stderr.
            std::unique_ptr<std::FILE, int (*)(std::FILE*)> sink(std::fopen("/dev/null", "w"),
                                                                 &std::fclose);
            ProgressDisplay display(sink ? sink.get() : stderr, ProgressDisplay::Mode::Quiet, 1);
            const std::vector<FileOutcome> outcomes =
                convertLogs(options, logs, display, interrupted, &names, index);
            json = outcomesJson(outcomes, referenceWeekOf(options));
        },
        [&] { interrupted.store(true); });
    return json;
}

// A log the readers cannot open: the same code as a conversion gives it.
[[noreturn]] void missingLog(const std::string& text) {
    py::object error = py::module_::import("obsforge").attr("ObsforgeError");
    PyErr_SetObject(error.ptr(), error(int(kResultMissingInput), text).ptr());
    throw py::error_already_set();
}

std::string inspectLogJson(const std::string& path, int referenceWeek) {
    std::string error;
    std::unique_ptr<LogInput> input = LogInput::open(path, &error);
    if (!input) missingLog("cannot read '" + path + "': " + error);
    std::atomic<bool> stop{false};
    input->stopWhen(&stop);
    std::string json;
    bool readError = false;
    runInterruptibly(
        [&] {
            LogInspection inspection = inspectLog(*input);
            inspection.path = path;
            readError = input->hadReadError();
            json = inspectionJson(inspection,
                                  referenceWeek > 0 ? referenceWeek : currentReferenceWeek());
        },
        [&] { stop.store(true); });
    if (readError) missingLog("read error in '" + path + "'");
    return json;
}

// The quality check of one log as `obsforge-cli qc --json` reports it; the
// options are the command line's (mask, marker position, leap seconds,
// reference week).
py::object qualityCheckJson(const std::string& path, const std::vector<std::string>& args) {
    const ConvertOptions options = parseOptions(args, path);
    QualityOptions quality = qualityOptionsOf(options);
    const QualitySiteLog siteLog = qualitySiteLog(options, splitLogPath(path).fileName, quality);
    if (!siteLog.error.empty()) return failureResult({kResultSiteLogUnusable, siteLog.error});
    std::optional<QualityReport> report;
    std::string failure;
    int code = 0;
    std::atomic<bool> stop{false};
    runInterruptibly(
        [&] {
            code =
                checkLogAsConverted(splitLogPath(path), options, quality, &report, &failure, &stop);
        },
        [&] { stop.store(true); });
    if (code != kResultConverted) return failureResult({code, failure});
    std::string strictFailure;
    if (siteLog.log) strictFailure = checkQualityReceiver(*siteLog.log, options, quality, *report);
    if (!strictFailure.empty()) return failureResult({kResultSiteLogMismatch, strictFailure});
    py::dict out;
    out["result_code"] = int(kResultConverted);
    out["json"] = qualityJson(*report);
    return out;
}

std::vector<std::string> expandLogs(const std::vector<std::string>& arguments) {
    std::vector<LogEntry> logs;
    std::string error;
    if (!expandLogArguments(arguments, &logs, &error)) throw py::value_error(error);
    std::vector<std::string> paths;
    for (const LogEntry& log : logs) paths.push_back(log.path);
    return paths;
}

}  // namespace
}  // namespace obsforge

PYBIND11_MODULE(_core, module) {
    using namespace obsforge;
    module.doc() = "Obsforge conversion engine (use the obsforge package, not this module).";
    module.def("read", &readObservations, py::arg("path"), py::arg("args"));
    module.def("read_nav", &readNavigation, py::arg("path"), py::arg("args"));
    module.def("plan_names", &planNames, py::arg("path"), py::arg("output_dir"), py::arg("args"));
    module.def("convert", &convertLog, py::arg("path"), py::arg("output_dir"), py::arg("args"),
               py::arg("run_time"), py::arg("earlier"));
    module.def("inspect", &inspectLogJson, py::arg("path"), py::arg("reference_week"));
    module.def("qc", &qualityCheckJson, py::arg("path"), py::arg("args"));
    module.def("site_code", &siteCodeFromLogName, py::arg("log_name"));
    module.def("expand_logs", &expandLogs, py::arg("arguments"));
    module.def("output_directory_problem", &outputDirectoryProblem, py::arg("directory"));
    module.def("result_code_text", &resultCodeText, py::arg("code"));
    module.def(
        "check_options",
        [](const std::vector<std::string>& args) { parseOptions(args, "log.dat"); },
        py::arg("args"));
    module.attr("version") = kVersionText;
}
