/*
 * Parses and checks the arguments of the record command. The recording's own options are handed to
 * walkOptions as extra value and flag handlers, next to the convert options it already knows.
 * Convert options that mean nothing for a stream are refused, each with a reason. After the walk,
 * parseRecordOptions checks the combination in a fixed order: output directory, then source or
 * --finish, then source options that do not fit, then RINEX versions, then site-log and quality
 * flags, and last the site code. It returns the first error as one line; --help and --version skip
 * every check.
 */
#include "cli/record_options.h"

#include <charconv>
#include <cstdio>
#include <filesystem>

#include "sitelog/site_log.h"

namespace obsforge {

namespace {

// Upper bound for --latency, one day in seconds.
constexpr uint32_t kLatencyMaxSeconds = 86400;

std::string singleQuoted(const std::string& text) {
    return "'" + text + "'";
}

bool namesSource(const std::string& text) {
    for (const char* scheme : {"tcp://", "tcp-listen://", "serial:", "file:"}) {
        if (text.rfind(scheme, 0) == 0 && text.size() > std::string(scheme).size()) return true;
    }
    return text == "-";
}

std::string parseLatency(const std::string& text, uint32_t* seconds) {
    uint32_t value = 0;
    // from_chars into an unsigned value takes digits only. A sign, a fraction or trailing text
    // either sets an error or leaves stop short of the end, and both are refused, as is empty
    // text.
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || stop != text.data() + text.size() ||
        value > kLatencyMaxSeconds) {
        return "expects whole seconds from 0 to 86400, not " + singleQuoted(text);
    }
    *seconds = value;
    return {};
}

// Seconds as a decimal number within [low, high], or a message.
std::string parseSeconds(const std::string& text, double low, double high, double* seconds) {
    double value = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The negated range test also refuses a parsed "nan", which fails every comparison, and "inf",
    // which lies above high.
    if (text.empty() || error != std::errc{} || stop != text.data() + text.size() ||
        !(value >= low && value <= high)) {
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", low, high);
        return "expects seconds from " + std::string(range) + ", not " + singleQuoted(text);
    }
    *seconds = value;
    return {};
}

// --reconnect-delay FIRST[,LAST]: one number keeps the delay constant.
std::string parseReconnectDelay(const std::string& text, stream::SourceOptions& source) {
    const size_t comma = text.find(',');
    double first = 0, last = 0;
    // FIRST is the text up to the comma, or the whole text when there is no comma.
    std::string error = parseSeconds(text.substr(0, comma), 0.1, 86400, &first);
    // Without a comma, LAST is parsed from the same text, so "5" gives 5 and 5 and the delay stays
    // constant. "2,30" gives 2 and then 30.
    if (error.empty())
        error = parseSeconds(
            comma == std::string::npos ? text.substr(0, comma) : text.substr(comma + 1), 0.1, 86400,
            &last);
    if (!error.empty()) return error + " (FIRST[,LAST])";
    // Equal values pass; "30,2" is refused.
    if (last < first)
        return "expects FIRST,LAST with FIRST no longer than LAST, not " + singleQuoted(text);
    source.firstRetrySeconds = first;
    source.lastRetrySeconds = last;
    return {};
}

// A source option given for a source (or --finish) it means nothing to.
std::string sourceOptionMisfit(const RecordOptions& options) {
    const std::string& source = options.source;
    // There is one entry for each use of an option, so repeats appear more than once. Only the
    // first misfit is reported.
    for (const std::string& given : options.sourceOptionsGiven) {
        const bool fits =
            !options.finish && (given == "--allow"             ? source.starts_with("tcp-listen://")
                                : given == "--silence-timeout" ? source.starts_with("tcp")
                                                               : source != "-");
        if (!fits) {
            // The message names the option, then the source or --finish, then what the option is
            // for.
            return given + " means nothing for " +
                   (options.finish ? std::string("--finish, which reads no source")
                                   : singleQuoted(source)) +
                   (given == "--allow"             ? ": it names who may connect to tcp-listen://"
                    : given == "--silence-timeout" ? ": it applies to tcp:// and tcp-listen://"
                                                   : ": standard input is never reopened");
        }
    }
    return {};
}

// The site code a --sitelog FILE gives when --site does not.
std::string siteFromSiteLog(RecordOptions& options) {
    ConversionSettings& settings = options.convert.settings;
    // A code is sought only while the site is still "XXXX", the value an empty site gives, so a
    // given --site always wins over the site log.
    if (settings.siteCode != "XXXX") return {};
    const std::string& path = settings.siteLogPath;
    std::error_code code;
    // A directory cannot supply the code, because picking its file needs the code. A path whose
    // check fails counts as no directory, and readSiteLog then reports it.
    if (path.empty() || std::filesystem::is_directory(path, code)) {
        return "record needs the station's site code: --site CODE (a stream has no file name "
               "to take it from), or --sitelog FILE of the station";
    }
    const SiteLogRead read = readSiteLog(path);
    if (!read.log) return "--sitelog: " + read.error.text();
    // Only a four-character ID becomes the site code; an ID of any other length asks for --site.
    if (read.log->fourCharacterId.value.size() != 4) {
        return "--sitelog " + singleQuoted(path) +
               " names no four-character site ID; add --site CODE";
    }
    settings.siteCode = read.log->fourCharacterId.value;
    return {};
}

}  // namespace

RecordParse parseRecordOptions(const std::vector<std::string>& args) {
    RecordParse result;
    RecordOptions options;
    ExtraOptions extra;
    // The handlers capture options by reference. walkOptions calls them while parsing, which is
    // before options is moved into the result.
    extra.values["--latency"] = [&options](const std::string& v) {
        return parseLatency(v, &options.latencySeconds);
    };
    extra.values["--status"] = [&options](const std::string& v) -> std::string {
        if (v.empty()) return "expects a file";
        options.statusPath = v;
        return {};
    };
    extra.values["--silence-timeout"] = [&options](const std::string& v) {
        // Each source option is noted as given before its value is checked, so sourceOptionMisfit
        // can judge it after the walk.
        options.sourceOptionsGiven.push_back("--silence-timeout");
        return parseSeconds(v, 1, 86400, &options.sourceOptions.idleSeconds);
    };
    extra.values["--reconnect-delay"] = [&options](const std::string& v) {
        options.sourceOptionsGiven.push_back("--reconnect-delay");
        return parseReconnectDelay(v, options.sourceOptions);
    };
    extra.values["--allow"] = [&options](const std::string& v) {
        options.sourceOptionsGiven.push_back("--allow");
        std::string error;
        // A range that cannot be parsed leaves the list unchanged and returns the parser's error
        // text.
        const std::optional<stream::AddressRange> range = stream::parseAddressRange(v, error);
        if (range) options.sourceOptions.allowedPeers.push_back(*range);
        return error;
    };
    extra.flags["--once"] = [&options] { options.once = true; };
    extra.flags["--finish"] = [&options] { options.finish = true; };
    // Every refused option shares this prefix, followed by why it has no meaning for a stream.
    const std::string alone = "means nothing for a stream: ";
    extra.refused["--join"] = alone + "a recording is one stream already";
    extra.refused["--jobs"] =
        alone + "periods are converted one after the other, beside the reading";
    extra.refused["--start"] = alone + "record every period, then convert its files with --start";
    extra.refused["--end"] = alone + "record every period, then convert its files with --end";
    extra.refused["--quiet"] =
        alone + "the recorder prints no progress; its lines are the operator's log";

    // walkOptions fills options.convert and calls the extra handlers; its first error ends the
    // parse with no options.
    if (std::string error = walkOptions(args, options.convert, extra); !error.empty()) {
        result.error = std::move(error);
        return result;
    }
    ConvertOptions& convert = options.convert;
    // Help and version need nothing else, so they return before any check.
    if (convert.help || convert.version) {
        result.options = std::move(options);
        return result;
    }
    if (convert.outputDirectory.empty()) {
        result.error = "record needs the output directory: -o DIR";
        return result;
    }
    // --finish reads only the spool, so it rules out --once and any source argument.
    if (options.finish) {
        if (options.once) {
            result.error = "--once and --finish exclude each other: --finish reads no source";
            return result;
        }
        if (!convert.inputs.empty()) {
            result.error = "--finish converts what DIR's spool holds and takes no source, not " +
                           singleQuoted(convert.inputs.front());
            return result;
        }
    } else {
        if (convert.inputs.empty()) {
            result.error =
                "record needs a source (tcp://HOST:PORT, tcp-listen://[ADDRESS]:PORT, "
                "serial:DEVICE[:BAUD], file:PATH or -), or --finish";
            return result;
        }
        // Only the first two inputs are named in the message.
        if (convert.inputs.size() > 1) {
            result.error = "record reads one source, not " + singleQuoted(convert.inputs[0]) +
                           " and " + singleQuoted(convert.inputs[1]);
            return result;
        }
        if (!namesSource(convert.inputs.front())) {
            result.error = singleQuoted(convert.inputs.front()) +
                           " names no source: use tcp://HOST:PORT, tcp-listen://[ADDRESS]:PORT, "
                           "serial:DEVICE[:BAUD], file:PATH or -";
            return result;
        }
        // The source text is kept exactly as given; namesSource has already checked its scheme.
        options.source = convert.inputs.front();
    }
    // This runs once the source is settled, because fit depends on it; with --finish the source
    // stays empty.
    if (std::string error = sourceOptionMisfit(options); !error.empty()) {
        result.error = std::move(error);
        return result;
    }
    if (!convert.settings.writeRinex2 && !convert.settings.writeRinex3) {
        result.error =
            "--no-rinex2 and --no-rinex3 leave nothing to write; choose at least one version";
        return result;
    }
    if (convert.settings.siteLogStrict && convert.settings.siteLogPath.empty()) {
        result.error = "--sitelog-strict checks against a site log; add --sitelog FILE|DIR";
        return result;
    }
    if (convert.qualityOptionGiven && !convert.qualityCheck) {
        result.error = "--mask and --no-figure belong to the quality check; add --qc";
        return result;
    }
    // This check comes last because it may read the site log and set the site code, while the
    // earlier checks touch no file.
    if (std::string error = siteFromSiteLog(options); !error.empty()) {
        result.error = std::move(error);
        return result;
    }
    // A period of 0 becomes kPeriodHour, the 1h default of the help text.
    if (convert.settings.periodSeconds == 0) convert.settings.periodSeconds = kPeriodHour;
    result.options = std::move(options);
    return result;
}

const char* recordHelpText() {
    return R"(Usage: obsforge-cli record SOURCE -o DIR --site CODE [OPTIONS]
       obsforge-cli record -o DIR --finish [OPTIONS]

Records a receiver's live stream into DIR: the bytes go into a spool in
DIR/.obsforge-spool as they arrive (on disk at least once a second), and
each period's files are written once the period is over, by the same
conversion as 'convert --period', into the same bytes. Runs until SIGINT or
SIGTERM (standard input: until its end); the next start on DIR resumes the
spool, the unfinished period included.

Sources
  tcp://HOST:PORT         connect to the receiver (or a stream server)
  tcp-listen://[ADDRESS]:PORT
                          wait for the receiver to connect (loopback when
                          no address is given); a new connection of the
                          receiver replaces the old one once it is read
  serial:DEVICE[:BAUD]    a serial line, raw 8N1
  file:PATH               follow a file another program appends to, across
                          rotation and truncation; resumes where it stopped
  -                       standard input
      --silence-timeout S
                          a TCP connection that delivers nothing for S
                          seconds, or for four of the stream's epoch
                          intervals if that is longer, counts as failed
                          (default: 30)
      --reconnect-delay FIRST[,LAST]
                          seconds before reconnecting or reopening, doubled
                          after every failure up to LAST (default: 1,60)
      --allow ADDRESS[/PREFIX]
                          tcp-listen: only peers in this IPv4 or IPv6
                          network may connect, others are refused and
                          reported (repeatable; default: any peer, and
                          while one is connected, only its own address)

Recording
  -o, --output-dir DIR    the archive directory: period files and the spool
                          (made when missing)
      --site CODE         four letters or digits: the site of the file names
                          (required, unless --sitelog FILE gives the station)
      --period P          files per 15m, 1h or 1d (default: 1h)
      --latency S         a period is converted once an epoch S seconds past
                          its end arrived, or, while the stream is silent, once
                          that time passed on the wall clock (default: 60)
      --once              end when the source ends (its end of file, the peer
                          closing), converting every period, the last included;
                          exit 1 when the source delivered no measurement
      --finish            read no source: convert every period DIR's spool
                          still holds, the unfinished one included, and end
      --status FILE       rewrite FILE (JSON) every 2 s: source, connection,
                          bytes, frames, last epoch, periods, late frames,
                          reconnects, last error, spool bytes
      --json              the operator lines as JSON objects, one per line

Conversion and archive options: as convert takes them, for every period
('obsforge-cli convert --help' explains them)
      --rinex2, --no-rinex2, --rinex3, --no-rinex3, --crx, --gzip
      --doppler, --no-doppler, --snr, --no-snr, --no-l2c, --galileo-e1b
      --ephemeris-only, --fortran-d, --overwrite, --stream, --no-leap-search
      --sitelog-strict, --qc, --no-figure
      --interval S
      --leap-seconds N
      --reference-week W
      --sitelog FILE|DIR
      --marker-name NAME
      --marker-position LAT,LON,HEIGHT
      --antenna TYPE
      --antenna-height M
      --monument N
      --receiver N
      --country CCC
      --mask DEG
--join, --jobs, --start, --end and --quiet are refused.

Operator lines go to standard error, one per event, time-stamped (UTC):
started, resumed, resume-failed, locked, spool-unusable, source-unusable,
connected, disconnected, connection-failed, connection-refused, rotated,
committed (a period's files), conversion-failed, conversion-stopped,
quality-failed, late-frames, misdated-frames, spool-failed, spool-resumed,
bytes-lost, status-failed, source-ended, finished, stopped.

Exit status: 0 stopped by SIGINT/SIGTERM (or the end of standard input)
after the spool was flushed, or, with --once and --finish, every period
converted; 1 DIR or its spool cannot be used (not writable, periods of
another length not yet committed), with --once/--finish a period was not
converted (its spool is kept), or --once recorded nothing; 2 a bad option or
value; 3 another recorder holds DIR.
)";
}

}  // namespace obsforge
