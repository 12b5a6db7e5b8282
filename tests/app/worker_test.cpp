// The worker thread and the list run: job results, refusals, Cancel and close
// questions with the worker held, start failures and a window that stays
// responsive while a job runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <thread>

#include "app_test_support.h"
#include "engine/result_codes.h"

namespace obsforge {
namespace {

using namespace obsforge::testing;
using namespace std::chrono_literals;
using platform::BoxAnswer;

// Upper bound for every wait in this file; a wait that succeeds returns as soon as its condition
// holds, so the large value only matters when a test fails.
constexpr int kWaitMs = 20000;

// The exact box texts the dialog must show, compared for equality.
const QString kCompleted = "Rinex output completed.";
const QString kCanceled = "Rinex output canceled by user.";
const QString kCancelQuestion = "Are you sure you want to cancel operation?";
const QString kCloseQuestion =
    "Rinex output in progress. Are you sure you want to exit the program?";

// A job that sends progress until the test lets it finish or it is cancelled.
struct LongJob {
    // Counts loop passes across all runs; tests wait on it to know the worker is busy and compare
    // it before and after a question to see whether the worker was held.
    std::atomic<int> steps{0};
    // Set by the test to let that many runs return converted in total; finished counts across all
    // files, so with 1 only the first file ends by itself.
    std::atomic<int> allowedFinishes{0};
    std::atomic<int> finished{0};
    // Starts true and is only ever cleared, so it stays true only if no run executed on the
    // interface thread.
    std::atomic<bool> offGuiThread{true};
    // Set only when cancelPoll reported a cancel request.
    std::atomic<bool> cancelled{false};

    // The returned script captures this, and every run of it updates the same counters.
    ScriptedRunner::Script script() {
        return [this](ScriptedRunner::Context& c) {
            if (QThread::currentThread() == qApp->thread()) offGuiThread = false;
            // Sent once per run; TheWindowStaysResponsiveWhileAJobRuns expects this stage text in
            // control 1037.
            c.channel->send({kProgressTypeMessage, 0, "1/3 Vela header"});
            for (int i = 0;; ++i) {
                // Polled before each step, so a cancel request is seen within about one 1 ms
                // sleep.
                if (c.cancelPoll()) {
                    cancelled = true;
                    return int(kResultCancelled);
                }
                ++steps;
                // Keeps the value within 1 to 99: i = 0 gives 1, i = 98 gives 99, and i = 99 wraps
                // back to 1.
                c.channel->send({kProgressMessage, 1 + i % 99, {}});
                if (finished < allowedFinishes) {
                    ++finished;
                    return int(kResultConverted);
                }
                // The short sleep keeps a run going without flooding the channel with progress
                // messages.
                std::this_thread::sleep_for(1ms);
            }
        };
    }
};

class WorkerRun : public ::testing::Test {
  protected:
    // Builds a dialog around the script, adds fileCount non-empty files f0.dat, f1.dat and so on,
    // clears the recorded boxes so only those shown after Start count, then clicks 1028.
    void start(ScriptedRunner::Script script, int fileCount) {
        under = std::make_unique<DialogUnderTest>(std::move(script));
        dialog = under->dialog.get();
        // Created before the click, so results emitted during the click itself are caught; the
        // empty-list test reads them without waiting.
        spy = std::make_unique<QSignalSpy>(dialog, &CObsforgeDlg::jobResultHandled);
        QStringList paths;
        for (int i = 0; i < fileCount; ++i) paths << files.nonEmpty(QString("f%1.dat").arg(i));
        if (!paths.isEmpty()) addFiles(*dialog, paths);
        boxes.clear();
        control<QPushButton>(*dialog, 1028)->click();
    }
    // The first argument of each jobResultHandled emission, in emission order.
    std::vector<int> results() const {
        std::vector<int> codes;
        for (const auto& args : *spy) codes.push_back(args.at(0).toInt());
        return codes;
    }
    bool waitForResults(size_t count) {
        // Returns false on timeout, so callers wrap it in ASSERT_TRUE and stop the test there.
        return QTest::qWaitFor([&] { return size_t(spy->count()) >= count; }, kWaitMs);
    }
    bool idle() {
        // Idle means Start (1028) enabled, Cancel (1029) disabled and no worker running.
        return control<QPushButton>(*dialog, 1028)->isEnabled() &&
               !control<QPushButton>(*dialog, 1029)->isEnabled() && !dialog->workerRunning();
    }

    // Declared before under, so the recorder and sample files are destroyed after the dialog.
    BoxRecorder boxes;
    SampleFiles files;
    std::unique_ptr<DialogUnderTest> under;
    // Borrowed from under; valid only while under holds the dialog.
    CObsforgeDlg* dialog = nullptr;
    std::unique_ptr<QSignalSpy> spy;
};

TEST_F(WorkerRun, StartWithAnEmptyListSaysCompleted) {
    start(returning(kResultConverted), 0);
    EXPECT_EQ(results(), std::vector<int>{kResultJobComplete});
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, kCompleted);
    EXPECT_EQ(boxes.boxes()[0].caption, "Information");
    // The bar ends at 1000 even though no file ran.
    EXPECT_EQ(control<QProgressBar>(*dialog, 1030)->value(), 1000);
    EXPECT_TRUE(idle());
    // An empty list never calls the runner.
    EXPECT_EQ(under->runner->runCount(), 0);
}

TEST_F(WorkerRun, EveryFileEndsAndTheNextFollowsUntilTheListIsEmpty) {
    std::atomic<int> calls{0};
    const int codes[] = {kResultNoObservations, kResultRinex2ObsOpenFailed, kResultConverted};
    start(
        [&](ScriptedRunner::Context& c) {
            // Each run sends a leap-second value and an output name, then returns the next code in
            // codes[].
            c.channel->send({kLeapSecondsMessage, 0, "18"});
            c.channel->send({kOutputFileMessage, 0, "TALV12USA_R_MO.rnx"});
            return codes[calls++];
        },
        3);
    ASSERT_TRUE(waitForResults(4));
    // 8, 14 and 3 are the three codes of codes[] in file order, one result per file, and only then
    // the completion result.
    EXPECT_EQ(results(), (std::vector<int>{8, 14, 3, kResultJobComplete}));
    // Only the end of the list shows a box.
    EXPECT_EQ(boxes.texts(), std::vector<QString>{kCompleted});
    const auto runs = under->runner->runs();
    ASSERT_EQ(runs.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(runs[i].inputFileName, QString("f%1.dat").arg(i).toStdString());
        EXPECT_TRUE(runs[i].hasInput);
    }
    EXPECT_TRUE(listEntries(*dialog).isEmpty());
    EXPECT_TRUE(idle());
    // Control 1002 is empty once the list is drained, while 1032 and 1004 keep the last values the
    // job sent.
    EXPECT_TRUE(control<QLineEdit>(*dialog, 1002)->text().isEmpty());
    EXPECT_EQ(control<QLineEdit>(*dialog, 1032)->text(), "18");
    EXPECT_EQ(control<QLineEdit>(*dialog, 1004)->text(), "TALV12USA_R_MO.rnx");
}

TEST_F(WorkerRun, RefusedFilesEachShowTheirMessageAndTheListRunsEmpty) {
    under = std::make_unique<DialogUnderTest>(returning(kResultConverted));
    dialog = under->dialog.get();
    spy = std::make_unique<QSignalSpy>(dialog, &CObsforgeDlg::jobResultHandled);
    addFiles(*dialog, {files.nonEmpty("a.dat"), files.nonEmpty("b.dat"), files.nonEmpty("c.dat")});
    control<QCheckBox>(*dialog, 1035)->click();  // neither version chosen
    boxes.clear();
    control<QPushButton>(*dialog, 1028)->click();
    const QString versions = "Please select either V211 or V3 or both, and try again";
    // Each of the three files is refused before any run with its own box and result 5, and the
    // list still drains to the completion box.
    EXPECT_EQ(boxes.texts(), (std::vector<QString>{versions, versions, versions, kCompleted}));
    EXPECT_EQ(results(), (std::vector<int>{5, 5, 5, kResultJobComplete}));
    EXPECT_TRUE(listEntries(*dialog).isEmpty());
    EXPECT_EQ(under->runner->runCount(), 0);
    EXPECT_TRUE(idle());
}

TEST_F(WorkerRun, FirstCheckRefusalAndEmptyEntryAlsoEndTheirFile) {
    under = std::make_unique<DialogUnderTest>(returning(kResultConverted));
    dialog = under->dialog.get();
    spy = std::make_unique<QSignalSpy>(dialog, &CObsforgeDlg::jobResultHandled);
    control<QListWidget>(*dialog, 1057)->addItem("");  // an empty entry
    addFiles(*dialog, {files.nonEmpty("a.dat")});
    control<QLineEdit>(*dialog, 1027)->setText("5000");  // refused by the first checks
    boxes.clear();
    control<QPushButton>(*dialog, 1028)->click();
    // One result per entry in list order, the empty entry first, and only the refusal from the
    // first checks shows a box.
    EXPECT_EQ(results(), (std::vector<int>{6, 4, kResultJobComplete}));
    EXPECT_EQ(boxes.texts(),
              (std::vector<QString>{"Please enter an antenna height value between 0 and 999.999.",
                                    kCompleted}));
}

TEST_F(WorkerRun, RefusedEndTimeStillConvertsWithoutIt) {
    under = std::make_unique<DialogUnderTest>(returning(kResultConverted));
    dialog = under->dialog.get();
    spy = std::make_unique<QSignalSpy>(dialog, &CObsforgeDlg::jobResultHandled);
    addFiles(*dialog, {files.nonEmpty("a.dat")});
    // Clicking 1043 makes the end-time fields 1022 and 1023 take part, and their values here are
    // refused with an "End TOW" box.
    control<QCheckBox>(*dialog, 1043)->click();
    control<QLineEdit>(*dialog, 1022)->setText("2100");
    control<QLineEdit>(*dialog, 1023)->setText("700000");
    control<QLineEdit>(*dialog, 1032)->setText("17abc");
    boxes.clear();
    control<QPushButton>(*dialog, 1028)->click();
    ASSERT_TRUE(waitForResults(2));
    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_EQ(boxes.boxes()[0].caption, "End TOW");
    EXPECT_EQ(boxes.boxes()[1].text, kCompleted);
    const auto runs = under->runner->runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(runs[0].endTimeGiven);
    // The run still receives 17 from the text "17abc" in the leap-seconds field.
    EXPECT_EQ(runs[0].leapSeconds, 17);
    EXPECT_EQ(runs[0].countryCode, "USA");
    EXPECT_EQ(runs[0].siteCode, "XXXX");  // no typed site: the engine takes the log's own
}

TEST_F(WorkerRun, CancelWithoutAJobAsksNothing) {
    under = std::make_unique<DialogUnderTest>();
    // With no job running, OnCancelJob shows no question.
    under->dialog->OnCancelJob();
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(WorkerRun, CancelAnsweredNoHoldsTheWorkerThenLetsTheListGoOn) {
    LongJob job;
    start(job.script(), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return job.steps > 5; }, kWaitMs));
    EXPECT_TRUE(control<QPushButton>(*dialog, 1029)->isEnabled());
    EXPECT_FALSE(control<QPushButton>(*dialog, 1028)->isEnabled());

    // While the question is open the worker makes no progress and its messages
    // wait, even though the box's own event loop keeps running.
    int stepsDuringQuestion = -1, barBefore = -1, barAfter = -2;
    // Runs while the Cancel question is open: qWait spins the event loop for 200 ms, and both the
    // worker's step count and the bar must stay still during that time.
    boxes.onQuestion([&](const platform::BoxRequest&) {
        barBefore = control<QProgressBar>(*dialog, 1030)->value();
        const int before = job.steps;
        QTest::qWait(200);
        stepsDuringQuestion = job.steps - before;
        barAfter = control<QProgressBar>(*dialog, 1030)->value();
    });
    boxes.answerQuestions({BoxAnswer::No});
    control<QPushButton>(*dialog, 1029)->click();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, kCancelQuestion);
    EXPECT_EQ(boxes.boxes()[0].icon, platform::BoxIcon::Question);
    EXPECT_EQ(boxes.boxes()[0].caption, platform::applicationName());
    // At most one step is allowed, the one that was already under way when the question opened.
    EXPECT_LE(stepsDuringQuestion, 1);
    EXPECT_EQ(barAfter, barBefore);

    // It goes on after the answer, and the list continues.
    const int after = job.steps;
    ASSERT_TRUE(QTest::qWaitFor([&] { return job.steps > after + 5; }, kWaitMs));
    // After the No, allowing three finishes lets f0, f1 and f2 each end with result 3.
    job.allowedFinishes = 3;
    ASSERT_TRUE(waitForResults(4));
    EXPECT_EQ(results(), (std::vector<int>{3, 3, 3, kResultJobComplete}));
    EXPECT_EQ(boxes.texts().back(), kCompleted);
    EXPECT_TRUE(job.offGuiThread);
}

TEST_F(WorkerRun, CancelAnsweredYesEndsTheJobAndKeepsTheRemainingFiles) {
    LongJob job;
    job.allowedFinishes = 1;  // the first file ends by itself
    start(job.script(), 3);
    // Waiting for the first result makes the Cancel below hit the second file.
    ASSERT_TRUE(waitForResults(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return job.steps > 10; }, kWaitMs));
    boxes.answerQuestions({BoxAnswer::Yes});
    control<QPushButton>(*dialog, 1029)->click();
    ASSERT_TRUE(waitForResults(2));
    EXPECT_EQ(results(), (std::vector<int>{3, kResultCancelled}));
    EXPECT_EQ(boxes.texts(), (std::vector<QString>{kCancelQuestion, kCanceled}));
    EXPECT_EQ(boxes.boxes().back().caption, platform::applicationName());
    // f0 converted, f1 was cancelled and taken off the list, and f2 is kept for a later Start.
    EXPECT_EQ(listEntries(*dialog), QStringList{files.path("f2.dat")});
    EXPECT_TRUE(idle());
    // The Yes reached the runner as at least one cancel request.
    EXPECT_GE(under->runner->cancelRequests(), 1);
    EXPECT_EQ(control<QProgressBar>(*dialog, 1030)->value(), 1000);
}

TEST_F(WorkerRun, YesWinsOverAFileThatEndedWhileTheQuestionWasOpen) {
    LongJob job;
    start(job.script(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return job.steps > 3; }, kWaitMs));
    // The file ends on its own while the user reads the question.
    boxes.onQuestion([&](const platform::BoxRequest&) {
        // Lets the running file finish while the question is still open.
        job.allowedFinishes = 1;
        QTest::qWait(100);
    });
    boxes.answerQuestions({BoxAnswer::Yes});
    control<QPushButton>(*dialog, 1029)->click();
    ASSERT_TRUE(waitForResults(1));
    // Leaves time for a late result from the file that finished, so the single-result check below
    // means something.
    QTest::qWait(50);
    EXPECT_EQ(results(), std::vector<int>{kResultCancelled});
    EXPECT_EQ(boxes.texts().back(), kCanceled);
    // The Yes is reported as Cancelled, and only the second file stays.
    EXPECT_EQ(listEntries(*dialog), QStringList{files.path("f1.dat")});
}

TEST_F(WorkerRun, ClosingDuringAJobAsksAndYesCancelsThenCloses) {
    LongJob job;
    start(job.script(), 2);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return job.steps > 3; }, kWaitMs));

    boxes.answerQuestions({BoxAnswer::No});
    // The No keeps the window open and the job running.
    dialog->close();
    EXPECT_EQ(boxes.texts(), std::vector<QString>{kCloseQuestion});
    EXPECT_TRUE(dialog->isVisible());
    const int after = job.steps;
    ASSERT_TRUE(QTest::qWaitFor([&] { return job.steps > after + 3; }, kWaitMs));
    EXPECT_TRUE(dialog->workerRunning());

    boxes.answerQuestions({BoxAnswer::Yes});
    // Answered Yes: the job is cancelled, its box is shown, and the dialog then closes as
    // Accepted.
    control<QPushButton>(*dialog, 1034)->click();  // Exit asks the same way
    ASSERT_TRUE(waitForResults(1));
    // Two close questions, one from close() and one from Exit, then the box for the cancelled job.
    EXPECT_EQ(boxes.texts(), (std::vector<QString>{kCloseQuestion, kCloseQuestion, kCanceled}));
    EXPECT_TRUE(dialog->closeRequested());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(WorkerRun, ClosingWithoutAJobEndsAtOnce) {
    under = std::make_unique<DialogUnderTest>();
    dialog = under->dialog.get();
    dialog->show();
    control<QPushButton>(*dialog, 1034)->click();
    // With no job, Exit closes at once without asking.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, kWaitMs));
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(WorkerRun, AWorkerThatCannotStartIsReportedAndTheDialogIsIdle) {
    // Makes the next worker start fail with this reason; it is reset right after, so the second
    // Start below succeeds.
    platform::setThreadStartFailure("Resource temporarily unavailable");
    start(returning(kResultConverted), 2);
    platform::setThreadStartFailure("");
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_TRUE(
        boxes.boxes()[0].text.contains("could not be started: Resource temporarily unavailable"));
    EXPECT_TRUE(idle());
    // No result is emitted when the worker never started.
    EXPECT_TRUE(results().empty());
    EXPECT_EQ(listEntries(*dialog).size(), 2);  // the file is back for another try
    EXPECT_EQ(under->runner->runCount(), 0);

    // Starting again now converts both files and completes the list.
    control<QPushButton>(*dialog, 1028)->click();
    ASSERT_TRUE(waitForResults(3));
    EXPECT_EQ(results(), (std::vector<int>{3, 3, kResultJobComplete}));
}

TEST_F(WorkerRun, EngineBoxesAreShownOnTheInterfaceThreadWhileTheWorkerWaits) {
    std::atomic<bool> returnedAfterAnswer{false};
    std::atomic<bool> answered{false};
    bool boxOnGuiThread = false;
    start(
        [&](ScriptedRunner::Context& c) {
            // Asks the dialog for a box from the worker and must block until it is answered:
            // returnedAfterAnswer is true only if the call came back after the hook set answered.
            c.channel->messageBox(
                "No Leap Second Found - Please enter a value for Leap Second and Try Again.",
                MessageBoxKind::Information);
            returnedAfterAnswer = answered.load();
            c.channel->send({kProgressLabelMessage, 0,
                             "Unique Leap Second Not Found - No valid files can be generated."});
            return int(kResultNoUniqueLeapSecond);
        },
        0);
    boxes.clear();
    spy = std::make_unique<QSignalSpy>(dialog, &CObsforgeDlg::jobResultHandled);
    // The start above ran on an empty list; now one file.
    addFiles(*dialog, {files.nonEmpty("a.dat")});
    // Records whether the engine's box is shown on the interface thread, and waits 50 ms before
    // setting answered, so a call that did not wait would read false.
    platform::setMessageBoxHook([&](const platform::BoxRequest& request) {
        if (request.text.startsWith("No Leap Second")) {
            boxOnGuiThread = QThread::currentThread() == qApp->thread();
            QTest::qWait(50);
            answered = true;
        }
        return BoxAnswer::Ok;
    });
    control<QPushButton>(*dialog, 1028)->click();
    ASSERT_TRUE(waitForResults(2));
    EXPECT_EQ(results(), (std::vector<int>{kResultNoUniqueLeapSecond, kResultJobComplete}));
    EXPECT_TRUE(boxOnGuiThread);
    EXPECT_TRUE(returnedAfterAnswer);
    // A label text the job sends after the box still reaches control 1033.
    EXPECT_EQ(control<QLabel>(*dialog, 1033)->text(),
              "Unique Leap Second Not Found - No valid files can be generated.");
}

TEST_F(WorkerRun, AResultPostedByTheJobItselfIsHandledOnce) {
    start(
        [](ScriptedRunner::Context& c) {
            // The job posts its own Cancelled result and also returns Cancelled; the dialog must
            // handle it only once.
            c.channel->post({kJobResultMessage, kResultCancelled, {}});
            return int(kResultCancelled);
        },
        2);
    ASSERT_TRUE(waitForResults(1));
    // Gives a duplicate result time to arrive before the count is checked.
    QTest::qWait(100);
    EXPECT_EQ(results(), std::vector<int>{kResultCancelled});
    // The cancel stops the list, so the second file remains.
    EXPECT_EQ(listEntries(*dialog).size(), 1);
}

TEST_F(WorkerRun, MessagesAfterTheJobsOwnResultNeitherBlockNorLinger) {
    start(
        [](ScriptedRunner::Context& c) {
            c.channel->post({kJobResultMessage, kResultConverted, {}});
            std::this_thread::sleep_for(50ms);  // the dialog handles the result meanwhile
            // Sent after the dialog has already handled the posted result; the run must neither
            // block on it nor let it set the bar to 50.
            c.channel->send({kProgressMessage, 50, {}});
            return int(kResultConverted);
        },
        1);
    ASSERT_TRUE(waitForResults(2));
    QTest::qWait(100);
    EXPECT_EQ(results(), (std::vector<int>{kResultConverted, kResultJobComplete}));
    // The bar stays at 1000 after completion despite the late progress of 50.
    EXPECT_EQ(control<QProgressBar>(*dialog, 1030)->value(), 1000);
}

TEST_F(WorkerRun, TheWindowStaysResponsiveWhileAJobRuns) {
    LongJob job;
    start(job.script(), 1);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // A 5 ms timer: 300 ms of waiting should give far more than 10 ticks if the interface thread
    // is not blocked by the job.
    timer.start(5);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    QTest::qWait(300);
    EXPECT_TRUE(dialog->workerRunning());
    EXPECT_GE(ticks, 10);  // the interface thread keeps handling events
    // Progress and stage messages from the worker are shown while it runs.
    EXPECT_TRUE(control<QLabel>(*dialog, 1033)->text().startsWith("Progress: "));
    EXPECT_EQ(control<QLabel>(*dialog, 1037)->text(), "1/3 Vela header");
    EXPECT_FALSE(dialog->grab().isNull());  // and repaints
    // Cancel answers at once.
    boxes.answerQuestions({BoxAnswer::Yes});
    // A real mouse click on Cancel, answered Yes, ends the job with Cancelled.
    QTest::mouseClick(control<QPushButton>(*dialog, 1029), Qt::LeftButton);
    ASSERT_TRUE(waitForResults(1));
    EXPECT_EQ(results(), std::vector<int>{kResultCancelled});
}

TEST_F(WorkerRun, EndingTheDialogDuringAJobStopsTheWorker) {
    LongJob job;
    start(job.script(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return job.steps > 3; }, kWaitMs));
    // reject() ends the dialog but leaves the worker running until the dialog is destroyed.
    dialog->reject();  // Escape: ends the dialog without a question
    EXPECT_TRUE(boxes.boxes().empty());
    under->dialog.reset();  // waits for the worker, which stops at its next poll
    // The worker ended through its cancel poll, not by finishing.
    EXPECT_TRUE(job.cancelled);
}

}  // namespace
}  // namespace obsforge
