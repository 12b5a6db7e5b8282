/*
 * Pairs a quality check with an observer that forwards conversion events to it, and shows the
 * check's result in a reusable dialog. showReport builds the figure from a report, keeps the
 * full-size image, shows a scaled copy above a fixed-font text summary and brings the window
 * forward. OnSave suggests a name from the log name and writes the kept full-size image.
 */
#include "app/quality_window.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "engine/conversion_observer.h"
#include "qc_chart/quality_figure.h"

namespace obsforge {

QualityRun makeQualityRun(int referenceWeek) {
    QualityOptions options;
    options.referenceWeek = referenceWeek;  // 0: the current week
    QualityRun run;
    run.check = std::make_shared<QualityCheck>(options);
    run.observer = std::make_shared<ForwardingObserver<QualityCheck>>(*run.check);
    return run;
}

QualityWindow::QualityWindow(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("qualityWindow"));
    setWindowTitle(QStringLiteral("Quality check"));
    auto* layout = new QVBoxLayout(this);
    picture_ = new QLabel(this);
    picture_->setAlignment(Qt::AlignCenter);
    summary_ = new QLabel(this);
    summary_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(summary_);
    scroll->setWidgetResizable(true);
    // The summary is capped at 180 pixels, and the picture's stretch factor of 1 gives it the
    // remaining height.
    scroll->setMaximumHeight(180);
    layout->addWidget(picture_, 1);
    layout->addWidget(scroll);
    auto* buttons = new QHBoxLayout;
    save_ = new QPushButton(QStringLiteral("Save figure..."), this);
    save_->setObjectName(QStringLiteral("saveFigure"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    buttons->addStretch(1);
    buttons->addWidget(save_);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(save_, &QPushButton::clicked, this, [this] { OnSave(); });
    // Close only hides the window, so the same window and its figure serve the next report.
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
    resize(1240, 980);
}

void QualityWindow::showReport(const QualityReport& report) {
    // The unscaled figure is kept so that saving writes the original resolution, not the shown
    // pixmap.
    figure_ = qualityFigure(report);
    logName_ = QString::fromStdString(report.logName);
    setWindowTitle(QStringLiteral("Quality check - %1").arg(logName_));
    picture_->setPixmap(QPixmap::fromImage(
        figure_.scaled(1200, 825, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    summary_->setText(QString::fromStdString(qualityText(report)));
    show();
    raise();
}

bool QualityWindow::saveFigure(const QString& path) {
    // False before any report, while the image is still null, or when writing fails; the suffix of
    // the path selects the format.
    return !figure_.isNull() && figure_.save(path);
}

void QualityWindow::OnSave() {
    // The directory and the last suffix are dropped, so "/data/abc1.log" suggests "abc1.qc.png".
    const QString suggested = QFileInfo(logName_).completeBaseName() + QStringLiteral(".qc.png");
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save figure"), suggested,
                                     QStringLiteral("PNG image (*.png);;JPEG image (*.jpg)"));
    // An empty path means the save dialog was cancelled, so nothing is written.
    if (path.isEmpty()) return;
    if (!saveFigure(path))
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("The figure could not be written to %1.").arg(path));
}

}  // namespace obsforge
