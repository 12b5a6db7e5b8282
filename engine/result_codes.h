#pragma once

namespace obsforge {

// Result codes of one file's conversion, carried by the job result message.
enum ResultCode : int {
    kResultJobComplete = 1,      // the dialog's own: no file left in its list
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
};

// True for the codes that end one file of a list (the next file follows).
inline bool endsOneFile(int code) { return code >= 3 && code <= 27; }

}  // namespace obsforge
