#include "qc_chart/quality_figure.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QImageWriter>
#include <QPainter>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>
#include <QtCharts/QPolarChart>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>
#include <map>

namespace obsforge {

namespace {

// Signal strength classes of the sky plot, dB-Hz.
struct StrengthClass {
    double below;
    const char* label;
    QColor color;
};
const StrengthClass kStrength[] = {
    {30, "below 30", QColor(178, 24, 43)}, {35, "30-35", QColor(239, 138, 98)},
    {40, "35-40", QColor(253, 219, 99)},   {45, "40-45", QColor(166, 217, 106)},
    {50, "45-50", QColor(102, 189, 99)},   {1e9, "50 and more", QColor(26, 120, 65)},
};

QColor systemColor(char system) {
    return system == 'G'   ? QColor(31, 119, 180)
           : system == 'R' ? QColor(214, 39, 40)
                           : QColor(44, 160, 44);
}

QString signalLabel(const SignalFigures& s) {
    return QStringLiteral("%1 %2").arg(QChar(s.system)).arg(QString::fromStdString(s.name));
}

QChart* skyPlot(const QualityReport& r) {
    auto* chart = new QPolarChart;
    chart->setTitle(QStringLiteral("Sky plot, coloured by C/N0 (dB-Hz)"));
    auto* azimuth = new QValueAxis;
    azimuth->setRange(0, 360);
    azimuth->setTickCount(9);
    azimuth->setLabelFormat("%d");
    auto* zenith = new QValueAxis;  // distance from the zenith, degrees
    zenith->setRange(0, 90);
    zenith->setTickCount(4);
    zenith->setLabelFormat("%d");
    chart->addAxis(azimuth, QPolarChart::PolarOrientationAngular);
    chart->addAxis(zenith, QPolarChart::PolarOrientationRadial);
    for (const StrengthClass& c : kStrength) {
        auto* series = new QScatterSeries;
        series->setName(QString::fromLatin1(c.label));
        series->setColor(c.color);
        series->setBorderColor(c.color);
        series->setMarkerSize(5);
        for (const SatelliteFigures& sat : r.satellites)
            for (const SkyPoint& p : sat.track)
                if (p.cn0 < c.below && (&c == kStrength || p.cn0 >= (&c - 1)->below))
                    series->append(p.azimuthDeg, 90.0 - p.elevationDeg);
        chart->addSeries(series);
        series->attachAxis(azimuth);
        series->attachAxis(zenith);
    }
    chart->legend()->setAlignment(Qt::AlignRight);
    return chart;
}

// One line per signal of a profile against elevation.
QChart* elevationProfiles(const QualityReport& r, bool multipath) {
    auto* chart = new QChart;
    chart->setTitle(multipath ? QStringLiteral("Code multipath RMS against elevation")
                              : QStringLiteral("Mean C/N0 against elevation"));
    auto* x = new QValueAxis;
    x->setRange(0, 90);
    x->setTickCount(10);
    x->setLabelFormat("%d");
    x->setTitleText(QStringLiteral("Elevation (deg)"));
    auto* y = new QValueAxis;
    y->setTitleText(multipath ? QStringLiteral("MP RMS (m)") : QStringLiteral("C/N0 (dB-Hz)"));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    double low = 1e9, high = -1e9;
    for (const SignalFigures& s : r.signals) {
        const ElevationProfile& profile = multipath ? s.multipathByElevation : s.cn0ByElevation;
        auto* series = new QLineSeries;
        series->setName(multipath ? signalLabel(s) + " " + QString::fromStdString(s.multipathName)
                                  : signalLabel(s));
        series->setPointsVisible(true);
        for (int b = 0; b < kElevationBins; ++b) {
            if (std::isnan(profile[size_t(b)])) continue;
            series->append(b * 10.0 + 5.0, profile[size_t(b)]);
            low = std::min(low, profile[size_t(b)]);
            high = std::max(high, profile[size_t(b)]);
        }
        if (series->count() == 0) {
            delete series;
            continue;
        }
        chart->addSeries(series);
        series->attachAxis(x);
        series->attachAxis(y);
    }
    if (low > high) low = 0, high = 1;
    if (multipath) low = 0;
    const double margin = std::max(0.05 * (high - low), multipath ? 0.01 : 1.0);
    y->setRange(multipath ? 0.0 : std::floor(low - margin), high + margin);
    chart->legend()->setAlignment(Qt::AlignRight);
    return chart;
}

QChart* availability(const QualityReport& r) {
    auto* chart = new QChart;
    chart->setTitle(QStringLiteral("Availability (grey: epoch gaps, black: cycle slips)"));
    auto* x = new QValueAxis;
    const double hours = std::max((r.last - r.first) / 3600.0, 1.0 / 60.0);
    x->setRange(0, hours);
    x->setTitleText(QStringLiteral("Hours from the first epoch"));
    x->setLabelFormat("%.1f");
    auto* y = new QCategoryAxis;
    y->setLabelsPosition(QCategoryAxis::AxisLabelsPositionCenter);
    const int count = int(r.satellites.size());
    y->setStartValue(-0.5);
    y->setRange(-0.5, std::max(count, 1) - 0.5);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    auto attach = [&](QAbstractSeries* series) {
        chart->addSeries(series);
        series->attachAxis(x);
        series->attachAxis(y);
    };
    auto atHours = [&](double t) { return (t - r.first) / 3600.0; };
    // Epoch gaps as grey bands behind everything.
    for (const EpochGap& g : r.gaps) {
        // The band owns its edges; the chart owns the band.
        auto* band = new QAreaSeries;
        auto* top = new QLineSeries(band);
        auto* bottom = new QLineSeries(band);
        top->append(atHours(g.start), count - 0.5);
        top->append(atHours(g.start + g.length), count - 0.5);
        bottom->append(atHours(g.start), -0.5);
        bottom->append(atHours(g.start + g.length), -0.5);
        band->setUpperSeries(top);
        band->setLowerSeries(bottom);
        band->setColor(QColor(200, 200, 200));
        band->setBorderColor(QColor(200, 200, 200));
        attach(band);
    }
    auto* slips = new QScatterSeries;
    slips->setMarkerSize(6);
    slips->setColor(Qt::black);
    slips->setBorderColor(Qt::black);
    QFont small = y->labelsFont();
    small.setPixelSize(count > 40 ? 7 : 9);
    y->setLabelsFont(small);
    y->setTruncateLabels(false);  // short names; rows are lower than the text box Qt reserves
    // One category per satellite, in ascending order of value: the last satellite at the bottom.
    for (int index = count - 1; index >= 0; --index) {
        const SatelliteFigures& sat = r.satellites[size_t(index)];
        y->append(QStringLiteral("%1%2").arg(QChar(sat.system)).arg(sat.prn, 2, 10, QChar('0')),
                  count - index - 0.5);
    }
    for (int index = 0; index < count; ++index) {
        const SatelliteFigures& sat = r.satellites[size_t(index)];
        const int i = count - 1 - index;  // the first satellite on top
        for (const SatelliteArc& arc : sat.arcs) {
            auto* line = new QLineSeries;
            QPen pen(systemColor(sat.system));
            pen.setWidth(4);
            line->setPen(pen);
            line->append(atHours(arc.start), i);
            line->append(atHours(std::max(arc.end, arc.start + r.interval)), i);
            attach(line);
        }
        for (double t : sat.slipTimes) slips->append(atHours(t), i);
    }
    attach(slips);
    chart->legend()->hide();
    return chart;
}

}  // namespace

void ensureFigureApplication() {
    if (QApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // A command line has no session: Qt's remarks about that are noise there.
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "*.warning=false");
    static int argc = 1;
    static char name[] = "obsforge";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
}

QImage qualityFigure(const QualityReport& r, QSize size) {
    QGraphicsScene scene;
    const double header = 28;
    const double w = size.width() / 2.0, h = (size.height() - header) / 2.0;
    const QString title = QStringLiteral("%1   %2 epochs, %3 % complete, mask %4 deg")
                              .arg(QString::fromStdString(r.logName))
                              .arg(r.epochsPresent)
                              .arg(std::isnan(r.completeness) ? 0.0 : r.completeness, 0, 'f', 2)
                              .arg(r.elevationMaskDeg);
    QChart* charts[4] = {skyPlot(r), elevationProfiles(r, true), elevationProfiles(r, false),
                         availability(r)};
    for (int i = 0; i < 4; ++i) {
        charts[i]->setAnimationOptions(QChart::NoAnimation);
        scene.addItem(charts[i]);
        charts[i]->setGeometry(QRectF((i % 2) * w, header + (i / 2) * h, w, h));
    }
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(16);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRectF(12, 0, size.width() - 24, header), Qt::AlignVCenter | Qt::AlignLeft,
                     title);
    scene.render(&painter, QRectF(0, 0, size.width(), size.height()),
                 QRectF(0, 0, size.width(), size.height()));
    painter.end();
    return image;
}

bool saveQualityFigure(const QualityReport& report, const std::string& path, std::string* error) {
    QImageWriter writer(QString::fromStdString(path));
    // Light compression: the default level costs more than the whole check of a day's log
    // and saves little on flat chart colours.
    writer.setQuality(80);  // zlib level 1
    if (writer.write(qualityFigure(report).convertToFormat(QImage::Format_RGB888))) return true;
    if (error) *error = writer.errorString().toStdString();
    return false;
}

}  // namespace obsforge
