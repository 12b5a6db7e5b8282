#pragma once

// The figure of a quality check: sky plot of the satellite tracks coloured by
// signal strength, multipath and signal strength against elevation, and the
// availability of every satellite over time with its slips and the epoch gaps.
// The same drawing serves the dialog and, offscreen, the command line.

#include <QImage>
#include <QSize>
#include <cstdio>
#include <string>

#include "qc/quality_check.h"

namespace obsforge {

QImage qualityFigure(const QualityReport& report, QSize size = QSize(1600, 1100));

// The time axis of the availability chart: a unit the span reads well in
// (seconds up to two minutes, minutes up to two hours, hours beyond), a round
// step in that unit and labels with the decimals the step needs.
struct TimeAxis {
    double secondsPerUnit = 3600;
    const char* title = "Hours from the first epoch";
    double step = 1;    // between ticks, in the unit
    int intervals = 1;  // ticks less one; the axis ends at step x intervals
    int decimals = 0;
    double end() const { return step * intervals; }
    // The label of tick `index`, as the axis draws it.
    std::string label(int index) const;
};
TimeAxis timeAxisFor(double spanSeconds);

// Writes the figure as PNG (or any format Qt knows by the extension); false
// with the reason in `error` when it cannot be written.
bool saveQualityFigure(const QualityReport& report, const std::string& path, std::string* error);
// Writes the figure as PNG to an open file; false with the reason in `error`.
bool writeQualityFigurePng(const QualityReport& report, std::FILE* file, std::string* error);

// Programs without a window (the command line) draw through an offscreen Qt
// application, made here on first use from the main thread.
void ensureFigureApplication();

}  // namespace obsforge
