#pragma once

// The window that shows the quality figure of the last converted file and
// saves it on request.

#include <QDialog>
#include <QImage>
#include <QString>
#include <memory>

#include "qc/quality_check.h"

class QLabel;
class QPushButton;

namespace obsforge {

class ConversionObserver;

// A quality check and the observer through which a conversion feeds it.
struct QualityRun {
    std::shared_ptr<QualityCheck> check;
    std::shared_ptr<ConversionObserver> observer;
};
QualityRun makeQualityRun(int referenceWeek);

class QualityWindow : public QDialog {
    Q_OBJECT
  public:
    explicit QualityWindow(QWidget* parent = nullptr);
    // Draws the report's figure and the text summary beside it.
    void showReport(const QualityReport& report);
    const QImage& figure() const { return figure_; }
    // Writes the figure (format by extension); false when it could not be written.
    bool saveFigure(const QString& path);

  private:
    void OnSave();
    QImage figure_;
    QString logName_;
    QLabel* picture_ = nullptr;
    QLabel* summary_ = nullptr;
    QPushButton* save_ = nullptr;
};

}  // namespace obsforge
