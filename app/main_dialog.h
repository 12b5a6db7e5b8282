#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <string>

#include "app/conversion_runner.h"
#include "engine/conversion_settings.h"
#include "engine/progress_channel.h"
#include "engine/run_names.h"

class QCheckBox;
class QIcon;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace obsforge {

class CRinexThread;
class ConversionObserver;
class QualityCheck;
class QualityWindow;
class DialogChannel;

// Command id of the About item of the window menu.
inline constexpr int kAboutCommand = 16;

// The program's one window. Every control carries its number as object name.
// The user collects logs in the list, sets the options and presses Start; the
// dialog then converts the list one file after the other on a worker thread.
class CObsforgeDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CObsforgeDlg(std::unique_ptr<ConversionRunner> runner, QWidget* parent = nullptr);
    ~CObsforgeDlg() override;

    // Handlers, public so that the message map's events can also be driven
    // directly (the controls are connected to them).
    void OnAddInputFiles();
    void OnDelete();
    void OnStart();
    void OnCancelJob();  // Cancel button 1029
    void OnExit();       // Exit button 1034: asks the window to close
    void OnUseMarkerPosition();
    void OnStartTime();
    void OnEndTime();
    void OnFortranD();
    void OnEphemerisOnly();
    void refreshNameParts();
    // Output directory button 1001: the chooser, whose answer names where
    // every file of the list goes.
    void OnOutputDirectory();
    // Where the files go from now on; empty: next to each log.
    void setOutputDirectory(const QString& directory);
    void OnSysCommand(int command);
    void OnOK();

    // Progress messages 1025 to 1030.
    void OnJobResult(int code);
    void OnProgressChange(int percent);
    void OnProgressLabelChange(const QString& text);
    void OnProgressTypeChange(const QString& text);
    void OnLeapSecondChange(const QString& text);
    void OnOutputFileChange(const QString& text);

    // Input checks run by Start.
    bool checkPositionAndTimes();
    bool checkFileAndFillSettings();

    const ConversionSettings& settings() const { return settings_; }
    QString programVersion() const { return programVersion_; }
    bool workerRunning() const { return currentWorker_ != nullptr; }
    bool closeRequested() const { return closeRequested_; }
    // The window with the quality figure of the last converted file (null until one).
    QualityWindow* qualityWindow() const { return qualityWindow_; }

  Q_SIGNALS:
    // After the dialog has acted on a job result (also its own codes 1, 4, 5, 6).
    void jobResultHandled(int code);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void buildControls();
    void OnInitDialog();
    void UpdateData(bool saveAndValidate);
    bool startWorker();
    void returnToIdle();
    // After a list run: the output directory and site edits show the user's choices again.
    void showIdleChoices();
    void askToCancel(const QString& question, bool closing);
    void handleProgressEvent(const ProgressEvent& event);
    void handleEngineBox(const std::string& text, MessageBoxKind kind);
    bool checkTimeWindow(QCheckBox* box, QLineEdit* week, QLineEdit* tow, const char* weekCaption,
                         const char* towCaption);
    void applyNamePartsToSettings();
    void applySiteLogToSettings();
    // Shows the site a conversion of the list's next log (or of the log being
    // converted) takes, unless the user typed one.
    void refreshAutomaticSite();
    void OnSiteEdited(const QString& text);
    // The directory the files of `log` go to, made when missing; empty after a box said why not.
    QString outputDirectoryFor(const QString& log);
    void OnBrowseSiteLog();
    // The notes of the file just converted, under its name.
    void showNotes(const QString& file);

    std::unique_ptr<ConversionRunner> runner_;
    DialogChannel* channel_ = nullptr;
    // The names the logs of one list run wrote, so that logs of one site and
    // day take successive session characters instead of replacing each other's
    // files; made when a run starts, dropped when it ends. Declared before the
    // worker, so that it outlives a worker still running.
    std::unique_ptr<RunNameRegistry> runNames_;
    int runIndex_ = 0;
    std::unique_ptr<CRinexThread> currentWorker_;
    ConversionSettings settings_;

    // Quality check of each file while it is converted, when the option is on.
    QCheckBox* qualityCheckBox_ = nullptr;
    // Shared pointers: the types are complete only where figures are built.
    std::shared_ptr<QualityCheck> quality_;
    std::shared_ptr<ConversionObserver> qualityObserver_;
    QualityWindow* qualityWindow_ = nullptr;
    void startQualityCheck();
    void showQualityCheck(int code);

    bool closeRequested_ = false;
    bool cancelConfirmed_ = false;  // the user said Yes to cancelling the running file
    double lastBarPosition_ = 0;
    bool progressShown_ = true;
    QString siteText_;        // bound to the site edit 1042
    bool siteTyped_ = false;  // the site edit holds the user's site, not the automatic one
    QString outputChoice_;    // the user's output directory; empty: next to each log
    QString programVersion_;
    int64_t inputFileSize_ = 0;
    bool ephemerisOnly_ = false;
    bool refreshing_ = false;
    // File-name parts as last refreshed; they reach the settings at Start.
    std::string siteCode_, monumentNumber_, receiverNumber_, countryCode_, dataSource_;

    // Controls, named after their numbers.
    QPushButton* addInputFiles_ = nullptr;    // 1056
    QListWidget* inputList_ = nullptr;        // 1057
    QPushButton* delete_ = nullptr;           // 1058
    QPushButton* outputDirButton_ = nullptr;  // 1001
    QLineEdit* outputDir_ = nullptr;          // 1003
    QLineEdit* workingOn_ = nullptr;          // 1002
    QLineEdit* outputFile_ = nullptr;         // 1004
    QLineEdit* site_ = nullptr;               // 1042
    QComboBox* monument_ = nullptr;           // 1061
    QComboBox* receiver_ = nullptr;           // 1062
    QComboBox* country_ = nullptr;            // 1060
    QCheckBox* stream_ = nullptr;             // 1017
    QComboBox* antenna_ = nullptr;            // 1053
    QLineEdit* antennaHeight_ = nullptr;      // 1027
    QLineEdit* markerName_ = nullptr;         // 1005
    QCheckBox* useMarker_ = nullptr;          // 1039
    QLineEdit* latDeg_ = nullptr;             // 1010
    QLineEdit* latMin_ = nullptr;             // 1011
    QLineEdit* latSec_ = nullptr;             // 1012
    QLineEdit* lonDeg_ = nullptr;             // 1013
    QLineEdit* lonMin_ = nullptr;             // 1014
    QLineEdit* lonSec_ = nullptr;             // 1015
    QLineEdit* height_ = nullptr;             // 1016
    QComboBox* interval_ = nullptr;           // 1049
    QLineEdit* leapSeconds_ = nullptr;        // 1032
    QCheckBox* searchLeap_ = nullptr;         // 1041
    QCheckBox* startTime_ = nullptr;          // 1040
    QLineEdit* startWeek_ = nullptr;          // 1020
    QLineEdit* startTow_ = nullptr;           // 1021
    QCheckBox* endTime_ = nullptr;            // 1043
    QLineEdit* endWeek_ = nullptr;            // 1022
    QLineEdit* endTow_ = nullptr;             // 1023
    QCheckBox* v211_ = nullptr;               // 1031
    QCheckBox* v304_ = nullptr;               // 1035
    QCheckBox* doppler_ = nullptr;            // 1025
    QCheckBox* snr_ = nullptr;                // 1038
    QCheckBox* fortranD_ = nullptr;           // 1026
    QCheckBox* freq2L_ = nullptr;             // 1045
    QCheckBox* galileoE1B_ = nullptr;         // 1047
    QCheckBox* ephemerisOnlyBox_ = nullptr;   // 1066
    // Station metadata from an IGS site log (file or directory) and its strict check.
    QLineEdit* siteLog_ = nullptr;          // "siteLog"
    QPushButton* siteLogBrowse_ = nullptr;  // "siteLogBrowse"
    QCheckBox* siteLogStrict_ = nullptr;    // "siteLogStrict"
    // What the conversions said of each file (site log notes among them).
    QPlainTextEdit* notes_ = nullptr;  // "notes"
    // Archive files.
    QCheckBox* compactRinex_ = nullptr;    // 1081
    QCheckBox* gzip_ = nullptr;            // 1082
    QComboBox* period_ = nullptr;          // 1083
    QLabel* progressType_ = nullptr;       // 1037
    QLabel* progressLabel_ = nullptr;      // 1033
    QProgressBar* progressBar_ = nullptr;  // 1030
    QPushButton* start_ = nullptr;         // 1028
    QPushButton* cancel_ = nullptr;        // 1029
    QPushButton* exit_ = nullptr;          // 1034
    QToolButton* menuButton_ = nullptr;    // the gear with the window menu
};

// The dialog's icon (resource 129 of the template): drawn, not loaded.
QIcon dialogIcon();

}  // namespace obsforge
