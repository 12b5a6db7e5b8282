#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "cli/convert_command.h"
#include "rinex/header_edit.h"

namespace obsforge {

// What `obsforge-cli edit-header` was asked to do.
struct EditHeaderOptions {
    std::vector<std::string> files;
    std::string siteLog;    // --sitelog FILE|DIR; empty: none
    StationValues station;  // the header options given
    NamePartsWanted name;   // long-name parts from --monument, --receiver, --country
    std::vector<std::string> optionsGiven;  // header options in the order given, for notes
    bool check = false;
    bool rename = false;
    bool keepOriginal = false;
    bool json = false;
    bool help = false;
};

struct EditHeaderParse {
    std::optional<EditHeaderOptions> options;
    std::string error;
};
// Reads the arguments after "edit-header". The header options are checked by convert's
// own parser, so they take the same values with the same messages.
EditHeaderParse parseEditHeaderOptions(const std::vector<std::string>& args);

// What became of one file.
struct EditHeaderOutcome {
    enum class Result { kRewritten, kUnchanged, kRenamed, kAgrees, kDisagrees, kFailed };
    std::string path;
    Result result = Result::kFailed;
    std::string siteLog;                             // the site log used
    std::vector<std::string> changedLabels;          // records rewritten
    std::string renamedTo;                           // the new path, when renamed
    std::vector<std::string> navigationRenamed;      // the set's navigation files, new paths
    std::vector<std::string> navigationRenamedFrom;  // and their paths before
    std::string nameWanted;  // the name its new header calls for, when it was not renamed
    std::vector<FieldDisagreement> disagreements;  // --check
    std::vector<std::string> notes;
    std::string error;
    // Whether the outcome makes the exit status 1.
    bool unsound() const;
};

// The files the arguments name: files as given, directories as the RINEX observation
// files and then navigation files in them (by name, hidden files aside).
std::vector<std::string> editHeaderFiles(const std::vector<std::string>& arguments);

// Edits or checks one file. `interrupted` set while it is written abandons the file.
EditHeaderOutcome editHeaderOfFile(const std::string& path, const EditHeaderOptions& options,
                                   const std::atomic<bool>& interrupted);

std::string formatEditHeaderOutcome(const EditHeaderOutcome& outcome);
std::string editHeaderOutcomesJson(const std::vector<EditHeaderOutcome>& outcomes);

// The whole command: exit 0 when every file was edited (or already right, or agrees
// under --check), 1 when any failed, kept a name its header no longer matches, or
// disagrees with the site log under --check, 2 for a bad option, 128 + the signal when
// interrupted.
int runEditHeaderCommand(const std::vector<std::string>& args, const ConsoleStreams& streams,
                         std::atomic<bool>& interrupted,
                         const std::atomic<int>* interruptSignal = nullptr);
const char* editHeaderHelpText();

}  // namespace obsforge
