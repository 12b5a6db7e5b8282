#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/conversion_engine.h"

namespace obsforge {

// What became of one log: whether its conversion started, why it could not be
// read, its result code and summary, and the failure texts it showed.
struct ConversionOutcome {
    std::string input;      // the log's path as given
    bool started = false;   // false: the run was interrupted before this log
    std::string openError;  // the log could not be opened or is no log file
    int resultCode = 0;     // kResultMissingInput with openError
    ConversionSummary summary;
    std::vector<std::string> failureTexts;  // labels and message boxes, in order

    bool converted() const {
        return started && openError.empty() && resultCode == kResultConverted;
    }
};

// One line of a text that may hold line ends ("a\r\nb\n" -> "a b").
std::string singleLine(const std::string& text);
// A short description of a result code.
std::string resultCodeText(int code);
// The reason a log was not converted, in one line.
std::string failureReason(const ConversionOutcome& outcome);
// "2022-03-10 00:00:00.000" of a GPS time, empty when there is none.
std::string calendarText(int week, double tow, int referenceWeek);
// The summary of one log as the command line's --json prints it; keys keep
// their order so the output reads as the text summary does.
nlohmann::ordered_json conversionSummaryJson(const ConversionOutcome& outcome, int referenceWeek);

}  // namespace obsforge
