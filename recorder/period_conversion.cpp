/*
 * Runs the conversion engine over one held period and gathers the result. convertPeriod builds the
 * settings from the caller's maker, opens the period's spool files as a single joined log, and
 * hands the engine that log and a FailureTexts channel. It returns the result code, the summary
 * and every text the engine showed the user. periodName gives the period's display name, which the
 * open error also uses.
 */
#include "recorder/period_conversion.h"

#include <cstdio>
#include <mutex>

#include "engine/progress_channel.h"
#include "engine/result_codes.h"
#include "receiver/gps_time.h"
#include "receiver/log_input.h"

namespace obsforge::recorder {

namespace {

// Keeps the texts a conversion shows its user, for the outcome.
class FailureTexts : public ProgressChannel {
  public:
    void send(const ProgressEvent& event) override {
        // Only label messages with text and message boxes are kept; posted events are dropped.
        if (event.message == kProgressLabelMessage && !event.text.empty()) add(event.text);
    }
    void post(const ProgressEvent&) override {}
    void messageBox(const std::string& text, MessageBoxKind) override { add(text); }

    std::vector<std::string> texts() const {
        // Both add and texts take the lock, so the copy returned never meets a half-done push.
        std::lock_guard lock(mutex_);
        return texts_;
    }

  private:
    void add(const std::string& text) {
        std::lock_guard lock(mutex_);
        texts_.push_back(text);
    }
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

}  // namespace

std::string periodName(const std::string& site, int64_t periodStart) {
    CalendarTime time;
    // periodStart counts GPS seconds: with 604800 seconds a week, a start of 1209600 + 36000 is
    // week 2, second 36000 of it, 10:00.
    const int week = int(periodStart / 604800);
    gpsToCalendar(week, double(periodStart - int64_t(week) * 604800), &time, week);
    char text[64];
    std::snprintf(text, sizeof text, " %04d-%02d-%02d %02d:%02d (spool)", time.year, time.month,
                  time.day, time.hour, time.minute);
    return (site.empty() ? std::string("stream") : site) + text;
}

ConversionOutcome convertPeriod(const PeriodInput& input, const SettingsMaker& makeSettings,
                                ConversionEngine& engine) {
    ConversionSettings settings;
    if (makeSettings) makeSettings(settings);
    ConversionOutcome outcome;
    outcome.input = periodName(settings.siteCode, input.start);
    outcome.started = true;
    std::string error;
    std::unique_ptr<LogInput> log = LogInput::openJoined(input.paths, &error);
    // An empty path list counts as missing input even when a log object came back.
    if (!log || input.paths.empty()) {
        outcome.openError = "cannot open the spool of " + outcome.input +
                            (error.empty() ? std::string() : ": " + error);
        outcome.resultCode = kResultMissingInput;
        return outcome;
    }
    FailureTexts channel;
    settings.inputFile = std::move(log);
    settings.inputFileName = outcome.input;
    settings.inputDirectory.clear();
    settings.progressWindow = &channel;
    // The context ends with the last epochs before the period: read for the
    // loss-of-lock flags of the period's first epochs, not written.
    settings.writeFromMs = input.start * 1000;
    outcome.resultCode = engine.runConversion(&settings);
    outcome.summary = engine.summary();
    outcome.failureTexts = channel.texts();
    return outcome;
}

}  // namespace obsforge::recorder
