/*
 * Turns a finished conversion into the recorder's next step and chooses which held period to
 * convert next. afterConversion maps the outcome to releasing the spool, stopping, retrying later
 * or keeping the period aside. nextToConvert skips the set-aside periods, and keptPeriodAdvice
 * gives the operator the remedy for a kept period.
 */
#include "engine/result_codes.h"
#include "recorder/recorder.h"

namespace obsforge::recorder {

AfterConversion afterConversion(const ConversionOutcome& outcome) {
    if (outcome.converted()) return AfterConversion::Release;
    switch (outcome.resultCode) {
        case kResultCancelled:
            return AfterConversion::Stopped;
        // The output could not be opened or written: a full disk or a folder
        // that is not writable for now; the period's bytes wait in the spool.
        case kResultOutputWriteFailed:
        case kResultRinex2ObsOpenFailed:
        case kResultRinex3ObsOpenFailed:
        case kResultRinex3NavOpenFailed:
        case kResultGpsNavOpenFailed:
        case kResultGlonassNavOpenFailed:
        case kResultGalileoNavOpenFailed:
            return AfterConversion::RetryLater;
        // Every other failure, including codes not listed, is final for this run: the caller sets
        // the period aside rather than retrying it.
        default:
            return AfterConversion::Keep;
    }
}

std::optional<HeldPeriod> nextToConvert(const std::vector<HeldPeriod>& held,
                                        const std::set<int64_t>& setAside) {
    std::optional<HeldPeriod> oldest;
    for (const HeldPeriod& period : held) {
        if (setAside.count(period.start)) continue;
        // The strict comparison keeps the first of equal starts. An empty list, or one wholly set
        // aside, gives no period.
        if (!oldest || period.start < oldest->start) oldest = period;
    }
    return oldest;
}

std::string keptPeriodAdvice(int resultCode) {
    switch (resultCode) {
        case kResultOutputExists:
        case kResultNameTaken:
        case kResultSessionsExhausted:
            return "move the files of that name away (or restart with --overwrite), then run "
                   "'obsforge-cli record -o DIR --finish' or restart the recorder";
        case kResultNoUniqueLeapSecond:
        case kResultLeapSecondMissing:
            return "the stream gives no unique leap-second count: give it with --leap-seconds N "
                   "(GPS minus UTC, 18 since 2017), restarting the recorder or running "
                   "'obsforge-cli record -o DIR --finish --leap-seconds N'";
        case kResultSiteLogUnusable:
        case kResultSiteLogMismatch:
            return "mend the site log (or the --sitelog given), then restart the recorder or run "
                   "'obsforge-cli record -o DIR --finish'";
        // Codes without a specific remedy get the plain advice that a later run tries again.
        default:
            return "the next start of the recorder (or 'obsforge-cli record -o DIR --finish') "
                   "tries it again; its bytes stay in the spool";
    }
}

}  // namespace obsforge::recorder
