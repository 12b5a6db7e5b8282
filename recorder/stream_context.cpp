#include "recorder/stream_context.h"

#include <algorithm>
#include <string>

#include "engine/ephemeris_in_force.h"
#include "receiver/alm1b.h"
#include "receiver/ephem1b.h"
#include "receiver/meas1b.h"
#include "receiver/pvt.h"
#include "rinex/header_records.h"

namespace obsforge::recorder {

namespace {

void appendLine(std::vector<uint8_t>& out, const std::string& line) {
    out.insert(out.end(), line.begin(), line.end());
}

}  // namespace

std::vector<uint8_t> identityLines(const ReceiverIdentity& identity) {
    // Two blanks after the tag: the reader takes the two bytes there as a
    // length field, which must be in range for the line to be read at all.
    // Fields hold no blank or comma (the reader split the lines at them), so
    // they come back as they are; an empty type is written as "".
    std::vector<uint8_t> out;
    if (!identity.type.empty() || !identity.serial.empty()) {
        std::string line = "[PRODUCTINFO]  " + (identity.type.empty() ? "\"\"" : identity.type);
        if (!identity.serial.empty()) line += " " + identity.serial;
        appendLine(out, line + "\r\n");
    }
    if (!identity.version.empty()) appendLine(out, "[VERSION]  NAV x " + identity.version + "\r\n");
    return out;
}

void StreamContext::note(std::span<const uint8_t> frame) {
    const uint8_t* data = frame.data();
    const size_t size = frame.size();
    if (frameHasTag(data, size, CVelaMEAS1B::kTag)) {
        GlonassChannelTable channels;
        CVelaMEAS1B measurement(channels);
        if (measurement.SetMessage(data, size))
            noteMeasurement(frame, int64_t(measurement.GetWeek()) * 604800000 +
                                       int64_t(measurement.GetTimeOfWeekMs()));
    } else if (frameHasTag(data, size, CVelaPVT1B::kTag) ||
               frameHasTag(data, size, CVelaPVT2B::kTag)) {
        if (position_) return;
        CVelaPVT1B pvt1;
        CVelaPVT2B pvt2;
        CVelaPVT1B& pvt = frameHasTag(data, size, CVelaPVT1B::kTag) ? pvt1 : pvt2;
        if (pvt.SetMessage(data, size) && pvt.IsPositionValid())
            position_ = Frame(data, data + size);
    } else if (frameHasTag(data, size, CVelaALM1B::kTag)) {
        GlonassChannelTable channels;
        CVelaALM1B almanac(channels);
        if (!almanac.SetMessage(data, size)) return;
        if (almanac.almanacType == 0) {
            // A new leap second count makes a conversion of the whole stream
            // fail; later periods take the almanac that brought it instead, so
            // they convert.
            const bool newCount =
                firstLeap_ > 0 && almanac.leapSeconds > 0 && almanac.leapSeconds != firstLeap_;
            if (!gpsAlmanac_ || newCount) {
                gpsAlmanac_ = Frame(data, data + size);
                firstLeap_ = almanac.leapSeconds;
                leapAlmanac_.reset();
            } else if (firstLeap_ <= 0 && almanac.leapSeconds > 0) {
                leapAlmanac_ = Frame(data, data + size);
            }
        } else if (almanac.almanacType == 3 && !glonassAlmanac_) {
            glonassAlmanac_ = Frame(data, data + size);
        }
    } else if (frameHasTag(data, size, CVelaEPHEM1B::kTag)) {
        CVelaEPHEM1B ephemeris;
        if (!ephemeris.SetMessage(data, size)) return;
        const int index = ephemerisConstellationIndex(ephemeris.ephemerisType);
        if (index < 0) return;
        const int64_t received =
            int64_t(ephemeris.GetWeek()) * 604800000 + int64_t(ephemeris.GetTimeOfWeekMs());
        std::vector<Ephemeris>& kept = ephemerides_[{index, int(ephemeris.satNumber)}];
        kept.push_back({nextOrder_++, received, Frame(data, data + size)});
        prune(kept);
    }
}

void StreamContext::keepWrittenEpochsOf(uint32_t intervalSeconds) {
    writtenIntervalMs_ = int64_t(intervalSeconds) * 1000;
}

bool StreamContext::onWrittenGrid(int64_t epochMs) const {
    if (writtenIntervalMs_ <= 0) return false;
    // As the conversion's epoch filter: within 10 ms of a multiple of the
    // interval in the week.
    constexpr int64_t kWeekMs = 604800000;
    constexpr int64_t kGridToleranceMs = 10;
    const int64_t offset = (epochMs % kWeekMs + kWeekMs) % kWeekMs % writtenIntervalMs_;
    return std::min(offset, writtenIntervalMs_ - offset) <= kGridToleranceMs;
}

void StreamContext::noteMeasurement(std::span<const uint8_t> frame, int64_t epochMs) {
    // Frames dated before the latest kept one are not the stream's last epochs.
    if (!recent_.empty() && epochMs < recent_.back().epochMs) return;
    recent_.push_back({epochMs, Frame(frame.begin(), frame.end())});
    recentBytes_ += frame.size();
    // Counts the epochs and the grid's epochs from the newest back; a frame
    // goes once it is beyond every reach, which it never comes back into.
    const int64_t newest = recent_.back().epochMs;
    std::vector<bool> keep(recent_.size());
    size_t epochs = 0;
    size_t gridEpochs = 0;
    for (size_t i = recent_.size(); i-- > 0;) {
        const int64_t at = recent_[i].epochMs;
        const bool newEpoch = i + 1 == recent_.size() || at != recent_[i + 1].epochMs;
        const bool onGrid = onWrittenGrid(at);
        if (newEpoch) ++epochs;
        if (newEpoch && onGrid) ++gridEpochs;
        keep[i] = epochs <= kRecentEpochs || newest - at <= kRecentMs ||
                  (onGrid && gridEpochs <= kRecentEpochs);
    }
    size_t from = 0;
    for (size_t i = 0; i < recent_.size(); ++i) {
        if (!keep[i]) {
            recentBytes_ -= recent_[i].frame.size();
            continue;
        }
        if (from != i) recent_[from] = std::move(recent_[i]);
        ++from;
    }
    recent_.resize(from);
    // A stream of huge or many frames per epoch must not hold the memory.
    size_t over = 0;
    while (recentBytes_ > kMostRecentBytes && over + 1 < recent_.size())
        recentBytes_ -= recent_[over++].frame.size();
    recent_.erase(recent_.begin(), recent_.begin() + std::ptrdiff_t(over));
}

void StreamContext::prune(std::vector<Ephemeris>& kept) const {
    // Of those received before the earliest start still to come, the latest
    // logged one is all a later start can take as in force; the others go.
    // One received at or after it is that period's own and stays.
    uint64_t latestBefore = UINT64_MAX;
    for (const Ephemeris& e : kept) {
        if (e.receivedMs < earliestStartMs_) latestBefore = e.order;
    }
    std::erase_if(kept, [&](const Ephemeris& e) {
        return e.receivedMs < earliestStartMs_ && e.order != latestBefore;
    });
    // A receiver that logs one satellite's ephemerides far ahead of its own
    // time must not make the context grow without bound.
    constexpr size_t kMostPerSatellite = 16;
    if (kept.size() > kMostPerSatellite) kept.erase(kept.begin(), kept.end() - kMostPerSatellite);
}

void StreamContext::forgetBefore(int64_t earliestStartMs) {
    if (earliestStartMs <= earliestStartMs_) return;
    earliestStartMs_ = earliestStartMs;
    for (auto& [key, kept] : ephemerides_) prune(kept);
}

std::vector<uint8_t> StreamContext::bytesFor(int64_t startMs,
                                             const ReceiverIdentity& identity) const {
    std::vector<uint8_t> out = identityLines(identity);
    for (const std::optional<Frame>* frame :
         {&position_, &gpsAlmanac_, &leapAlmanac_, &glonassAlmanac_}) {
        if (*frame) out.insert(out.end(), (*frame)->begin(), (*frame)->end());
    }
    std::vector<const Ephemeris*> chosen;
    for (const auto& [key, kept] : ephemerides_) {
        const Ephemeris* latestBefore = nullptr;
        for (const Ephemeris& e : kept) {
            if (e.receivedMs < startMs) {
                latestBefore = &e;
            } else {
                chosen.push_back(&e);
            }
        }
        if (latestBefore) chosen.push_back(latestBefore);
    }
    std::sort(chosen.begin(), chosen.end(),
              [](const Ephemeris* a, const Ephemeris* b) { return a->order < b->order; });
    for (const Ephemeris* e : chosen) out.insert(out.end(), e->frame.begin(), e->frame.end());
    for (const Measurement& m : recent_)
        if (m.epochMs < startMs) out.insert(out.end(), m.frame.begin(), m.frame.end());
    return out;
}

void StreamContext::forgetReceiver() {
    position_.reset();
    gpsAlmanac_.reset();
    leapAlmanac_.reset();
    glonassAlmanac_.reset();
    firstLeap_ = 0;
    ephemerides_.clear();
    recent_.clear();
    recentBytes_ = 0;
}

bool StreamContext::empty() const {
    return !position_ && !gpsAlmanac_ && !glonassAlmanac_ && ephemerides_.empty() &&
           recent_.empty();
}

}  // namespace obsforge::recorder
