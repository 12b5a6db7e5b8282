/*
 * Test helpers for the dialog. They answer message boxes and file dialogs in a user's place, and
 * they run a test's script instead of a real conversion while recording the settings each job
 * started with. Each hook is installed by a constructor and replaced by its destructor, so an
 * object governs the dialogs only while it is in scope. ScriptedRunner guards its record of runs
 * with a mutex, because runConversion runs on the worker thread while the test reads runs() and
 * runCount().
 */
#include "app_test_support.h"

#include <QFile>

namespace obsforge::testing {

BoxRecorder::BoxRecorder() {
    platform::setMessageBoxHook([this](const platform::BoxRequest& request) {
        boxes_.push_back(request);
        // A plain Ok box is answered at once, without using up a scripted answer or running the
        // question callback.
        if (request.buttons == platform::BoxButtons::Ok) return platform::BoxAnswer::Ok;
        if (onQuestion_) onQuestion_(request);
        if (answers_.empty()) return platform::BoxAnswer::Yes;
        const platform::BoxAnswer answer = answers_.front();
        answers_.pop_front();
        return answer;
    });
}

BoxRecorder::~BoxRecorder() {
    // Hands over an empty function in place of the lambda that captures this, so the hook no
    // longer points at a destroyed recorder.
    platform::setMessageBoxHook({});
}

std::vector<QString> BoxRecorder::texts() const {
    std::vector<QString> result;
    for (const auto& request : boxes_) result.push_back(request.text);
    return result;
}

bool BoxRecorder::sawText(const QString& text) const {
    for (const auto& request : boxes_)
        if (request.text == text) return true;
    return false;
}

FileDialogAnswer::FileDialogAnswer(std::optional<QStringList> answer) {
    // The answer is captured by value, so every file dialog opened while this object lives gets
    // the same list.
    platform::setFileDialogHook([answer](const platform::FileDialogRequest&) { return answer; });
}

FileDialogAnswer::~FileDialogAnswer() {
    platform::setFileDialogHook({});
}

int ScriptedRunner::runConversion(ConversionSettings* settings) {
    cancel_ = false;  // a new file starts without the last one's request
    SettingsSnapshot snapshot;
    if (settings) {
        const ConversionSettings& s = *settings;
        // The snapshot is taken before the script runs, so later changes to the settings do not
        // show in runs(). hasInput records only whether an input file was set. A null settings
        // pointer records a default snapshot.
        snapshot = {
            s.countryCode,     s.monumentNumber,  s.receiverNumber,    s.siteCode,
            s.dataSource,      s.antennaType,     s.inputDirectory,    s.inputFileName,
            s.outputDirectory, s.markerName,      s.useDefaultAntenna, s.useMarkerPosition,
            s.intervalGiven,   s.startTimeGiven,  s.endTimeGiven,      s.ephemerisOnly,
            s.fortranD,        s.writeRinex2,     s.writeRinex3,       s.inputFile != nullptr,
            s.intervalSeconds, s.leapSeconds,     s.startTime,         s.endTime,
            s.markerLatitude,  s.markerLongitude, s.markerHeight,      s.antennaHeight};
    }
    {
        std::lock_guard lock(mutex_);
        runs_.push_back(snapshot);
    }
    // The count goes up on each poll that finds the flag set, so cancelRequests() counts polls
    // seen after a request, not calls to requestCancel.
    Context context{settings, settings ? settings->progressWindow : nullptr, [this, settings] {
                        if (settings && settings->progressWindow)
                            settings->progressWindow->pausePoint();
                        if (cancel_) ++cancelRequestsSeen_;
                        return cancel_.load();
                    }};
    const int result = script_(context);
    if (settings) settings->inputFile.reset();  // the job closes its input
    return result;
}

std::vector<SettingsSnapshot> ScriptedRunner::runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
}

int ScriptedRunner::runCount() const {
    std::lock_guard lock(mutex_);
    return int(runs_.size());
}

ScriptedRunner::Script returning(int code) {
    return [code](ScriptedRunner::Context&) { return code; };
}

DialogUnderTest::DialogUnderTest(ScriptedRunner::Script script) {
    auto owned = std::make_unique<ScriptedRunner>(std::move(script));
    runner = owned.get();
    dialog = std::make_unique<CObsforgeDlg>(std::move(owned));
}

SampleFiles::SampleFiles() {
    EXPECT_TRUE(dir_.isValid());
}

QString SampleFiles::path(const QString& name) const {
    return dir_.filePath(name);
}

QString SampleFiles::write(const QString& name, const std::vector<uint8_t>& bytes) {
    QFile file(path(name));
    // A failed open is reported through EXPECT_TRUE, but the path is still returned.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    return path(name);
}

QString SampleFiles::nonEmpty(const QString& name) {
    return write(name, {'$', 'T', 'E', 'S', 'T', '\n'});
}

void addFiles(CObsforgeDlg& dialog, const QStringList& paths) {
    // The answer lives until this function returns, so it covers the dialog that OnAddInputFiles
    // opens.
    FileDialogAnswer answer(paths);
    dialog.OnAddInputFiles();
}

QStringList listEntries(CObsforgeDlg& dialog) {
    QStringList entries;
    // control() reports a test failure when no list has this id. The loop then yields an empty
    // list.
    auto* list = control<QListWidget>(dialog, 1057);
    for (int i = 0; list && i < list->count(); ++i) entries << list->item(i)->text();
    return entries;
}

}  // namespace obsforge::testing
