// The operator's lines, the status file, and what becomes of a period after
// its conversion.
#include "recorder/recorder_status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/conversion_summary.h"
#include "engine/result_codes.h"
#include "recorder/recorder.h"

namespace obsforge::recorder {
namespace {

// utcText takes Unix seconds, while gpsText takes milliseconds counted from the GPS epoch that
// gpsText(0) prints. In the second call, week 2300 times 604800 s plus 345600 s, then times 1000
// plus 500 ms, lands exactly on midnight once the half second is dropped.
TEST(RecorderStatus, TimesInUtcAndGps) {
    EXPECT_EQ(utcText(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(utcText(1'700'000'000), "2023-11-14T22:13:20Z");
    EXPECT_EQ(gpsText(0), "1980-01-06 00:00:00 GPS");
    // Week 2300, 345600.5 s: a Thursday; the fraction is cut, not rounded.
    EXPECT_EQ(gpsText((2300LL * 604800 + 345600) * 1000 + 500), "2024-02-08 00:00:00 GPS");
}

TEST(RecorderStatus, EventLinesPlainAndJson) {
    // The field values are strings, but the JSON line inserts them as they stand: "120" parses as
    // the number 120, and the bracketed text parses as an array whose escaped quotes survive.
    const OperatorEvent event{"committed",
                              "period 2024-02-08 00:00:00 GPS: 120 epochs",
                              {{"epochs", "120"}, {"files", "[\"a \\\"b\\\".rnx\"]"}}};
    // The plain form is the UTC time, then "record:", the event name and the message; the fields
    // do not appear in it.
    EXPECT_EQ(eventLine(event, 1'700'000'000, false),
              "2023-11-14T22:13:20Z record: committed period 2024-02-08 00:00:00 GPS: 120 "
              "epochs\n");
    const std::string json = eventLine(event, 1'700'000'000, true);
    ASSERT_EQ(json.back(), '\n');
    // The only newline is the final one, so a reader can split the log by lines and parse each
    // line alone.
    EXPECT_EQ(json.find('\n'), json.size() - 1) << "one object per line";
    const nlohmann::json parsed = nlohmann::json::parse(json);
    EXPECT_EQ(parsed["time"], "2023-11-14T22:13:20Z");
    EXPECT_EQ(parsed["event"], "committed");
    EXPECT_EQ(parsed["epochs"], 120);
    EXPECT_EQ(parsed["files"][0], "a \"b\".rnx");
    // Control characters and quotes from a peer's error text stay inside the string.
    EXPECT_EQ(nlohmann::json::parse(jsonString("x\"\\\n\x01y")).get<std::string>(), "x\"\\\n\x01y");
}

TEST(RecorderStatus, StatusFileIsJsonWithEveryFieldAndReplacedWhole) {
    RecorderStatus status;
    status.source = "tcp://127.0.0.1:5000";
    status.directory = "/srv/archive";
    status.connected = true;
    status.connectionChanged = 1'700'000'000;
    status.bytesReceived = 123456;
    status.framesReceived = 789;
    status.lastEpochMilliseconds = (2300LL * 604800 + 345600) * 1000;
    status.periodsCommitted = 5;
    status.periodsHeld = 1;
    status.lateFrames = 2;
    status.reconnects = 3;
    status.lastError = "connection refused";
    status.lastErrorTime = 1'699'999'990;
    status.spoolBytesHeld = 4096;
    status.startedAt = 1'699'990'000;
    // "updated" comes from the time passed to statusJson, not from the status: 1'700'000'005 is
    // five seconds after connectionChanged, so it reads 22:13:25Z while "since" reads 22:13:20Z.
    const nlohmann::json parsed = nlohmann::json::parse(statusJson(status, 1'700'000'005));
    EXPECT_EQ(parsed["source"], "tcp://127.0.0.1:5000");
    EXPECT_EQ(parsed["connected"], true);
    EXPECT_EQ(parsed["since"], "2023-11-14T22:13:20Z");
    EXPECT_EQ(parsed["bytesReceived"], 123456);
    EXPECT_EQ(parsed["framesReceived"], 789);
    EXPECT_EQ(parsed["lastEpoch"], "2024-02-08 00:00:00 GPS");
    EXPECT_EQ(parsed["periodsCommitted"], 5);
    EXPECT_EQ(parsed["lateFrames"], 2);
    EXPECT_EQ(parsed["reconnects"], 3);
    EXPECT_EQ(parsed["lastError"], "connection refused");
    EXPECT_EQ(parsed["spoolBytesHeld"], 4096);
    EXPECT_EQ(parsed["updated"], "2023-11-14T22:13:25Z");
    // Nothing yet: nulls, not made-up values.
    const nlohmann::json empty = nlohmann::json::parse(statusJson(RecorderStatus{}, 0));
    EXPECT_TRUE(empty["lastEpoch"].is_null());
    EXPECT_TRUE(empty["lastError"].is_null());
    EXPECT_TRUE(empty["since"].is_null());

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("obsforge-status-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "status.json").string();
    std::string error;
    ASSERT_TRUE(writeFileAtomically(path, "old\n", error)) << error;
    // The second write must replace an existing file, not only create one.
    ASSERT_TRUE(writeFileAtomically(path, "new\n", error)) << error;
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    EXPECT_EQ(text.str(), "new\n");
    // Exactly one entry means only status.json remains in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary left beside it";
    // A missing parent directory makes the write fail, and the error text names the path.
    EXPECT_FALSE(writeFileAtomically((dir / "missing" / "status.json").string(), "x", error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    std::filesystem::remove_all(dir);
}

// Each result code maps to one fate: write failures are retried, cancellation stops, and other
// failures keep the period held.
TEST(ConversionPolicy, WhatBecomesOfAPeriod) {
    struct Case {
        int code;
        AfterConversion after;
    };
    const Case cases[] = {
        {kResultConverted, AfterConversion::Release},
        {kResultCancelled, AfterConversion::Stopped},
        {kResultOutputWriteFailed, AfterConversion::RetryLater},  // the disk full
        {kResultRinex3ObsOpenFailed, AfterConversion::RetryLater},
        {kResultGpsNavOpenFailed, AfterConversion::RetryLater},
        {kResultOutputExists, AfterConversion::Keep},  // a retry would fail the same way
        {kResultNameTaken, AfterConversion::Keep},
        {kResultNoObservations, AfterConversion::Keep},
        {kResultSiteLogMismatch, AfterConversion::Keep},
    };
    for (const Case& c : cases) {
        // Every case is marked as started, so only the result code varies.
        ConversionOutcome outcome;
        outcome.started = true;
        outcome.resultCode = c.code;
        EXPECT_EQ(afterConversion(outcome), c.after) << c.code;
    }
    // An open error decides the outcome even when the code says converted, so the period is kept.
    ConversionOutcome unreadable;
    unreadable.started = true;
    unreadable.resultCode = kResultConverted;
    unreadable.openError = "cannot open";
    EXPECT_EQ(afterConversion(unreadable), AfterConversion::Keep);
    // The advice for a kept period whose output already exists points the operator to --overwrite.
    EXPECT_NE(keptPeriodAdvice(kResultOutputExists).find("--overwrite"), std::string::npos);
}

TEST(ConversionPolicy, OldestPeriodNotSetAsideComesNext) {
    // The list is out of order and its latest period is marked open. The calls show that the
    // smallest start not set aside is chosen, and that the open flag does not exclude it.
    const std::vector<HeldPeriod> held = {{7200, true, 10}, {0, false, 10}, {3600, false, 10}};
    EXPECT_EQ(nextToConvert(held, {})->start, 0);
    EXPECT_EQ(nextToConvert(held, {0})->start, 3600);
    EXPECT_EQ(nextToConvert(held, {0, 3600})->start, 7200);
    // An empty result comes back both when every start is set aside and when nothing is held.
    EXPECT_FALSE(nextToConvert(held, {0, 3600, 7200}));
    EXPECT_FALSE(nextToConvert({}, {}));
}

}  // namespace
}  // namespace obsforge::recorder
