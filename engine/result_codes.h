#pragma once

namespace obsforge {

// Result codes of one file's conversion, carried by the job result message.
enum ResultCode : int {
    kResultJobComplete = 1,  // the dialog's own: no file left in its list
    kResultCancelled = 2,
    kResultConverted = 3,
    kResultNoObservations = 8,
    kResultRinex2ObsOpenFailed = 14,
    kResultNoRinex3Constellation = 15,
    kResultGpsNavOpenFailed = 16,
    kResultGlonassNavOpenFailed = 17,
    kResultNoUniqueLeapSecond = 18,
    kResultLeapSecondMissing = 19,
    kResultObsPathUnparsable = 20,
    kResultGpsNavPathUnparsable = 21,
    kResultGalileoNavOpenFailed = 22,
    kResultGalileoNavPathUnparsable = 23,
    kResultGlonassNavPathUnparsable = 26,
    kResultMissingInput = 27,
    // Codes of our own from the range the dialog treats as the end of one file.
    kResultRinex3ObsOpenFailed = 10,
    kResultRinex3NavOpenFailed = 11,
    kResultOutputWriteFailed = 12,
    kResultInternalError = 25,
    kResultNameTaken = 5,          // a file name already written by an earlier log of the run
    kResultSessionsExhausted = 6,  // every session character of a short name is taken
    kResultOutputExists = 7,       // an output file exists and replacing was not asked for
    kResultNoEpochWritten = 9,     // every epoch of the log was left out
    kResultWindowOutsideLog = 13,  // the time window asked for holds no epoch of the log
    kResultNoSiteCode = 24,        // the log name yields no site code and none was given
    // Station metadata (--sitelog): above the range the dialog's list knew.
    kResultSiteLogUnusable = 28,  // no site log, or one that cannot be read or used in a header
    kResultSiteLogMismatch = 29,  // strict: another receiver than the site log's, or none in force
};

// True for the codes that end one file of a list (the next file follows).
inline bool endsOneFile(int code) {
    return (code >= 3 && code <= 27) || code == kResultSiteLogUnusable ||
           code == kResultSiteLogMismatch;
}

}  // namespace obsforge
