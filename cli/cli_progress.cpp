#include "cli/cli_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "engine/conversion_engine.h"

namespace obsforge {

namespace {

constexpr int kBarCells = 30;

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ProgressDisplay::ProgressDisplay(std::FILE* stream, Mode mode, int totalFiles)
    : stream_(stream), mode_(mode), totalFiles_(totalFiles) {
    if (mode_ == Mode::Bar) {
        winsize size{};
        if (ioctl(fileno(stream_), TIOCGWINSZ, &size) == 0 && size.ws_col >= 20)
            width_ = size.ws_col;
    }
}

ProgressDisplay::Slot& ProgressDisplay::slotLocked(int slot) {
    if (size_t(slot) >= slots_.size()) slots_.resize(size_t(slot) + 1);
    return slots_[size_t(slot)];
}

void ProgressDisplay::clearLocked() {
    if (!barShown_) return;
    std::fputs("\r\033[K", stream_);
    barShown_ = false;
}

void ProgressDisplay::drawLocked() {
    if (mode_ != Mode::Bar) return;
    std::vector<const Slot*> active;
    for (const Slot& slot : slots_) {
        if (slot.active) active.push_back(&slot);
    }
    std::string line;
    if (active.size() == 1) {
        // One file: its name, stage and a bar.
        const Slot& slot = *active.front();
        const int filled = std::clamp(slot.percent, 0, 100) * kBarCells / 100;
        std::string rest = "  " + slot.stage + "  [" + std::string(size_t(filled), '#') +
                           std::string(size_t(kBarCells - filled), '-') + "] " +
                           std::to_string(slot.percent) + "%";
        if (totalFiles_ > 1) {
            rest += "  (" + std::to_string(finishedFiles_ + 1) + " of " +
                    std::to_string(totalFiles_) + ")";
        }
        // Shorten the name, not the bar.
        std::string name = baseName(slot.name);
        const size_t room = width_ - 1 > rest.size() + 4 ? width_ - 1 - rest.size() : 4;
        if (name.size() > room) name = "..." + name.substr(name.size() - (room - 3));
        line = name + rest;
    } else if (!active.empty()) {
        // Several files at once: one combined line, so nothing interleaves.
        line = "[" + std::to_string(finishedFiles_) + "/" + std::to_string(totalFiles_) + " done]";
        for (const Slot* slot : active) {
            line += " | " + baseName(slot->name) + " " + slot->stage + " " +
                    std::to_string(slot->percent) + "%";
        }
    }
    if (line.size() >= width_) line.resize(width_ - 1);
    std::fputs("\r", stream_);
    std::fputs(line.c_str(), stream_);
    std::fputs("\033[K", stream_);
    std::fflush(stream_);
    barShown_ = !line.empty();
}

void ProgressDisplay::fileStarted(int slot, const std::string& name) {
    std::lock_guard lock(mutex_);
    Slot& entry = slotLocked(slot);
    entry = Slot{true, name, "starting", 0};
    drawLocked();
}

void ProgressDisplay::stageStarted(int slot, const std::string& stage) {
    std::lock_guard lock(mutex_);
    Slot& entry = slotLocked(slot);
    entry.stage = stage;
    entry.percent = 0;
    if (mode_ == Mode::Lines) {
        std::fprintf(stream_, "%s: %s\n", entry.name.c_str(), stage.c_str());
        std::fflush(stream_);
    }
    drawLocked();
}

void ProgressDisplay::percent(int slot, int value) {
    std::lock_guard lock(mutex_);
    Slot& entry = slotLocked(slot);
    if (entry.percent == value) return;
    entry.percent = value;
    // A reset to 0 (a file ending, a stage about to start) is not drawn: the
    // bar never drops back before it clears or the next stage shows.
    if (value == 0) return;
    // Percents come from every running file; a terminal needs no more than ten frames a second.
    const auto now = std::chrono::steady_clock::now();
    if (value != 0 && value != 100 && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    drawLocked();
}

void ProgressDisplay::failureText(const std::string& name, const std::string& text) {
    std::lock_guard lock(mutex_);
    clearLocked();
    std::fprintf(stream_, "obsforge-cli: %s: %s\n", name.c_str(), singleLine(text).c_str());
    std::fflush(stream_);
    drawLocked();
}

void ProgressDisplay::fileFinished(int slot) {
    std::lock_guard lock(mutex_);
    slotLocked(slot).active = false;
    ++finishedFiles_;
    // Whether it converted is said once, by the summary (and the failure text).
    clearLocked();
    drawLocked();
}

void ProgressDisplay::close() {
    std::lock_guard lock(mutex_);
    clearLocked();
    std::fflush(stream_);
}

void CliProgressChannel::send(const ProgressEvent& event) {
    switch (event.message) {
        case kProgressMessage:
            display_.percent(slot_, event.value);
            break;
        case kProgressTypeMessage:
            display_.stageStarted(slot_, event.text);
            break;
        case kProgressLabelMessage:
            failureTexts_.push_back(event.text);
            display_.failureText(name_, event.text);
            break;
        default:
            // Leap seconds and the RINEX 3 file name reach the summary instead.
            break;
    }
}

void CliProgressChannel::messageBox(const std::string& text, MessageBoxKind) {
    std::string shown = singleLine(text);
    // The dialog's hint names its edit field; point to the option instead.
    if (shown.rfind("No Leap Second Found", 0) == 0) shown += " (use --leap-seconds N)";
    failureTexts_.push_back(shown);
    display_.failureText(name_, shown);
}

void CliProgressChannel::pausePoint() {
    if (interrupted_.load()) engine_.requestCancel();
}

}  // namespace obsforge
