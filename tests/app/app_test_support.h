#pragma once

// Shared pieces of the dialog tests: answering boxes, scripted conversions,
// finding controls by number and sample log files.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/conversion_runner.h"
#include "app/main_dialog.h"
#include "app/platform.h"

namespace obsforge::testing {

// Answers every message box and keeps them in order. Questions take the next
// scripted answer (Yes when none is left); a callback may run inside a box, as
// code would run in the box's own event loop.
class BoxRecorder {
  public:
    BoxRecorder();
    ~BoxRecorder();

    std::vector<platform::BoxRequest> boxes() const { return boxes_; }
    std::vector<QString> texts() const;
    void answerQuestions(std::deque<platform::BoxAnswer> answers) { answers_ = std::move(answers); }
    // Runs inside each question before it is answered.
    void onQuestion(std::function<void(const platform::BoxRequest&)> callback) {
        onQuestion_ = std::move(callback);
    }
    void clear() { boxes_.clear(); }
    bool sawText(const QString& text) const;

  private:
    std::vector<platform::BoxRequest> boxes_;
    std::deque<platform::BoxAnswer> answers_;
    std::function<void(const platform::BoxRequest&)> onQuestion_;
};

// Hands the file dialog a fixed answer.
class FileDialogAnswer {
  public:
    explicit FileDialogAnswer(std::optional<QStringList> answer);
    ~FileDialogAnswer();
};

// What a scripted job saw of the settings when it started.
struct SettingsSnapshot {
    std::string countryCode, monumentNumber, receiverNumber, siteCode, dataSource;
    std::string antennaType, inputDirectory, inputFileName, outputDirectory, markerName;
    bool useDefaultAntenna = false, useMarkerPosition = false, intervalGiven = false;
    bool startTimeGiven = false, endTimeGiven = false, ephemerisOnly = false, fortranD = false;
    bool writeRinex2 = false, writeRinex3 = false, hasInput = false;
    uint32_t intervalSeconds = 0;
    int32_t leapSeconds = 0;
    double startTime = 0, endTime = 0, markerLatitude = 0, markerLongitude = 0, markerHeight = 0;
    double antennaHeight = 0;
};

// A conversion scripted by the test. The script runs on the worker thread with
// the settings and a poll that behaves like the engine's cancel poll.
class ScriptedRunner : public ConversionRunner {
  public:
    struct Context {
        ConversionSettings* settings;
        ProgressChannel* channel;
        // The engine's poll: pause point, then the cancel flag.
        std::function<bool()> cancelPoll;
    };
    using Script = std::function<int(Context&)>;

    explicit ScriptedRunner(Script script) : script_(std::move(script)) {}
    int runConversion(ConversionSettings* settings) override;
    void requestCancel() override { cancel_ = true; }

    std::vector<SettingsSnapshot> runs() const;
    int runCount() const;
    int cancelRequests() const { return cancelRequestsSeen_; }

  private:
    Script script_;
    std::atomic<bool> cancel_{false};
    std::atomic<int> cancelRequestsSeen_{0};
    mutable std::mutex mutex_;
    std::vector<SettingsSnapshot> runs_;
};

// A job that ends at once with the given code.
ScriptedRunner::Script returning(int code);

// A dialog with a scripted runner; the runner stays reachable for the test.
struct DialogUnderTest {
    explicit DialogUnderTest(ScriptedRunner::Script script = returning(3));
    ScriptedRunner* runner;
    std::unique_ptr<CObsforgeDlg> dialog;
};

template <class Widget>
Widget* control(QWidget& parent, int id) {
    auto* widget = parent.findChild<Widget*>(QString::number(id));
    EXPECT_NE(widget, nullptr) << "control " << id;
    return widget;
}

// Files in a temporary folder: non-empty stand-ins for logs, or generated logs.
class SampleFiles {
  public:
    SampleFiles();
    QString write(const QString& name, const std::vector<uint8_t>& bytes);
    QString nonEmpty(const QString& name);
    QString path(const QString& name) const;
    QString dir() const { return dir_.path(); }

  private:
    QTemporaryDir dir_;
};

// Adds paths through the file dialog, as a user would.
void addFiles(CObsforgeDlg& dialog, const QStringList& paths);
QStringList listEntries(CObsforgeDlg& dialog);

}  // namespace obsforge::testing
