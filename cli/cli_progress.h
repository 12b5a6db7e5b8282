#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "engine/conversion_summary.h"
#include "engine/progress_channel.h"

namespace obsforge {

class ConversionEngine;

// What the command line shows of running conversions on standard error: a
// one-line bar on a terminal (one combined line when several files run at
// once), plain lines otherwise, no progress at all when quiet. Failure texts
// are printed in every mode. Shared by all worker threads.
class ProgressDisplay {
  public:
    enum class Mode { Bar, Lines, Quiet };

    ProgressDisplay(std::FILE* stream, Mode mode, int totalFiles);

    void fileStarted(int slot, const std::string& name);
    void stageStarted(int slot, const std::string& stage);
    void percent(int slot, int value);
    // Prints "obsforge-cli: NAME: TEXT" (a text of several lines on one line).
    void failureText(const std::string& name, const std::string& text);
    void fileFinished(int slot);
    // Removes the bar before the summaries are printed.
    void close();

  private:
    struct Slot {
        bool active = false;
        std::string name;
        std::string stage;
        int percent = 0;
    };
    void drawLocked();
    void clearLocked();
    Slot& slotLocked(int slot);

    std::mutex mutex_;
    std::FILE* stream_;
    Mode mode_;
    int totalFiles_;
    int finishedFiles_ = 0;
    bool barShown_ = false;
    size_t width_ = 80;
    std::chrono::steady_clock::time_point lastDraw_{};
    std::vector<Slot> slots_;
};

// The progress channel of one conversion on the command line. Message boxes
// never wait for an answer: their text is printed and the conversion goes on.
// At every cancel poll it checks the interrupt flag (Ctrl-C) and passes it on
// to its engine.
class CliProgressChannel : public ProgressChannel {
  public:
    CliProgressChannel(ProgressDisplay& display, int slot, std::string name,
                       ConversionEngine& engine, const std::atomic<bool>& interrupted)
        : display_(display),
          slot_(slot),
          name_(std::move(name)),
          engine_(engine),
          interrupted_(interrupted) {}

    void send(const ProgressEvent& event) override;
    void post(const ProgressEvent&) override {}
    void messageBox(const std::string& text, MessageBoxKind kind) override;
    void pausePoint() override;

    // The labels and box texts of this conversion, in order.
    const std::vector<std::string>& failureTexts() const { return failureTexts_; }

  private:
    ProgressDisplay& display_;
    int slot_;
    std::string name_;
    ConversionEngine& engine_;
    const std::atomic<bool>& interrupted_;
    std::vector<std::string> failureTexts_;
};

}  // namespace obsforge
