// The command-line interfaces as a user meets them first: interrupting a
// quality check, a fresh output directory, the help and JSON of every command,
// and the antenna height as the header field keeps it.
#include "tests/e2e/fault_table.h"

namespace obsforge {
namespace {

// Each log's report pair in `directory`: which of LOG.qc.json / LOG.qc.png exist.
std::map<std::string, std::set<std::string>> qualityPairs(const std::string& directory) {
    std::map<std::string, std::set<std::string>> pairs;
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        const size_t qc = name.find(".qc.");
        EXPECT_NE(qc, std::string::npos) << "unexpected entry " << name;
        if (qc != std::string::npos) pairs[name.substr(0, qc)].insert(name.substr(qc + 4));
    }
    return pairs;
}

// qc interrupted by SIGINT or SIGTERM at several moments (while the first log's
// pair is being written, and while the second log is checked): 128 + the signal
// with a message, never death by the signal; every log has both report files or
// none, and a second run without --overwrite checks the logs left without them.
TEST_F(FaultTable, QualityCheckInterruptedLeavesWholePairs) {
    const std::set<std::string> kPair = {"json", "png"};
    Scenario shortLog = minuteScenario(3);
    shortLog.durationSeconds = 120;
    writeLog(in("AAAA.dat"), shortLog);
    Scenario hour = minuteScenario(4);
    hour.durationSeconds = 3600;
    writeLog(in("BBBB.dat"), hour);
    writeLog(in("CCCC.dat"), shortLog);
    struct Case {
        int signal;
        const char* name;
        const char* signalWhenEntry;  // the signal waits for an entry of this name's start
    };
    for (const Case& c :
         {Case{SIGINT, "SIGINT", ".AAAA.qc."}, Case{SIGTERM, "SIGTERM", ".AAAA.qc."},
          Case{SIGINT, "SIGINT", "AAAA.qc.json"}, Case{SIGTERM, "SIGTERM", "AAAA.qc.png"}}) {
        SCOPED_TRACE(std::string(c.name) + " once " + c.signalWhenEntry + "... exists");
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "out");
        const std::vector<std::string> logs = {in("AAAA.dat"), in("BBBB.dat"), in("CCCC.dat")};
        std::vector<std::string> args = {cliPath(), "qc", "--quiet", "-o", out()};
        args.insert(args.end(), logs.begin(), logs.end());
        ProgramOptions options;
        options.signal = c.signal;
        const std::string start = c.signalWhenEntry;
        options.signalWhen = [this, start] {
            for (const auto& entry : fs::directory_iterator(root_ / "out"))
                if (entry.path().filename().string().starts_with(start)) return true;
            return false;
        };
        const ProgramRun run = runProgram(args, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_FALSE(run.killedBySignal) << "died by the signal";
        if (run.status == 0) continue;  // finished before the signal came
        EXPECT_EQ(run.status, 128 + c.signal) << run.err;
        EXPECT_NE(run.err.find(std::string("interrupted by ") + c.name), std::string::npos)
            << run.err;
        std::vector<std::string> unchecked;
        const auto pairs = qualityPairs(out());
        for (const std::string& log : logs) {
            const std::string stem = fs::path(log).stem().string();
            if (!pairs.contains(stem)) {
                unchecked.push_back(log);
                continue;
            }
            EXPECT_EQ(pairs.at(stem), kPair) << stem << " has half a pair";
        }
        EXPECT_FALSE(unchecked.empty());
        std::vector<std::string> again = {cliPath(), "qc", "--quiet", "-o", out()};
        again.insert(again.end(), unchecked.begin(), unchecked.end());
        const ProgramRun rerun = runProgram(again);
        EXPECT_EQ(rerun.status, 0) << rerun.err;
        for (const auto& [stem, files] : qualityPairs(out())) EXPECT_EQ(files, kPair) << stem;
    }
}

// convert -o DIR/ where DIR does not exist yet creates it (and its parents); a
// path that names a file is refused with the reason.
TEST_F(FaultTable, ConvertCreatesItsOutputDirectory) {
    writeLog(in("SITE.dat"), minuteScenario());
    const std::string fresh = (root_ / "fresh" / "nested").string() + "/";
    Json summaries;
    const ProgramRun run = convert({"-o", fresh, in("SITE.dat")}, &summaries);
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_FALSE(summaries[0]["filesWritten"].empty());
    expectComplete(summaries[0]["filesWritten"]);

    const ProgramRun onFile = convert({"-o", in("SITE.dat") + "/", in("SITE.dat")});
    EXPECT_EQ(onFile.status, 2);
    EXPECT_NE(onFile.err.find("cannot create the output directory"), std::string::npos)
        << onFile.err;
}

// inspect: --help is its own help; --json of several logs is one JSON document,
// an array with one object per log.
TEST_F(FaultTable, InspectHelpAndOneJsonDocument) {
    const ProgramRun help = runProgram({cliPath(), "inspect", "--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_TRUE(help.out.starts_with("Usage: obsforge-cli inspect")) << help.out;
    EXPECT_NE(help.out.find("--reference-week"), std::string::npos);

    writeLog(in("ONE1.dat"), minuteScenario(1));
    writeLog(in("TWO2.dat"), minuteScenario(2));
    const ProgramRun run =
        runProgram({cliPath(), "inspect", "--json", in("ONE1.dat"), in("TWO2.dat")});
    EXPECT_EQ(run.status, 0) << run.err;
    const Json document = Json::parse(run.out, nullptr, false);
    ASSERT_TRUE(document.is_array()) << run.out.substr(0, 200);
    ASSERT_EQ(document.size(), 2u);
    EXPECT_EQ(document[1]["path"], in("TWO2.dat"));
}

// qc --json lists every log, as convert --json does: one that could not be
// checked says why, with its result code.
TEST_F(FaultTable, QualityJsonListsFailedLogs) {
    writeLog(in("GOOD.dat"), minuteScenario());
    writeBytes(in("NONE.dat"), std::vector<uint8_t>(4096, 0x55));
    const ProgramRun run = runProgram({cliPath(), "qc", "--json", "--no-figure", "-o", out(),
                                       in("GOOD.dat"), in("NONE.dat"), in("GONE.dat")});
    EXPECT_EQ(run.status, 1) << run.err;
    const Json reports = Json::parse(run.out, nullptr, false);
    ASSERT_TRUE(reports.is_array()) << run.out.substr(0, 200);
    ASSERT_EQ(reports.size(), 3u) << run.out.substr(0, 400);
    EXPECT_EQ(reports[0]["log"], "GOOD.dat");
    EXPECT_FALSE(reports[0].contains("failure"));
    for (size_t i : {1u, 2u}) {
        EXPECT_EQ(reports[i]["checked"], false) << i;
        EXPECT_TRUE(reports[i]["failure"].is_string() && !reports[i]["failure"].empty()) << i;
        EXPECT_TRUE(reports[i]["result_code"].is_number_integer()) << i;
    }
    EXPECT_EQ(reports[1]["log"], "NONE.dat");
    EXPECT_EQ(reports[2]["path"], in("GONE.dat"));
}

// edit-header --check --json gives the values themselves: no display quotes,
// a record the header lacks as null.
TEST_F(FaultTable, CheckJsonHoldsPlainValues) {
    writeLog(in("SITE.dat"), minuteScenario());
    ASSERT_EQ(
        convert({"--rinex2", "--no-rinex3", "--marker-name", "SITE", "-o", out(), in("SITE.dat")})
            .status,
        0);
    const std::string file = out() + "site0690.22o";
    const ProgramRun run = runProgram({cliPath(), "edit-header", "--check", "--json",
                                       "--marker-name", "OTHER", "--antenna-height", "1.25", file});
    EXPECT_EQ(run.status, 1) << run.err;
    const Json outcomes = Json::parse(run.out, nullptr, false);
    ASSERT_TRUE(outcomes.is_array()) << run.out;
    std::map<std::string, Json> fields;
    for (const Json& d : outcomes[0]["disagreements"]) fields[d["field"]] = d;
    ASSERT_TRUE(fields.contains("MARKER NAME")) << run.out;
    EXPECT_EQ(fields["MARKER NAME"]["header"], "SITE");
    EXPECT_EQ(fields["MARKER NAME"]["expected"], "OTHER");
    const Json& height = fields["antenna height (ANTENNA: DELTA H/E/N)"];
    EXPECT_EQ(height["header"], "0.0000");
    EXPECT_EQ(height["expected"], "1.2500");
    for (const auto& [name, d] : fields) {
        for (const char* key : {"header", "expected"}) {
            if (!d[key].is_string()) continue;
            const std::string value = d[key];
            EXPECT_EQ(value.find('\''), std::string::npos) << name << ": " << value;
        }
    }
}

// --antenna-height keeps the tenth of a millimetre the header field holds, in
// both versions' headers and through edit-header.
TEST_F(FaultTable, AntennaHeightKeepsTenthsOfMillimetre) {
    writeLog(in("SITE.dat"), minuteScenario());
    Json summaries;
    ASSERT_EQ(
        convert({"--rinex2", "--antenna-height", "1.2345", "-o", out(), in("SITE.dat")}, &summaries)
            .status,
        0);
    int headers = 0;
    for (const Json& path : summaries[0]["filesWritten"]) {
        const std::string name = path.get<std::string>();
        if (!name.ends_with("o") && !name.ends_with("MO.rnx")) continue;
        ++headers;
        EXPECT_NE(test::readFileBytes(name).find("        1.2345        0.0000        0.0000"
                                                 "                  ANTENNA: DELTA H/E/N"),
                  std::string::npos)
            << name;
    }
    EXPECT_EQ(headers, 2);
    const std::string file = out() + "site0690.22o";
    ASSERT_EQ(runProgram({cliPath(), "edit-header", "--antenna-height", "0.0007", file}).status, 0);
    EXPECT_NE(test::readFileBytes(file).find("        0.0007        0.0000        0.0000"),
              std::string::npos);
}

}  // namespace
}  // namespace obsforge
