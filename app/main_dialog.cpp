/*
 * Builds and runs the converter's main dialog, which turns a list of receiver logs into RINEX
 * files one log at a time. OnStart takes the first entry off the list, checks the marker, time and
 * antenna fields, fills settings_ and starts a CRinexThread. The worker's messages come back
 * through the DialogChannel to handleProgressEvent and OnJobResult on the interface thread. Each
 * file's result calls OnStart again until the list is empty or the user cancels. The worker reads
 * settings_ while it runs, so option handlers change it only when no worker exists; runNames_
 * lives for one whole run of the list.
 */
#include "app/main_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "app/about_dialog.h"
#include "app/dialog_channel.h"
#include "app/input_checks.h"
#include "app/platform.h"
#include "app/reference_lists.h"
#include "app/worker_thread.h"
#include "engine/automatic_site.h"
#include "engine/result_codes.h"
#include "sitelog/site_log.h"
#ifdef OBSFORGE_HAVE_CHARTS
#include "app/quality_window.h"
#include "qc/quality_check.h"
#endif
#include "obsforge/version.h"
#include "receiver/log_input.h"

namespace obsforge {

namespace {

using platform::BoxAnswer;
using platform::BoxButtons;
using platform::BoxIcon;

// The bar counts in tenths of a percent: OnProgressChange maps 37 % to 370.
constexpr int kBarRange = 1000;
// At most this many files are taken from one file dialog; the rest of the choice is dropped.
constexpr int kMaxFilesPerAdd = 100;
constexpr int kMarkerNameMax = 60;
constexpr double kAntennaHeightMax = 999.999;

// Characters read from each edit by the checks; the edits accept no more, so a
// check always sees the whole text the user typed.
constexpr int kSecondsChars = 11;
constexpr int kMinutesChars = 3;
constexpr int kLatDegreesChars = 3;
constexpr int kLonDegreesChars = 4;
constexpr int kHeightChars = 11;
constexpr int kWeekChars = 5;
constexpr int kTowChars = 7;
constexpr int kAntennaHeightChars = 9;
// checkFileAndFillSettings refuses an antenna height text longer than this before reading it.
constexpr int kAntennaHeightMaxLength = 7;

QString appName() {
    return platform::applicationName();
}

BoxAnswer box(QWidget* parent, const QString& text, const QString& caption,
              BoxIcon icon = BoxIcon::None, BoxButtons buttons = BoxButtons::Ok) {
    return platform::messageBox(parent, text, caption, icon, buttons);
}

template <class Widget>
Widget* named(Widget* widget, int id) {
    widget->setObjectName(QString::number(id));
    return widget;
}

// A maxChars of 0 leaves Qt's default length limit. The minimum width is the sample's advance plus
// two average characters, so a value as wide as the sample fits without scrolling.
QLineEdit* edit(int id, int maxChars, const char* sample, QWidget* parent) {
    auto* line = named(new QLineEdit(parent), id);
    if (maxChars > 0) line->setMaxLength(maxChars);
    // Wide enough for its sample text in the current font, so the dialog
    // scales with the system font.
    const QFontMetrics metrics(line->font());
    line->setMinimumWidth(metrics.horizontalAdvance(QString::fromLatin1(sample)) +
                          metrics.averageCharWidth() * 2);
    return line;
}

QString text(QLineEdit* line, int maxChars) {
    return line->text().left(maxChars);
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

}  // namespace

// Drawn on a 64 by 64 transparent pixmap at each call; the About box takes a 32 by 32 pixmap of
// it.
QIcon dialogIcon() {
    // A receiver antenna over a globe, drawn so that no image file is needed.
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(20, 60, 120), 3));
    painter.setBrush(QColor(70, 140, 210));
    painter.drawEllipse(QRectF(6, 14, 44, 44));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(230, 240, 255), 2));
    painter.drawEllipse(QRectF(18, 14, 20, 44));
    painter.drawLine(QPointF(6, 36), QPointF(50, 36));
    painter.setPen(QPen(QColor(200, 60, 30), 4));
    painter.drawLine(QPointF(46, 18), QPointF(58, 6));
    painter.drawArc(QRectF(40, 0, 24, 24), 200 * 16, 100 * 16);
    painter.end();
    return QIcon(pixmap);
}

CObsforgeDlg::CObsforgeDlg(std::unique_ptr<ConversionRunner> runner, QWidget* parent)
    : QDialog(parent), runner_(std::move(runner)) {
    DialogChannel::Handlers handlers;
    handlers.progress = [this](const ProgressEvent& event) { handleProgressEvent(event); };
    handlers.jobResult = [this](int code) { OnJobResult(code); };
    handlers.messageBox = [this](const std::string& text, MessageBoxKind kind) {
        handleEngineBox(text, kind);
    };
    // A child of the dialog, so Qt deletes it together with the dialog, after the destructor has
    // shut it down.
    channel_ = new DialogChannel(std::move(handlers), this);
    setObjectName(QStringLiteral("102"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    buildControls();
    // OnInitDialog sets every control's starting state, so buildControls must come first.
    OnInitDialog();
}

CObsforgeDlg::~CObsforgeDlg() {
    // The dialog can end (Enter, Escape) while a file is converted: stop the
    // job at its next poll, release it from any wait on this window, let it end.
    if (currentWorker_) {
        channel_->requestCancel();
        channel_->shutdown();
        currentWorker_.reset();
    }
    channel_->shutdown();
}

// Creates every control, with this dialog or its group boxes as parent so that Qt deletes them
// with the dialog, and connects each signal to its handler.
void CObsforgeDlg::buildControls() {
    auto* top = new QVBoxLayout(this);

    // Header: the window menu (the gear) and the two hints.
    auto* header = new QHBoxLayout;
    menuButton_ = new QToolButton(this);
    menuButton_->setObjectName(QStringLiteral("windowMenu"));
    menuButton_->setText(QString::fromUtf8("\u2699"));
    menuButton_->setToolTip(tr("Window menu"));
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(menuButton_);
    menu->setObjectName(QStringLiteral("systemMenu"));
    menuButton_->setMenu(menu);
    header->addWidget(menuButton_, 0, Qt::AlignTop);
    auto* hints = new QVBoxLayout;
    hints->addWidget(
        new QLabel(QStringLiteral("Push 'Output directory' to select where to put the output files "
                                  "(default is the locatin of the input file)"),
                   this));
    hints->addWidget(new QLabel(
        QStringLiteral("Push 'Add' to seelct one or more files. 'Start' to process."), this));
    header->addLayout(hints, 1);
    top->addLayout(header);

    // Input list and output area.
    auto* files = new QGridLayout;
    addInputFiles_ = named(new QPushButton(QStringLiteral("Add Input Files:"), this), 1056);
    inputList_ = named(new QListWidget(this), 1057);
    inputList_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Sorting is on, so an added path lands in name order, and OnStart's item 0 is the first name
    // rather than the first file added.
    inputList_->setSortingEnabled(true);
    inputList_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    inputList_->setMinimumHeight(QFontMetrics(font()).height() * 6);
    delete_ = named(new QPushButton(QStringLiteral("Delete"), this), 1058);
    auto* listButtons = new QVBoxLayout;
    listButtons->addWidget(addInputFiles_);
    listButtons->addStretch(1);
    listButtons->addWidget(delete_);
    files->addLayout(listButtons, 0, 0);
    files->addWidget(inputList_, 0, 1, 1, 2);

    outputDirButton_ = named(new QPushButton(QStringLiteral("&Output directory:"), this), 1001);
    outputDir_ = named(new QLineEdit(this), 1003);
    outputDir_->setPlaceholderText(QStringLiteral("next to each log"));
    outputDir_->setToolTip(
        QStringLiteral("Where every file of the list goes; empty: next to each log. Missing "
                       "folders are made."));
    files->addWidget(outputDirButton_, 1, 0);
    files->addWidget(outputDir_, 1, 1, 1, 2);

    auto* workingOnLabel = new QLabel(QStringLiteral("Working On:"), this);
    workingOnLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    workingOnLabel->setEnabled(false);
    workingOn_ = named(new QLineEdit(this), 1002);
    files->addWidget(workingOnLabel, 2, 0);
    files->addWidget(workingOn_, 2, 1, 1, 2);

    auto* outputFileLabel = new QLabel(QStringLiteral("Output File"), this);
    outputFileLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    outputFileLabel->setEnabled(false);
    outputFile_ = named(new QLineEdit(this), 1004);
    outputFile_->setMinimumWidth(QFontMetrics(font()).horizontalAdvance(
        QStringLiteral("XXXX00XXX_R_20240011200_01D_01S_MO.rnx")));
    files->addWidget(outputFileLabel, 3, 0);
    auto* nameParts = new QHBoxLayout;
    nameParts->addWidget(outputFile_, 2);
    auto* siteLabel = new QLabel(QStringLiteral("Site"), this);
    site_ = edit(1042, 4, "XXXX", this);
    site_->setMaximumWidth(site_->minimumWidth() * 3 / 2);
    site_->setPlaceholderText(QStringLiteral("auto"));
    // Allows letters and digits only, at most four. checkFileAndFillSettings still demands exactly
    // four when the user typed a site.
    site_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[A-Za-z0-9]{0,4}")), site_));
    site_->setToolTip(
        QStringLiteral("The site that names both versions' files: the site log's, else the "
                       "first four letters and digits of the log's name. A site typed here "
                       "names every log of the list; empty it to take each log's own again."));
    nameParts->addWidget(siteLabel);
    nameParts->addWidget(site_);
    nameParts->addSpacing(12);
    nameParts->addWidget(new QLabel(QStringLiteral("Monument"), this));
    monument_ = named(new QComboBox(this), 1061);
    nameParts->addWidget(monument_);
    nameParts->addWidget(new QLabel(QStringLiteral("Receiver"), this));
    receiver_ = named(new QComboBox(this), 1062);
    nameParts->addWidget(receiver_);
    nameParts->addWidget(new QLabel(QStringLiteral("Country"), this));
    country_ = named(new QComboBox(this), 1060);
    country_->setMaxVisibleItems(12);
    nameParts->addWidget(country_);
    stream_ = named(new QCheckBox(QStringLiteral("Stream"), this), 1017);
    nameParts->addWidget(stream_);
    nameParts->addStretch(1);
    files->addLayout(nameParts, 3, 1, 1, 2);
    files->setColumnStretch(1, 1);
    top->addLayout(files);

    // Station area: antenna, interval and leap seconds, marker, time window.
    auto* station = new QGroupBox(this);
    station->setObjectName(QStringLiteral("stationGroup"));
    auto* grid = new QGridLayout(station);

    auto* antennaFrame = new QGroupBox(QStringLiteral("Antenna Type"), station);
    auto* antennaLayout = new QHBoxLayout(antennaFrame);
    antenna_ = named(new QComboBox(antennaFrame), 1053);
    antenna_->setMaxVisibleItems(12);
    antennaLayout->addWidget(antenna_);
    grid->addWidget(antennaFrame, 0, 0, 2, 2);

    auto* heightRow = new QHBoxLayout;
    heightRow->addWidget(new QLabel(QStringLiteral("Antenna height above marker: "), station));
    antennaHeight_ = edit(1027, kAntennaHeightChars, "999.999", station);
    heightRow->addWidget(antennaHeight_);
    heightRow->addWidget(new QLabel(QStringLiteral("meters"), station));
    heightRow->addStretch(1);
    grid->addLayout(heightRow, 2, 0, 1, 2);

    v211_ = named(new QCheckBox(QStringLiteral("Output v2.11"), station), 1031);
    v304_ = named(new QCheckBox(QStringLiteral("Output v3.04"), station), 1035);
    doppler_ = named(new QCheckBox(QStringLiteral("Output doppler"), station), 1025);
    snr_ = named(new QCheckBox(QStringLiteral("Output SNR"), station), 1038);
    fortranD_ = named(new QCheckBox(QStringLiteral("FortranD"), station), 1026);
    freq2L_ = named(new QCheckBox(QStringLiteral("Output Freq 2L"), station), 1045);
    galileoE1B_ = named(new QCheckBox(QStringLiteral("Output Galileo E1B"), station), 1047);
    ephemerisOnlyBox_ =
        named(new QCheckBox(
                  QStringLiteral("Output Satellittes only if they are included in the ephemeris"),
                  station),
              1066);
    grid->addWidget(v211_, 3, 0);
    grid->addWidget(fortranD_, 3, 1);
    grid->addWidget(v304_, 4, 0);
    grid->addWidget(freq2L_, 4, 1);
    grid->addWidget(doppler_, 5, 0);
    grid->addWidget(galileoE1B_, 5, 1);
    grid->addWidget(snr_, 6, 0);
    grid->addWidget(ephemerisOnlyBox_, 6, 1, 1, 2);
#ifdef OBSFORGE_HAVE_CHARTS
    qualityCheckBox_ =
        new QCheckBox(QStringLiteral("Quality check (figure after each file)"), station);
    qualityCheckBox_->setObjectName(QStringLiteral("qualityCheck"));
    grid->addWidget(qualityCheckBox_, 7, 0, 1, 2);
#endif

    // Archive files, in the free cells under the leap-second choices.
    auto* archive = new QGroupBox(QStringLiteral("Archive files"), station);
    auto* archiveLayout = new QGridLayout(archive);
    compactRinex_ = named(new QCheckBox(QStringLiteral("Compact RINEX"), archive), 1081);
    gzip_ = named(new QCheckBox(QStringLiteral("gzip"), archive), 1082);
    period_ = named(new QComboBox(archive), 1083);
    archiveLayout->addWidget(compactRinex_, 0, 0);
    archiveLayout->addWidget(gzip_, 0, 1);
    archiveLayout->addWidget(new QLabel(QStringLiteral("Files per"), archive), 1, 0);
    archiveLayout->addWidget(period_, 1, 1);
    grid->addWidget(archive, 3, 2, 3, 1, Qt::AlignTop);

    auto* intervalRow = new QHBoxLayout;
    intervalRow->addWidget(new QLabel(QStringLiteral("Output Interval"), station));
    interval_ = named(new QComboBox(station), 1049);
    intervalRow->addWidget(interval_);
    intervalRow->addWidget(new QLabel(QStringLiteral("seconds"), station));
    intervalRow->addStretch(1);
    grid->addLayout(intervalRow, 0, 2);
    auto* leapRow = new QHBoxLayout;
    leapRow->addWidget(new QLabel(QStringLiteral("Leap seconds"), station));
    leapSeconds_ = edit(1032, 0, "0000", station);
    leapRow->addWidget(leapSeconds_);
    leapRow->addWidget(new QLabel(QStringLiteral("seconds"), station));
    leapRow->addStretch(1);
    grid->addLayout(leapRow, 1, 2);
    searchLeap_ = named(new QCheckBox(QStringLiteral("Search for Leap Second"), station), 1041);
    grid->addWidget(searchLeap_, 2, 2);

    auto* marker = new QGridLayout;
    useMarker_ = named(new QCheckBox(QStringLiteral("Use Marker position:"), station), 1039);
    marker->addWidget(useMarker_, 0, 0, 1, 5);
    marker->addWidget(new QLabel(QStringLiteral("Marker name:"), station), 1, 0);
    markerName_ = edit(1005, 0, "XXXXXXXXXXXXXX", station);
    marker->addWidget(markerName_, 1, 1, 1, 4);
    latDeg_ = edit(1010, kLatDegreesChars, "-90", station);
    latMin_ = edit(1011, kMinutesChars, "60", station);
    latSec_ = edit(1012, kSecondsChars, "60.000000", station);
    lonDeg_ = edit(1013, kLonDegreesChars, "-180", station);
    lonMin_ = edit(1014, kMinutesChars, "60", station);
    lonSec_ = edit(1015, kSecondsChars, "60.000000", station);
    height_ = edit(1016, kHeightChars, "-99999.9990", station);
    marker->addWidget(new QLabel(QStringLiteral("Latitude: "), station), 2, 0);
    marker->addWidget(latDeg_, 2, 1);
    marker->addWidget(latMin_, 2, 2);
    marker->addWidget(latSec_, 2, 3);
    marker->addWidget(new QLabel(QStringLiteral("DMS"), station), 2, 4);
    marker->addWidget(new QLabel(QStringLiteral("Longitude: "), station), 3, 0);
    marker->addWidget(lonDeg_, 3, 1);
    marker->addWidget(lonMin_, 3, 2);
    marker->addWidget(lonSec_, 3, 3);
    marker->addWidget(new QLabel(QStringLiteral("Height: "), station), 4, 0);
    marker->addWidget(height_, 4, 1, 1, 2);
    marker->addWidget(new QLabel(QStringLiteral("Meters"), station), 4, 3);
    grid->addLayout(marker, 0, 3, 7, 1, Qt::AlignTop);

    auto* times = new QGridLayout;
    startTime_ = named(new QCheckBox(QStringLiteral("Output start time:"), station), 1040);
    startWeek_ = edit(1020, kWeekChars, "99999", station);
    startTow_ = edit(1021, kTowChars, "604800", station);
    endTime_ = named(new QCheckBox(QStringLiteral("Output end time:"), station), 1043);
    endWeek_ = edit(1022, kWeekChars, "99999", station);
    endTow_ = edit(1023, kTowChars, "604800", station);
    times->addWidget(startTime_, 0, 0, 1, 4);
    times->addWidget(new QLabel(QStringLiteral("Week: "), station), 1, 0);
    times->addWidget(startWeek_, 1, 1);
    times->addWidget(new QLabel(QStringLiteral("Tow: "), station), 1, 2);
    times->addWidget(startTow_, 1, 3);
    times->setRowMinimumHeight(2, QFontMetrics(font()).height());
    times->addWidget(endTime_, 3, 0, 1, 4);
    times->addWidget(new QLabel(QStringLiteral("Week: "), station), 4, 0);
    times->addWidget(endWeek_, 4, 1);
    times->addWidget(new QLabel(QStringLiteral("Tow: "), station), 4, 2);
    times->addWidget(endTow_, 4, 3);
    grid->addLayout(times, 0, 4, 7, 1, Qt::AlignTop);

    // Station metadata: an IGS site log, or a directory of them (each log takes its site's).
    auto* siteLogRow = new QHBoxLayout;
    siteLogRow->addWidget(new QLabel(QStringLiteral("Site log (file or directory):"), station));
    siteLog_ = new QLineEdit(station);
    siteLog_->setObjectName(QStringLiteral("siteLog"));
    siteLog_->setPlaceholderText(QStringLiteral("none: the header values above"));
    siteLogRow->addWidget(siteLog_, 1);
    siteLogBrowse_ = new QPushButton(QStringLiteral("..."), station);
    siteLogBrowse_->setObjectName(QStringLiteral("siteLogBrowse"));
    siteLogRow->addWidget(siteLogBrowse_);
    siteLogStrict_ = new QCheckBox(QStringLiteral("Fail on a receiver mismatch"), station);
    siteLogStrict_->setObjectName(QStringLiteral("siteLogStrict"));
    siteLogRow->addWidget(siteLogStrict_);
    grid->addLayout(siteLogRow, 8, 0, 1, 5);
    grid->setColumnStretch(3, 1);
    top->addWidget(station);

    notes_ = new QPlainTextEdit(this);
    notes_->setObjectName(QStringLiteral("notes"));
    notes_->setReadOnly(true);
    notes_->setPlaceholderText(QStringLiteral("Notes"));
    notes_->setMaximumHeight(QFontMetrics(font()).height() * 5);
    top->addWidget(notes_);

    // Progress and commands.
    auto* labels = new QHBoxLayout;
    progressType_ = named(new QLabel(QStringLiteral("Progress Type:"), this), 1037);
    progressType_->setMinimumWidth(
        QFontMetrics(font()).horizontalAdvance(QStringLiteral("3/3 Measurement  ")));
    progressLabel_ = named(new QLabel(QStringLiteral("Progress:"), this), 1033);
    labels->addWidget(progressType_);
    labels->addWidget(progressLabel_, 1);
    top->addLayout(labels);
    progressBar_ = named(new QProgressBar(this), 1030);
    progressBar_->setTextVisible(false);
    top->addWidget(progressBar_);

    auto* commands = new QHBoxLayout;
    commands->addStretch(1);
    start_ = named(new QPushButton(QStringLiteral("&Start"), this), 1028);
    cancel_ = named(new QPushButton(QStringLiteral("&Cancel"), this), 1029);
    exit_ = named(new QPushButton(QStringLiteral("E&xit"), this), 1034);
    for (QPushButton* button : {start_, cancel_, exit_}) commands->addWidget(button);
    top->addLayout(commands);

    // Enter is handled by the dialog itself (see keyPressEvent).
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    // The message map.
    connect(addInputFiles_, &QPushButton::clicked, this, [this] { OnAddInputFiles(); });
    connect(delete_, &QPushButton::clicked, this, [this] { OnDelete(); });
    // The notes are cleared only by the Start button, so OnStart's own calls for the next files
    // keep adding to them.
    connect(start_, &QPushButton::clicked, this, [this] {
        notes_->clear();
        OnStart();
    });
    connect(cancel_, &QPushButton::clicked, this, [this] { OnCancelJob(); });
    connect(exit_, &QPushButton::clicked, this, [this] { OnExit(); });
    connect(useMarker_, &QCheckBox::clicked, this, [this] { OnUseMarkerPosition(); });
    connect(startTime_, &QCheckBox::clicked, this, [this] { OnStartTime(); });
    connect(endTime_, &QCheckBox::clicked, this, [this] { OnEndTime(); });
    connect(fortranD_, &QCheckBox::clicked, this, [this] { OnFortranD(); });
    connect(ephemerisOnlyBox_, &QCheckBox::clicked, this, [this] { OnEphemerisOnly(); });
    // refreshNameParts returns at once while refreshing_ is set, so filling these combos in
    // OnInitDialog does not run it.
    for (QComboBox* combo : {country_, monument_, receiver_}) {
        connect(combo, &QComboBox::currentIndexChanged, this, [this] { refreshNameParts(); });
    }
    connect(stream_, &QCheckBox::clicked, this, [this] { refreshNameParts(); });
    // textEdited fires only for the user's typing, so the upper-casing setText in OnSiteEdited
    // does not call it again.
    connect(site_, &QLineEdit::textEdited, this,
            [this](const QString& text) { OnSiteEdited(text); });
    // When the user leaves the site edit emptied, the automatic site is shown again.
    connect(site_, &QLineEdit::editingFinished, this, [this] { refreshAutomaticSite(); });
    connect(siteLog_, &QLineEdit::editingFinished, this, [this] { refreshAutomaticSite(); });
    connect(outputDirButton_, &QPushButton::clicked, this, [this] { OnOutputDirectory(); });
    // Only the user's typing becomes the choice. The per-file directory that
    // checkFileAndFillSettings puts in the edit with setText does not emit textEdited.
    connect(outputDir_, &QLineEdit::textEdited, this,
            [this](const QString& text) { outputChoice_ = text; });
    connect(siteLogBrowse_, &QPushButton::clicked, this, [this] { OnBrowseSiteLog(); });
}

// Sets every control to its starting state. The order at the end matters: the combos are filled
// with refreshing_ set, then the enable handlers and refreshNameParts run once on the final state.
void CObsforgeDlg::OnInitDialog() {
    setWindowTitle(QStringLiteral(
        "<=== Press the Gear Icon and select 'About' for version and copyright for the Obsforge"));

    // The window menu gets the About item (command 16).
    QMenu* menu = menuButton_->menu();
    menu->addSeparator();
    QAction* about = menu->addAction(QStringLiteral("&About..."));
    about->setObjectName(QStringLiteral("aboutAction"));
    connect(about, &QAction::triggered, this, [this] { OnSysCommand(kAboutCommand); });

    programVersion_ = QString::fromLatin1(kVersionText);
    setWindowIcon(dialogIcon());

    markerName_->setText(QStringLiteral("XXXX"));
    antennaHeight_->setText(QStringLiteral("0.000"));
    for (QLineEdit* line : {leapSeconds_, outputFile_, startWeek_, startTow_, endWeek_, endTow_})
        line->clear();
    progressType_->setText(QStringLiteral("Type:"));
    progressLabel_->setText(QStringLiteral("Progress:"));

    v211_->setChecked(false);
    v304_->setChecked(true);
    doppler_->setChecked(true);
    snr_->setChecked(true);
    fortranD_->setChecked(false);
    freq2L_->setChecked(true);
    galileoE1B_->setChecked(false);
    ephemerisOnlyBox_->setChecked(false);
    compactRinex_->setChecked(false);
    gzip_->setChecked(false);
    period_->clear();
    for (const char* choice : {"log", "15 minutes", "hour", "day"})
        period_->addItem(QString::fromLatin1(choice));
    period_->setCurrentIndex(0);
    searchLeap_->setChecked(true);
    stream_->setChecked(false);
    useMarker_->setChecked(false);
    startTime_->setChecked(false);
    endTime_->setChecked(false);
    // All are enabled at start. freq2L_, searchLeap_ and galileoE1B_ are then disabled, so the
    // user cannot change their initial states before checkFileAndFillSettings reads them.
    for (QWidget* enabled :
         std::initializer_list<QWidget*>{v211_, v304_, doppler_, snr_, fortranD_, ephemerisOnlyBox_,
                                         markerName_, antennaHeight_, leapSeconds_, outputFile_})
        enabled->setEnabled(true);
    freq2L_->setEnabled(false);
    searchLeap_->setEnabled(false);
    galileoE1B_->setEnabled(false);
    galileoE1B_->setVisible(false);
    // Read-only: the worker fills it through kOutputFileMessage.
    outputFile_->setReadOnly(true);
    outputDirButton_->setEnabled(true);
    outputDir_->setReadOnly(false);
    outputDir_->setEnabled(true);
    site_->setVisible(true);
    site_->setEnabled(true);

    progressBar_->setRange(0, kBarRange);
    progressBar_->setValue(0);

    antenna_->clear();
    interval_->clear();
    inputList_->clear();
    workingOn_->clear();
    workingOn_->setReadOnly(true);
    workingOn_->setEnabled(false);
    outputDir_->clear();

    // With siteTyped_ false, the site edit follows each log until the user types a site.
    siteText_.clear();
    siteTyped_ = false;

    // Inserted in table order: the lists show the entries as given, not sorted.
    refreshing_ = true;
    for (QComboBox* digits : {monument_, receiver_}) {
        digits->clear();
        for (std::string_view digit : kDigitEntries)
            digits->addItem(QString::fromLatin1(digit.data(), qsizetype(digit.size())));
    }
    for (std::string_view type : antennaTypes())
        antenna_->addItem(QString::fromLatin1(type.data(), qsizetype(type.size())));
    // kInitialAntennaEntry also means "no choice": applySiteLogToSettings lets the site log's
    // antenna win while this entry is selected.
    antenna_->setCurrentIndex(kInitialAntennaEntry);
    for (std::string_view entry : kIntervalEntries)
        interval_->addItem(QString::fromLatin1(entry.data(), qsizetype(entry.size())));
    interval_->setCurrentIndex(0);
    country_->clear();
    for (const CountryEntry& entry : countryTable())
        country_->addItem(QString::fromLatin1(entry.code.data(), qsizetype(entry.code.size())));
    monument_->setCurrentIndex(kInitialMonumentEntry);
    receiver_->setCurrentIndex(kInitialReceiverEntry);
    country_->setCurrentIndex(country_->findText(QStringLiteral("USA"), Qt::MatchExactly));
    refreshing_ = false;

    cancel_->setEnabled(false);

    // Called once so that the marker and time edits start disabled, matching their unchecked
    // boxes.
    OnUseMarkerPosition();
    OnStartTime();
    OnEndTime();

    // Pushes the still-empty siteText_ into the site edit before refreshNameParts reads it back.
    UpdateData(false);
    refreshNameParts();
}

void CObsforgeDlg::UpdateData(bool saveAndValidate) {
    // The dialog's one bound field: the site text of the hidden edit 1042.
    if (saveAndValidate)
        siteText_ = site_->text();
    else
        site_->setText(siteText_);
}

// ---------------------------------------------------------------------------
// Input list

void CObsforgeDlg::OnAddInputFiles() {
    platform::FileDialogRequest request;
    // "*" rather than "*.*": on this system many files have no extension.
    request.filter = QStringLiteral("Receiver data Files (*.dat );;All Files (*)");
    request.defaultSuffix = QStringLiteral("dat");
    const std::optional<QStringList> chosen =
        platform::chooseExistingFiles(this, QStringLiteral("Add Input Files"), request);
    // No choice, as when the file dialog is cancelled, leaves the list as it was.
    if (!chosen) return;

    int added = 0;
    for (const QString& path : *chosen) {
        // With 150 files chosen, the first 100 non-empty paths are added and the rest are dropped
        // without a message.
        if (added == kMaxFilesPerAdd) break;
        if (path.isEmpty()) continue;  // an empty entry would stop the list
        inputList_->addItem(path);
        ++added;
    }
    workingOn_->clear();
    // The site field follows the list's first entry, which sorting may have changed.
    refreshAutomaticSite();

    if (chosen->isEmpty()) return;
    const QString& first = chosen->front();
    std::string error;
    // Only the first chosen file is opened, as an early warning. The result is only tested, the
    // entries stay on the list even when it fails, and the error text is cut to 1024 characters.
    if (!LogInput::open(utf8(first), &error)) {
        box(this,
            QStringLiteral("Unable to Open (%1) : %2")
                .arg(first, QString::fromStdString(error).left(1024)),
            QStringLiteral("Information"));
    }
}

// Removes the selected row and selects the row that moved into its place, or the new last row.
// Deleting row 1 of five selects the new row 1; deleting row 4 of five selects row 3.
void CObsforgeDlg::OnDelete() {
    int row = -1;
    for (int i = 0; i < inputList_->count(); ++i) {
        if (inputList_->item(i)->isSelected()) {
            row = i;
            break;
        }
    }
    if (row < 0) return;
    delete inputList_->takeItem(row);
    refreshAutomaticSite();
    const int count = inputList_->count();
    if (count == 0) return;
    const int next = row < count ? row : count - 1;
    inputList_->setCurrentRow(next);
    inputList_->item(next)->setSelected(true);
}

// ---------------------------------------------------------------------------
// Option handlers

void CObsforgeDlg::OnUseMarkerPosition() {
    // The edits are only enabled or disabled and keep their text; checkPositionAndTimes empties
    // them at Start when the box is off.
    const bool on = useMarker_->isChecked();
    for (QLineEdit* line : {latDeg_, latMin_, latSec_, lonDeg_, lonMin_, lonSec_, height_})
        line->setEnabled(on);
}

void CObsforgeDlg::OnStartTime() {
    startWeek_->setEnabled(startTime_->isChecked());
    startTow_->setEnabled(startTime_->isChecked());
}

void CObsforgeDlg::OnEndTime() {
    endWeek_->setEnabled(endTime_->isChecked());
    endTow_->setEnabled(endTime_->isChecked());
}

void CObsforgeDlg::OnFortranD() {
    const bool checked = fortranD_->isChecked();
    const QString question = checked
                                 ? QStringLiteral(
                                       "FORTRAN 'D' checked. Enter YES to keep this, NO to use the "
                                       "default of FORTRAN 'E'")
                                 : QStringLiteral(
                                       "FORTRAN 'D' not checked. Enter YES to keep the default of "
                                       "FORTRAN 'E', NO to use FORTRAN 'D'");
    // The box confirms the click: No undoes it, so the checkbox ends in the state the user
    // confirmed.
    if (box(this, question, appName(), BoxIcon::Question, BoxButtons::YesNo) == BoxAnswer::No)
        fortranD_->setChecked(!checked);
    // A running job keeps the settings it started with.
    if (!currentWorker_) settings_.fortranD = fortranD_->isChecked();
}

void CObsforgeDlg::OnEphemerisOnly() {
    const BoxAnswer answer =
        box(this,
            QStringLiteral("Enter YES to use only satellites included in the ephemeris, NO to "
                           "generate observations for all satellites. "),
            appName(), BoxIcon::Question, BoxButtons::YesNo);
    // The answer alone decides the state, whatever the click did: Yes checks the box and No clears
    // it. OnStart copies ephemerisOnly_ into the settings for every file.
    ephemerisOnlyBox_->setChecked(answer == BoxAnswer::Yes);
    ephemerisOnly_ = answer == BoxAnswer::Yes;
    if (!currentWorker_) settings_.ephemerisOnly = ephemerisOnly_;
}

// Reads the site, monument, receiver, country and stream choices into the name-part members, and
// into settings_ when no worker runs. refreshing_ stops the re-entry that its own setCurrentIndex
// calls would cause.
void CObsforgeDlg::refreshNameParts() {
    if (refreshing_) return;
    refreshing_ = true;
    UpdateData(true);
    // The automatic site is the engine's to settle for each log (site log, else the log's name).
    siteCode_ = siteTyped_ && !siteText_.isEmpty() ? utf8(siteText_.toUpper()) : "XXXX";
    if (monument_->currentIndex() < 0) monument_->setCurrentIndex(0);
    monumentNumber_ = utf8(monument_->currentText());
    if (receiver_->currentIndex() < 0) receiver_->setCurrentIndex(0);
    receiverNumber_ = utf8(receiver_->currentText());
    // The user's choice of country names the files; "USA" until one is made.
    if (country_->currentIndex() < 0)
        country_->setCurrentIndex(country_->findText(QStringLiteral("USA"), Qt::MatchExactly));
    countryCode_ = utf8(country_->currentText());
    dataSource_ = stream_->isChecked() ? "_S_" : "_R_";
    if (!currentWorker_) applyNamePartsToSettings();
    UpdateData(false);
    refreshing_ = false;
}

void CObsforgeDlg::applyNamePartsToSettings() {
    settings_.siteCode = siteCode_;
    settings_.monumentNumber = monumentNumber_;
    settings_.receiverNumber = receiverNumber_;
    settings_.countryCode = countryCode_;
    settings_.dataSource = dataSource_;
}

// With a site log, the dialog's initial choices are no choice: the site log's
// values take their place, and only what the user changed wins over it.
void CObsforgeDlg::applySiteLogToSettings() {
    settings_.siteLogPath = utf8(siteLog_->text().trimmed());
    settings_.siteLogStrict = !settings_.siteLogPath.empty() && siteLogStrict_->isChecked();
    // The Given flags are reset first, so with no site log every one of them stays false.
    settings_.antennaHeightGiven = false;
    settings_.monumentGiven = false;
    settings_.receiverNumberGiven = false;
    settings_.countryGiven = false;
    if (settings_.siteLogPath.empty()) return;
    // With a site log, the initial marker name "XXXX" counts as no name and is cleared.
    if (settings_.markerName == "XXXX") settings_.markerName.clear();
    if (antenna_->currentIndex() == kInitialAntennaEntry) {
        settings_.useDefaultAntenna = true;
        settings_.antennaType.clear();
    }
    // A height of 0, the initial value, counts as not given; any other height wins over the site
    // log, even one typed to match it.
    settings_.antennaHeightGiven = settings_.antennaHeight != 0;
    settings_.monumentGiven = monument_->currentIndex() != kInitialMonumentEntry;
    settings_.receiverNumberGiven = receiver_->currentIndex() != kInitialReceiverEntry;
    // Country counts as given only when it is not "USA", so choosing "USA" by hand cannot win over
    // the site log.
    settings_.countryGiven = country_->currentText() != QStringLiteral("USA");
}

void CObsforgeDlg::OnBrowseSiteLog() {
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("Site log"), siteLog_->text(),
                                     QStringLiteral("IGS site logs (*.log *.LOG);;All files (*)"));
    if (!path.isEmpty()) siteLog_->setText(path);
    // Runs even when the file dialog was cancelled, so the site also follows a path typed into the
    // edit.
    refreshAutomaticSite();
}

// Shows the site that automaticSiteCode gives for the log being converted, or else for the list's
// first entry. It passes only the file name after the last '/' and the site log path; with no log,
// the site is empty.
void CObsforgeDlg::refreshAutomaticSite() {
    // A site the user typed is left alone; an emptied one falls back to the automatic site.
    if (siteTyped_ && !site_->text().isEmpty()) return;
    siteTyped_ = false;
    QString log = workingOn_->text();
    // While "/data/abcd0010.dat" converts, only "abcd0010.dat" is passed on.
    if (log.isEmpty() && inputList_->count() > 0) log = inputList_->item(0)->text();
    const QString site =
        log.isEmpty()
            ? QString()
            : QString::fromStdString(automaticSiteCode(utf8(log.section(QLatin1Char('/'), -1)),
                                                       utf8(siteLog_->text().trimmed())));
    siteText_ = site;
    site_->setText(site);
}

void CObsforgeDlg::OnSiteEdited(const QString& text) {
    // Site codes are upper case in every file name that keeps case.
    if (text != text.toUpper()) {
        // setText moves the cursor to the end, so it is put back and typing in the middle keeps
        // its place.
        const int cursor = site_->cursorPosition();
        site_->setText(text.toUpper());
        site_->setCursorPosition(cursor);
    }
    // Emptied: the logs take their own sites again, shown when the edit is left.
    siteTyped_ = !text.isEmpty();
    refreshNameParts();
}

void CObsforgeDlg::OnOutputDirectory() {
    // Ignored while a file converts: the running job keeps the directory it was given.
    if (currentWorker_) return;
    const QString start = outputChoice_.isEmpty() ? QDir::homePath() : outputChoice_;
    const std::optional<QString> chosen =
        platform::chooseDirectory(this, QStringLiteral("Output directory"), start);
    if (chosen) setOutputDirectory(*chosen);
}

void CObsforgeDlg::setOutputDirectory(const QString& directory) {
    outputChoice_ = directory;
    // During a job the edit shows the directory in use; a new choice appears once showIdleChoices
    // puts it back.
    if (!currentWorker_) outputDir_->setText(directory);
}

// Gives the log's own directory when no choice is set. Otherwise the choice is made absolute
// against the current directory, cleaned and ended with '/': "out/../data" from /home/u gives
// "/home/u/data/".
QString CObsforgeDlg::outputDirectoryFor(const QString& logDirectory) {
    if (outputChoice_.trimmed().isEmpty()) return logDirectory;
    const QString directory =
        QDir::cleanPath(QFileInfo(outputChoice_.trimmed()).absoluteFilePath());
    // cleanPath drops a trailing separator except on the root "/", hence the test.
    return directory.endsWith(QLatin1Char('/')) ? directory : directory + QLatin1Char('/');
}

void CObsforgeDlg::showNotes(const QString& file) {
    const ConversionSummary* summary = runner_->lastSummary();
    if (!summary) return;
    // Each note is prefixed with the log's file name, so the notes of several files stay apart in
    // one list.
    for (const std::string& note : summary->notes)
        notes_->appendPlainText(file + QStringLiteral(": ") + QString::fromStdString(note));
}

void CObsforgeDlg::OnSysCommand(int command) {
    if (command >= kAboutCommand && command <= 31) {
        CAboutDlg about(this);
        about.exec();
        // The version text the About box keeps is copied back after the box closes.
        programVersion_ = about.programVersion();
    }
}

// Stores the site edit through UpdateData before accept ends the modal loop.
void CObsforgeDlg::OnOK() {
    UpdateData(true);
    accept();
}

// ---------------------------------------------------------------------------
// Start and input checks

void CObsforgeDlg::OnStart() {
    // An empty list ends the run: kResultJobComplete goes through OnJobResult like a worker's
    // result, which shows the completion box and returns to idle.
    if (inputList_->count() == 0) {
        OnJobResult(kResultJobComplete);
        return;
    }
    const QString path = inputList_->item(0)->text();
    // The entry leaves the list before any check, so a refused file is not tried again by the next
    // OnStart.
    delete inputList_->takeItem(0);
    if (path.isEmpty()) {
        // Taken off the list like any other entry, so the list still runs down.
        OnJobResult(6);
        return;
    }
    // workingOn_ names the file for the checks, the site and the notes until its result is
    // handled.
    workingOn_->setText(path);
    refreshAutomaticSite();
    // The failure codes 4, 5 and 6 are handed to OnJobResult as if a worker had returned them.
    if (!checkPositionAndTimes()) {
        OnJobResult(4);
        return;
    }
    if (!checkFileAndFillSettings()) {
        OnJobResult(5);
        return;
    }
    // Leap seconds come from the edit, or 0 when it is empty; the worker may write the edit back
    // through kLeapSecondsMessage.
    settings_.leapSeconds = 0;
    if (!leapSeconds_->text().isEmpty())
        settings_.leapSeconds = readInteger32(utf8(leapSeconds_->text()));
    // Re-reads the name parts so the settings match the site refreshed above.
    refreshNameParts();
    // ephemerisOnly_ also holds a change made during the previous job, which reaches the settings
    // here for the next file.
    settings_.ephemerisOnly = ephemerisOnly_;
    // The dialog replaces files at its output names, as its users expect (a link itself, never its
    // target).
    settings_.overwrite = true;
    // startWorker reports its own failure and puts the file back on the list, so nothing more is
    // done here.
    if (!startWorker()) return;
    start_->setEnabled(false);
    cancel_->setEnabled(true);
    outputDir_->setReadOnly(true);
    outputDirButton_->setEnabled(false);
}

// Checks and normalizes the marker position, the two time windows and the antenna height. A bad
// field gets a box and is cleared. Every field is checked even after one fails, so the user sees
// every problem of one Start.
bool CObsforgeDlg::checkPositionAndTimes() {
    bool result = true;

    // One row per marker edit: the characters read, integer or decimal, whether "-0" degrees are
    // kept, the allowed range, the box text and the printf format of the rewritten text.
    struct PositionField {
        QLineEdit* line;
        int chars;
        bool decimal;
        bool degrees;
        double low, high;
        const char* message;
        const char* format;
    };
    const PositionField fields[] = {
        {latSec_, kSecondsChars, true, false, 0, 60,
         "Please enter a marker position latitude seconds value between 0 and 60.", "%8.6f"},
        {latMin_, kMinutesChars, false, false, 0, 60,
         "Please enter a marker position latitude minutes value between 0 and 60.", "%2d"},
        {latDeg_, kLatDegreesChars, false, true, -90, 90,
         "Please enter a marker position latitude degrees value between -90 and +90.", "%2d"},
        {lonSec_, kSecondsChars, true, false, 0, 60,
         "Please enter a marker position longitude seconds value between 0 and 60.", "%8.6f"},
        {lonMin_, kMinutesChars, false, false, 0, 60,
         "Please enter a marker position longitude minautes value between 0 and 60.", "%2d"},
        {lonDeg_, kLonDegreesChars, false, true, -180, 180,
         "Please enter a marker position longitude degrees value between -180 and +180.", "%2d"},
        {height_, kHeightChars, true, false, -99999.999, 99999.999,
         "Please enter a marker position height value between -9999.999 and +99999.999.", "%8.4f"},
    };
    if (useMarker_->isChecked()) {
        for (const PositionField& field : fields) {
            const std::string value = utf8(text(field.line, field.chars));
            // Whole-number fields go through readInteger32, so "12.7" degrees reads as 12 and is
            // written back as "12".
            const double number = field.decimal ? readDecimal(value) : double(readInteger32(value));
            // Minutes and seconds stay below 60: 60 belongs to the next degree or minute.
            const bool sexagesimal = field.high == 60;
            // Written as !(in range) so that a NaN from readDecimal, as from the text "nan", is
            // refused too.
            if (!(number >= field.low &&
                  (sexagesimal ? number < field.high : number <= field.high))) {
                // The field is emptied, so at the next Start it reads as 0 and passes.
                box(this, QString::fromLatin1(field.message), QStringLiteral("Marker Position"));
                field.line->clear();
                result = false;
            } else if (field.decimal) {
                // Decimal fields are rewritten in their format: seconds "5" become "5.000000", and
                // height "12.3" becomes " 12.3000", padded to eight characters.
                field.line->setText(QString::asprintf(field.format, number));
            } else if (field.degrees && number == 0 && startsWithMinus(value)) {
                // Keeps the hemisphere of "-0" degrees for the angle's sign.
                field.line->setText(QStringLiteral("-0"));
            } else {
                // %2d pads a single digit, so "7" minutes becomes " 7", which readInteger32 later
                // skips past.
                field.line->setText(QString::asprintf(field.format, int(number)));
            }
        }
    } else {
        // With the marker unused, all seven edits are emptied so that no old position lingers.
        for (const PositionField& field : fields) field.line->clear();
    }

    checkTimeWindow(startTime_, startWeek_, startTow_, "Start Week", "Start TOW");
    checkTimeWindow(endTime_, endWeek_, endTow_, "End Week", "End TOW");

    if (!antennaHeight_->text().isEmpty()) {
        // A height of 1.5 is written back as " 1.500", six characters wide.
        const double height = readDecimal(utf8(text(antennaHeight_, kAntennaHeightChars)));
        if (!(height >= 0 && height <= kAntennaHeightMax)) {
            box(this, QStringLiteral("Please enter an antenna height value between 0 and 999.999."),
                QStringLiteral("Antenna Height"));
            antennaHeight_->clear();
            result = false;
        } else {
            antennaHeight_->setText(QString::asprintf("%6.3f", height));
        }
    }
    return result;
}

// With the box unchecked, the fields are not read. Both week and TOW are checked, so both boxes
// can show. On any problem the window is switched off, both fields are emptied and the enables are
// redone, so the conversion runs without that window.
bool CObsforgeDlg::checkTimeWindow(QCheckBox* box_, QLineEdit* week, QLineEdit* tow,
                                   const char* weekCaption, const char* towCaption) {
    if (!box_->isChecked()) return true;
    bool accepted = true;
    const std::string weekProblem = weekOrTowProblem(utf8(text(week, kWeekChars)), false, nullptr);
    if (!weekProblem.empty()) {
        box(this, QString::fromStdString(weekProblem), QString::fromLatin1(weekCaption));
        accepted = false;
    }
    const std::string towProblem = weekOrTowProblem(utf8(text(tow, kTowChars)), true, nullptr);
    if (!towProblem.empty()) {
        box(this, QString::fromStdString(towProblem), QString::fromLatin1(towCaption));
        accepted = false;
    }
    if (!accepted) {
        box_->setChecked(false);
        week->clear();
        tow->clear();
        // Both enable handlers run because this method serves both the start and the end window.
        OnStartTime();
        OnEndTime();
    }
    return accepted;
}

// Turns the controls into settings_ for the file in workingOn_ and opens the input. Each refusal
// after the open resets settings_.inputFile, so a refused file leaves no input held in the
// settings.
bool CObsforgeDlg::checkFileAndFillSettings() {
    const QString path = workingOn_->text();
    if (path.isEmpty()) {
        box(this, QStringLiteral("Please fill in input file name."), appName(), BoxIcon::Warning);
        return false;
    }

    // Paths are taken whole; the directory keeps its final separator.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // "/data/a.dat" splits into "/data/" and "a.dat"; a bare "a.dat" gets "./" as its directory.
    const QString directory = slash >= 0 ? path.left(slash + 1) : QStringLiteral("./");
    settings_.inputDirectory = utf8(directory);
    settings_.inputFileName = utf8(slash >= 0 ? path.mid(slash + 1) : path);
    // The files go to the user's directory when one is chosen, else next to the log.
    outputDir_->setText(outputDirectoryFor(directory));
    settings_.outputDirectory = utf8(outputDir_->text());

    namespace fs = std::filesystem;
    std::error_code status;
    const fs::path file(utf8(path));
    const fs::file_status fileStatus = fs::status(file, status);
    // A status error, or nothing at the path, refuses the file before any open.
    if (status || !fs::exists(fileStatus)) {
        box(this, QStringLiteral("Cannot get input file status."), appName());
        return false;
    }
    const bool regular = fs::is_regular_file(fileStatus);
    // Something that exists but is not a regular file, such as a directory, gets size -1, skips
    // the empty test and is refused below because nothing is opened for it. A failed size read is
    // not taken as empty.
    inputFileSize_ = regular ? int64_t(fs::file_size(file, status)) : -1;
    if (regular && !status && inputFileSize_ == 0) {
        box(this, QStringLiteral("Input file size is 0"), appName(), BoxIcon::Error);
        return false;
    }

    std::string openError;
    settings_.inputFile = regular ? LogInput::open(utf8(path), &openError) : nullptr;
    if (!settings_.inputFile) {
        box(this, QStringLiteral("Cannot open file \"%1\"!").arg(path), appName(), BoxIcon::Error);
        return false;
    }

    // The channel becomes the worker's progress window, so every engine message passes through its
    // pause and generation rules.
    settings_.progressWindow = channel_;

    if (antenna_->currentIndex() < 0) {
        antenna_->setCurrentIndex(0);
        settings_.antennaType.clear();
        settings_.useDefaultAntenna = true;
    } else {
        // Only the first 20 characters of the entry's text are sent as the antenna type.
        settings_.antennaType = utf8(antenna_->currentText().left(20));
        settings_.useDefaultAntenna = false;
    }

    const int intervalEntry = interval_->currentIndex();
    // Entries 1 to 6 hold a number of seconds, read from their text; entry 0, or any other index,
    // sets no interval.
    if (intervalEntry >= 1 && intervalEntry <= 6) {
        settings_.intervalGiven = true;
        settings_.intervalSeconds = uint32_t(interval_->currentText().toUInt());
    } else {
        settings_.intervalGiven = false;
        settings_.intervalSeconds = 0;
    }

    // A combo with no selection keeps the value refreshNameParts already put in settings_.
    if (monument_->currentIndex() >= 0) settings_.monumentNumber = utf8(monument_->currentText());
    if (receiver_->currentIndex() >= 0) settings_.receiverNumber = utf8(receiver_->currentText());
    if (country_->currentIndex() >= 0) settings_.countryCode = utf8(country_->currentText());
    settings_.dataSource = stream_->isChecked() ? "_S_" : "_R_";

    // The times come from the same whole texts the checks accepted.
    settings_.startTimeGiven = startTime_->isChecked();
    settings_.startTime = 0;
    // These texts passed checkTimeWindow; a refused window was unchecked there, so it is not
    // given.
    if (settings_.startTimeGiven)
        settings_.startTime = packGpsTime(readInteger32(utf8(text(startWeek_, kWeekChars))),
                                          readInteger32(utf8(text(startTow_, kTowChars))));
    settings_.endTimeGiven = endTime_->isChecked();
    settings_.endTime = 0;
    if (settings_.endTimeGiven)
        settings_.endTime = packGpsTime(readInteger32(utf8(text(endWeek_, kWeekChars))),
                                        readInteger32(utf8(text(endTow_, kTowChars))));

    settings_.useMarkerPosition = useMarker_->isChecked();
    // Zeroed first, so an unchecked marker box sends zeros.
    settings_.markerLatitude = 0;
    settings_.markerLongitude = 0;
    settings_.markerHeight = 0;
    if (settings_.useMarkerPosition) {
        // With "-12", "30" and "15.5", the latitude is packed as -123015.5.
        settings_.markerLatitude =
            packAngle(utf8(text(latDeg_, kLatDegreesChars)), utf8(text(latMin_, kMinutesChars)),
                      utf8(text(latSec_, kSecondsChars)));
        settings_.markerLongitude =
            packAngle(utf8(text(lonDeg_, kLonDegreesChars)), utf8(text(lonMin_, kMinutesChars)),
                      utf8(text(lonSec_, kSecondsChars)));
        settings_.markerHeight = readDecimal(utf8(text(height_, kHeightChars)));
    }

    settings_.markerName.clear();
    const std::string name = utf8(markerName_->text());
    // Counted in bytes of the file's text, so a name always fits its header field.
    if (name.size() > size_t(kMarkerNameMax)) {
        box(this,
            QString::asprintf("Marker name length cannot be greater than %d.", kMarkerNameMax),
            appName(), BoxIcon::Error);
        settings_.inputFile.reset();
        return false;
    }
    settings_.markerName = name;

    settings_.antennaHeight = 0;
    if (antennaHeight_->text().size() > kAntennaHeightMaxLength) {
        box(this, QString::asprintf("Antenna height can't be greater than %f.", kAntennaHeightMax),
            appName(), BoxIcon::Error);
        settings_.inputFile.reset();
        return false;
    }
    // An empty height edit reads as 0, which counts as not given when a site log is used.
    settings_.antennaHeight = readDecimal(utf8(antennaHeight_->text()));

    settings_.outputDoppler = doppler_->isChecked();
    settings_.outputSnr = snr_->isChecked();
    settings_.fortranD = fortranD_->isChecked();
    settings_.outputFreq2L = freq2L_->isChecked();
    settings_.outputGalileoE1B = galileoE1B_->isChecked();
    settings_.searchLeapSecond = searchLeap_->isChecked();
    settings_.compactRinex = compactRinex_->isChecked();
    settings_.gzip = gzip_->isChecked();
    static constexpr uint32_t kPeriodChoices[] = {0, kPeriod15Minutes, kPeriodHour, kPeriodDay};
    const int periodChoice = period_->currentIndex();
    // Index 0 ("log") gives 0; indexes 1 to 3 map to the 15-minute, hour and day periods.
    settings_.periodSeconds =
        periodChoice > 0 && periodChoice < 4 ? kPeriodChoices[periodChoice] : 0;
    // The site log check runs in either case, but its problem only counts for a non-empty path.
    if (const std::string problem = siteLogPathProblem(utf8(siteLog_->text().trimmed()));
        !siteLog_->text().trimmed().isEmpty() && !problem.empty()) {
        box(this, QStringLiteral("Site log: %1").arg(QString::fromStdString(problem)), appName(),
            BoxIcon::Error);
        settings_.inputFile.reset();
        return false;
    }
    // A typed site must be exactly four characters: "AB1" is refused, while an empty edit lets
    // each log take its own site.
    if (siteTyped_ && site_->text().size() != 4) {
        box(this,
            QStringLiteral("The site must be four letters or digits (or empty, so that each log "
                           "takes its own)."),
            appName(), BoxIcon::Error);
        settings_.inputFile.reset();
        return false;
    }
    settings_.writeRinex2 = v211_->isChecked();
    settings_.writeRinex3 = v304_->isChecked();
    if (!settings_.writeRinex2 && !settings_.writeRinex3) {
        box(this, QStringLiteral("Please select either V211 or V3 or both, and try again"),
            appName(), BoxIcon::Error);
        settings_.inputFile.reset();
        return false;
    }
    // Made only for a file that is about to be converted.
    std::error_code made;
    // The directory is made only after every other check has passed. An existing directory is not
    // an error; is_directory decides, not the error code.
    std::filesystem::create_directories(settings_.outputDirectory, made);
    if (!std::filesystem::is_directory(settings_.outputDirectory)) {
        box(this,
            QStringLiteral("Cannot use the output directory \"%1\": %2")
                .arg(outputDir_->text(), made ? QString::fromStdString(made.message())
                                              : QStringLiteral("it is not a directory")),
            appName(), BoxIcon::Error);
        settings_.inputFile.reset();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Worker and progress display

bool CObsforgeDlg::startWorker() {
    // The name parts reach settings_ first, and applySiteLogToSettings then sets the Given flags,
    // so it must come after them.
    applyNamePartsToSettings();
    // The list runs one file at a time: every earlier file is done, so the
    // claim never waits.
    if (!runNames_) {
        // One registry serves a whole run of the list, and runIndex_ numbers its files in the
        // order they start.
        runNames_ = std::make_unique<RunNameRegistry>();
        runIndex_ = 0;
    }
    for (int earlier = 0; earlier < runIndex_; ++earlier) runNames_->finish(earlier);
    settings_.runNames = runNames_.get();
    settings_.runIndex = runIndex_++;
    applySiteLogToSettings();
    // The quality check's observer must be in settings_ before the worker starts reading them.
    startQualityCheck();
    cancelConfirmed_ = false;
    // The worker reads settings_ through this pointer, which is why the option handlers leave
    // settings_ alone while currentWorker_ is set.
    currentWorker_ = std::make_unique<CRinexThread>(*runner_, *channel_);
    currentWorker_->settings = &settings_;
    std::string error;
    // On success the result arrives later, through OnJobResult.
    if (currentWorker_->start(&error)) return true;

    // No thread, so no result will come: say so and go back to idle, with the
    // file back in the list for another try.
    currentWorker_.reset();
    // No OnJobResult will follow, so the channel's job is closed here instead.
    channel_->endJob();
    settings_.inputFile.reset();
    const QString path = workingOn_->text();
    box(this,
        QStringLiteral("The conversion of \"%1\" could not be started: %2")
            .arg(path, QString::fromStdString(error)),
        appName(), BoxIcon::Error);
    if (!path.isEmpty()) inputList_->addItem(path);
    returnToIdle();
    return false;
}

// The check lives for one file: the worker feeds it, the dialog reads it after the result.
void CObsforgeDlg::startQualityCheck() {
    // Reset first, so an unchecked quality box, or a build without charts, leaves no observer in
    // settings_.
    quality_.reset();
    qualityObserver_.reset();
    settings_.observer = nullptr;
#ifdef OBSFORGE_HAVE_CHARTS
    if (!qualityCheckBox_ || !qualityCheckBox_->isChecked()) return;
    const QualityRun run = makeQualityRun(settings_.referenceWeek);
    quality_ = run.check;
    qualityObserver_ = run.observer;
    settings_.observer = qualityObserver_.get();
#endif
}

// Shows a report only for a file that converted; in every case the observer and the check are
// dropped, as they belong to one file.
void CObsforgeDlg::showQualityCheck(int code) {
#ifdef OBSFORGE_HAVE_CHARTS
    if (quality_ && code == kResultConverted) {
        if (!qualityWindow_) qualityWindow_ = new QualityWindow(this);
        // The report is named after the log's file name, the text after the last '/'.
        QualityReport report = quality_->finish(workingOn_->text().section('/', -1).toStdString());
        // What the site log says of the receiver, as the summary says it.
        if (const ConversionSummary* summary = runner_->lastSummary())
            report.notes = summary->siteLogNotes;
        qualityWindow_->showReport(report);
    }
#else
    (void)code;
#endif
    settings_.observer = nullptr;
    qualityObserver_.reset();
    quality_.reset();
}

// Used when no worker started; OnJobResult's end path takes the same steps but leaves the bar
// full.
void CObsforgeDlg::returnToIdle() {
    start_->setEnabled(true);
    cancel_->setEnabled(false);
    workingOn_->clear();
    progressBar_->setValue(0);
    showIdleChoices();
}

void CObsforgeDlg::showIdleChoices() {
    outputDir_->setReadOnly(false);
    outputDirButton_->setEnabled(true);
    // Puts outputChoice_ back in the edit, replacing the per-file directory that
    // checkFileAndFillSettings showed during the job.
    outputDir_->setText(outputChoice_);
    refreshAutomaticSite();
}

// Handles the end of one file or of the whole run, whether it comes from a worker's post or from
// OnStart. After a file it calls OnStart for the next entry, unless a close was asked for.
void CObsforgeDlg::OnJobResult(int code) {
    if (code <= 0 || (code > kResultMissingInput && !endsOneFile(code))) return;
    // The worker has posted its last message; this waits only for its return.
    const bool workerEnded = currentWorker_ != nullptr;
    // Must come before currentWorker_.reset(): the worker may still be in a send, and only the
    // ended job lets it return.
    channel_->endJob();
    currentWorker_.reset();
    // workerEnded is false for OnStart's own codes, which had no conversion and so no notes.
    if (workerEnded) showNotes(workingOn_->text().section('/', -1));
    showQualityCheck(code);
    // A Yes to the cancel question wins over a file that ended meanwhile.
    const bool cancelled = cancelConfirmed_;
    cancelConfirmed_ = false;
    // A Yes to the cancel question while a file finished converting turns that file's code into
    // kResultCancelled, which ends the run.
    if (cancelled && endsOneFile(code)) code = kResultCancelled;

    // Both ends of a run drop the name registry, so the next Start numbers its files from 0 again.
    if (code == kResultJobComplete || code == kResultCancelled) {
        settings_.runNames = nullptr;
        runNames_.reset();
        start_->setEnabled(true);
        cancel_->setEnabled(false);
        const bool endDialog = closeRequested_;
        progressBar_->setValue(kBarRange);
        if (code == kResultJobComplete) {
            box(this, QStringLiteral("Rinex output completed."), QStringLiteral("Information"),
                BoxIcon::Information);
        } else {
            box(this, QStringLiteral("Rinex output canceled by user."), appName(),
                BoxIcon::Information);
        }
        workingOn_->clear();
        showIdleChoices();
        // Emitted after the box closes and before the dialog may end.
        Q_EMIT jobResultHandled(code);
        // The box is shown before the window goes.
        if (endDialog) OnOK();
        return;
    }

    // Between files, Start stays off and Cancel on, because the next OnStart follows at once.
    start_->setEnabled(false);
    cancel_->setEnabled(true);
    progressBar_->setValue(0);
    Q_EMIT jobResultHandled(code);
    // A close asked for earlier ends the dialog here instead of starting the next entry.
    if (closeRequested_) {
        OnOK();
        return;
    }
    // Once the list is empty, OnStart reports kResultJobComplete, which ends the run.
    OnStart();
}

// Maps the engine's percent onto the 0 to 1000 bar: 1 to 99 give tenths of the bar, 0 empties it,
// 100 or more fills it, and a negative value only resets the label.
void CObsforgeDlg::OnProgressChange(int percent) {
    if (percent >= 1 && percent <= 99) {
        const int position = percent * 10;
        progressBar_->setValue(position);
        // After 37 %, a repeated 37 % or a drop to 30 % leaves the label at 37 %, while 38 % (380
        // against 370) updates it.
        if (position - lastBarPosition_ > 1) {
            progressLabel_->setText(QString::asprintf("Progress: %d %%", percent));
            lastBarPosition_ = position;
        }
        progressShown_ = true;
    } else if (percent == 0) {
        progressBar_->setValue(0);
        // A 0 after shown progress, as at the start of a new pass, lets the next percent rewrite
        // the label from the bottom again.
        if (progressShown_) {
            lastBarPosition_ = 0;
            progressShown_ = false;
        }
    } else if (percent >= 100) {
        // The file is done: a full bar under "100 %".
        progressBar_->setValue(kBarRange);
        progressLabel_->setText(QStringLiteral("Progress: 100 %"));
    } else {
        progressLabel_->setText(QString::asprintf("Progress: %d %%", 0));
    }
}

void CObsforgeDlg::OnProgressLabelChange(const QString& text) {
    progressLabel_->setText(text);
}
void CObsforgeDlg::OnProgressTypeChange(const QString& text) {
    progressType_->setText(text);
}
void CObsforgeDlg::OnLeapSecondChange(const QString& text) {
    leapSeconds_->setText(text);
}
void CObsforgeDlg::OnOutputFileChange(const QString& text) {
    outputFile_->setText(text);
}

// Routes each event by its message number to the matching handler; unknown numbers are ignored.
void CObsforgeDlg::handleProgressEvent(const ProgressEvent& event) {
    const QString text = QString::fromStdString(event.text);
    switch (event.message) {
        // A job result that comes as a sent event takes the same path as a posted one.
        case kJobResultMessage:
            OnJobResult(event.value);
            break;
        case kProgressMessage:
            OnProgressChange(event.value);
            break;
        case kProgressLabelMessage:
            OnProgressLabelChange(text);
            break;
        case kProgressTypeMessage:
            OnProgressTypeChange(text);
            break;
        case kLeapSecondsMessage:
            OnLeapSecondChange(text);
            break;
        case kOutputFileMessage:
            OnOutputFileChange(text);
            break;
        default:
            break;
    }
}

void CObsforgeDlg::handleEngineBox(const std::string& text, MessageBoxKind kind) {
    // Only Error gets the error icon, and every other kind is shown as information; the worker
    // waits in DialogChannel::messageBox until this box closes.
    box(this, QString::fromStdString(text), appName(),
        kind == MessageBoxKind::Error ? BoxIcon::Error : BoxIcon::Information);
}

// ---------------------------------------------------------------------------
// Cancel, Exit and close

void CObsforgeDlg::askToCancel(const QString& question, bool closing) {
    // The worker is held at its next message or cancel poll while the user
    // thinks; its messages wait until the question is answered.
    channel_->pause();
    const BoxAnswer answer = box(this, question, appName(), BoxIcon::Question, BoxButtons::YesNo);
    // Resumes right after the answer. The kept-back messages are handled once this handler
    // returns, and a No leaves the job running as before.
    channel_->resume();
    if (answer != BoxAnswer::Yes) return;
    channel_->requestCancel();
    // cancelConfirmed_ makes OnJobResult turn the file's result into a cancellation; when closing,
    // the dialog then ends after that result.
    cancelConfirmed_ = true;
    if (closing) closeRequested_ = true;
}

void CObsforgeDlg::OnCancelJob() {
    // With no file converting, there is nothing to cancel and no question is asked.
    if (!currentWorker_) return;
    askToCancel(QStringLiteral("Are you sure you want to cancel operation?"), false);
}

void CObsforgeDlg::OnExit() {
    // Queued, so the click handler returns before closeEvent runs and possibly asks about a
    // running job.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void CObsforgeDlg::closeEvent(QCloseEvent* event) {
    // Always ignored: the dialog ends only through OnOK, either now or, with a worker, after the
    // cancelled job's result arrives.
    event->ignore();
    if (currentWorker_) {
        askToCancel(
            QStringLiteral("Rinex output in progress. Are you sure you want to exit the program?"),
            true);
        return;
    }
    OnOK();
}

void CObsforgeDlg::keyPressEvent(QKeyEvent* event) {
    // The dialog keys: Enter is the OK command (or presses the focused button),
    // Escape the cancel command; both end the dialog at once.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // A focused, enabled push button is clicked; with any other focus, Enter runs OnOK even
        // while a file converts, leaving the cancel to the destructor.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget());
            button && button->isEnabled()) {
            button->click();
        } else {
            OnOK();
        }
        return;
    }
    // Escape reaches QDialog's handling, which rejects the dialog without a close event, so no
    // cancel question is asked.
    QDialog::keyPressEvent(event);
}

}  // namespace obsforge
