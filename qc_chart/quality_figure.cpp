#include "qc_chart/quality_figure.h"

#include <png.h>

#include <QApplication>
#include <QGraphicsScene>
#include <QImageWriter>
#include <QPainter>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QPolarChart>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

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

// A series of dots without a line, drawn as image markers: painted point by
// point, where a scatter series keeps a graphics item for each point and the
// visible points of a line series join the outline Qt keeps for hit tests.
QLineSeries* dotSeries(const QColor& color, int size) {
    QImage dot(size, size, QImage::Format_ARGB32_Premultiplied);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(0, 0, size, size));
    painter.end();
    auto* series = new QLineSeries;
    series->setPen(Qt::NoPen);
    series->setPointsVisible(false);
    series->setMarkerSize(size);
    series->setLightMarker(dot);
    return series;
}

// The line of a signal in the profiles: its system's hue (as in the availability
// chart), a shade of its own among the system's signals, dark to light, and a
// dash pattern that changes from one signal to the next, so that no two
// series of a figure look alike.
QPen signalPen(char system, int index, int count) {
    const QColor hue = systemColor(system);
    const int lightness = count <= 1 ? 100 : 45 + (135 * index) / (count - 1);
    const QColor color = QColor::fromHsl(hue.hslHue(), hue.hslSaturation(), lightness);
    static const Qt::PenStyle kStyles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine,
                                           Qt::DashDotLine};
    QPen pen(color, 2.0);
    pen.setStyle(kStyles[index % 4]);
    return pen;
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
    // One title for both axes: a radial title would lie across the points.
    azimuth->setTitleText(
        QStringLiteral("Azimuth (deg) clockwise from north; rings: elevation (deg)"));
    // Points lie at their distance from the zenith; the rings are labelled with
    // the elevation a reader looks for, the horizon at the rim.
    auto* zenith = new QCategoryAxis;
    zenith->setRange(0, 90);
    zenith->setStartValue(0);
    zenith->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    for (int ring = 30; ring <= 90; ring += 30) zenith->append(QString::number(90 - ring), ring);
    chart->addAxis(azimuth, QPolarChart::PolarOrientationAngular);
    chart->addAxis(zenith, QPolarChart::PolarOrientationRadial);
    for (const StrengthClass& c : kStrength) {
        QLineSeries* series = dotSeries(c.color, 7);
        series->setName(QString::fromLatin1(c.label));
        for (const SkyPoint& p : r.sky)
            if (p.cn0 < c.below && (&c == kStrength || p.cn0 >= (&c - 1)->below))
                series->append(p.azimuthDeg, 90.0 - p.elevationDeg);
        chart->addSeries(series);
        series->attachAxis(azimuth);
        series->attachAxis(zenith);
        for (QLegendMarker* marker : chart->legend()->markers(series)) marker->setBrush(c.color);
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
        int index = 0, count = 0;
        for (const SignalFigures& other : r.signals) {
            if (other.system != s.system) continue;
            index += &other < &s;
            ++count;
        }
        auto* series = new QLineSeries;
        series->setPen(signalPen(s.system, index, count));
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
    const TimeAxis time = timeAxisFor(r.last - r.first);
    x->setRange(0, time.end());
    x->setTickCount(time.intervals + 1);
    x->setTitleText(QString::fromLatin1(time.title));
    x->setLabelFormat(QStringLiteral("%.%1f").arg(time.decimals));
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
    auto atUnits = [&](double t) { return (t - r.first) / time.secondsPerUnit; };
    // Each kind of mark is one series, whatever the length of the log: the gaps
    // as one outline along the bottom, the stretches of presence of a system as
    // one outline that runs down the left edge and out along each row to its
    // bars (the paths out and back enclose nothing), the slips as points.
    auto filled = [&](QLineSeries* outline, const QColor& color) {
        auto* area = new QAreaSeries;
        outline->setParent(area);
        auto* closing = new QLineSeries(area);
        closing->append(outline->at(0));
        area->setUpperSeries(outline);
        area->setLowerSeries(closing);
        area->setColor(color);
        area->setPen(Qt::NoPen);
        attach(area);
    };
    if (!r.gaps.empty()) {
        auto* bands = new QLineSeries;
        const double bottom = -0.5, top = count - 0.5;
        bands->append(0, bottom);
        for (const EpochGap& g : r.gaps) {
            bands->append(atUnits(g.start), bottom);
            bands->append(atUnits(g.start), top);
            bands->append(atUnits(g.start + g.length), top);
            bands->append(atUnits(g.start + g.length), bottom);
        }
        filled(bands, QColor(200, 200, 200));
    }
    QLineSeries* slips = dotSeries(Qt::black, 6);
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
    constexpr double kHalfBar = 0.3;
    for (int first = 0; first < count;) {
        const char system = r.satellites[size_t(first)].system;
        auto* outline = new QLineSeries;
        const double spine = 0;
        int index = first;
        for (; index < count && r.satellites[size_t(index)].system == system; ++index) {
            const SatelliteFigures& sat = r.satellites[size_t(index)];
            const double row = count - 1 - index;  // the first satellite on top
            outline->append(spine, row);
            for (const SatelliteArc& arc : sat.arcs) {
                const double from = atUnits(arc.start);
                const double to = atUnits(std::max(arc.end, arc.start + r.interval));
                outline->append(from, row);
                outline->append(from, row + kHalfBar);
                outline->append(to, row + kHalfBar);
                outline->append(to, row - kHalfBar);
                outline->append(from, row - kHalfBar);
                outline->append(from, row);
            }
            outline->append(spine, row);
            for (double t : sat.slipTimes) slips->append(atUnits(t), row);
        }
        outline->append(spine, count - 1 - first);
        filled(outline, systemColor(system));
        first = index;
    }
    attach(slips);
    chart->legend()->hide();
    return chart;
}

[[noreturn]] void pngFailed(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}

// An RGB32 image as PNG. Unfiltered rows at the fastest compression level suit
// the flat colours of a chart: written three times faster than with the
// adaptive row filters of the general-purpose writer, and no larger.
bool writePng(const QImage& image, std::FILE* file) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFailed, pngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(image.width()), png_uint_32(image.height()), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    // Rows in memory are 32-bit 0xffRRGGBB words: blue first on a little-endian machine.
    png_set_filler(
        png, 0,
        QSysInfo::ByteOrder == QSysInfo::LittleEndian ? PNG_FILLER_AFTER : PNG_FILLER_BEFORE);
    if (QSysInfo::ByteOrder == QSysInfo::LittleEndian) png_set_bgr(png);
    for (int row = 0; row < image.height(); ++row) png_write_row(png, image.constScanLine(row));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The first of `steps` (ascending) that covers `span` in at most this many intervals.
constexpr int kMostTimeIntervals = 8;
double roundStep(double span, std::initializer_list<double> steps) {
    for (double step : steps)
        if (span <= step * kMostTimeIntervals) return step;
    return 0;
}

}  // namespace

TimeAxis timeAxisFor(double spanSeconds) {
    struct Unit {
        double seconds;
        double longestSpan;  // in seconds; beyond it the next unit reads better
        const char* title;
    };
    static const Unit kUnits[] = {
        {1, 120, "Seconds from the first epoch"},
        {60, 7200, "Minutes from the first epoch"},
        {3600, HUGE_VAL, "Hours from the first epoch"},
    };
    const double span = std::max(spanSeconds, 1.0);  // one epoch still gets an axis
    const Unit& unit = *std::find_if(std::begin(kUnits), std::end(kUnits),
                                     [&](const Unit& u) { return span <= u.longestSpan; });
    const double inUnit = span / unit.seconds;
    double step = unit.seconds == 1    ? roundStep(inUnit, {1, 2, 5, 10, 15})
                  : unit.seconds == 60 ? roundStep(inUnit, {0.5, 1, 2, 5, 10, 15})
                                       : roundStep(inUnit, {0.5, 1, 2, 3, 4, 6, 12, 24});
    // Logs of many days: whole days, doubled until the span fits.
    for (double days = 48; step == 0; days *= 2) step = roundStep(inUnit, {days});
    TimeAxis axis;
    axis.secondsPerUnit = unit.seconds;
    axis.title = unit.title;
    axis.step = step;
    // A span that ends on a tick takes no further interval.
    axis.intervals = std::max(1, int(std::ceil(inUnit / step - 1e-9)));
    axis.decimals = step == std::floor(step) ? 0 : 1;
    return axis;
}

std::string TimeAxis::label(int index) const {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, step * index);
    return text;
}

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

    QImage image(size, QImage::Format_RGB32);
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

bool writeQualityFigurePng(const QualityReport& report, std::FILE* file, std::string* error) {
    if (writePng(qualityFigure(report), file) && std::fflush(file) == 0) return true;
    if (error) *error = std::ferror(file) ? std::strerror(errno) : "write error";
    return false;
}

bool saveQualityFigure(const QualityReport& report, const std::string& path, std::string* error) {
    const QImage image = qualityFigure(report);
    const QString name = QString::fromStdString(path);
    if (name.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) {
            if (error) *error = std::strerror(errno);
            return false;
        }
        const bool encoded = writePng(image, file);
        if (std::fclose(file) == 0 && encoded) return true;
        std::remove(path.c_str());
        if (error) *error = "write error";
        return false;
    }
    QImageWriter writer(name);
    if (writer.write(image)) return true;
    if (error) *error = writer.errorString().toStdString();
    return false;
}

}  // namespace obsforge
