/*
 * Builds a synthetic receiver log containing a dropout, runs the quality check on it, and checks
 * the rendered figure by counting pixels of known colours in two quarters of the image. It then
 * saves the figure once to a file and once to a path that cannot be written. A second test runs
 * timeAxisFor over spans from a single epoch to ten days and compares the axis title, every tick
 * label and the axis end.
 */
#include "qc_chart/quality_figure.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "receiver/log_input.h"
#include "tools/log_generator.h"

namespace obsforge {
namespace {

// Pixels of a colour (within a small tolerance) inside a part of the image.
int countColour(const QImage& image, QRect part, QColor colour) {
    // A pixel matches when its red, green and blue each differ from the target by at most 7, which
    // absorbs small antialiasing shifts; QRect's bottom() and right() are inclusive, so the loops
    // use <=.
    int n = 0;
    for (int y = part.top(); y <= part.bottom(); ++y)
        for (int x = part.left(); x <= part.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 8 && std::abs(c.green() - colour.green()) < 8 &&
                std::abs(c.blue() - colour.blue()) < 8)
                ++n;
        }
    return n;
}

TEST(QualityFigure, RendersOffscreenWithEveryPanelAndSaves) {
    ensureFigureApplication();
    Scenario s;
    s.durationSeconds = 1200;
    s.intervalSeconds = 5;
    s.slipProbability = 2e-3;
    // One 60-second dropout starts at 600 s of the 1200 s log, and that is what makes report.gaps
    // non-empty below.
    s.quality.dropouts = {{600, 60}};
    const GeneratedLog log = generateLog(s);
    auto input = LogInput::fromMemory(log.bytes.data(), log.bytes.size());
    const QualityReport report = checkLog(*input, {}, "figure.dat");
    ASSERT_FALSE(report.gaps.empty());

    const QImage image = qualityFigure(report, QSize(1200, 800));
    ASSERT_EQ(image.size(), QSize(1200, 800));
    // The sky region is the top-left quarter and the timeline the bottom-right quarter of the
    // 1200×800 image.
    const QRect sky(0, 0, 600, 400), timeline(600, 400, 600, 400);
    // Sky plot points in the strength colours (40-45 and 45-50 dB-Hz are the common ones).
    EXPECT_GT(countColour(image, sky, QColor(166, 217, 106)) +
                  countColour(image, sky, QColor(102, 189, 99)),
              50);
    // Timeline: GPS, GLONASS and Galileo bars, and the grey gap band.
    EXPECT_GT(countColour(image, timeline, QColor(31, 119, 180)), 200);
    EXPECT_GT(countColour(image, timeline, QColor(214, 39, 40)), 100);
    EXPECT_GT(countColour(image, timeline, QColor(44, 160, 44)), 100);
    EXPECT_GT(countColour(image, timeline, QColor(200, 200, 200)), 1000);

    const std::string path =
        (std::filesystem::temp_directory_path() / "obsforge_figure_test.png").string();
    std::string error;
    ASSERT_TRUE(saveQualityFigure(report, path, &error)) << error;
    QImage back(QString::fromStdString(path));
    // The saved file is 1600×1100 although 1200×800 was rendered above, so saveQualityFigure
    // chooses its own size.
    EXPECT_EQ(back.size(), QSize(1600, 1100));
    std::remove(path.c_str());
    EXPECT_FALSE(saveQualityFigure(report, "/nonexistent-directory/figure.png", &error));
    EXPECT_FALSE(error.empty());
}

// The time axis reads in a unit that suits the log's span, with round steps:
// a few minutes never read "0.0 0.0 0.1" hours.
TEST(QualityFigure, TimeAxisUnitStepAndLabelsFollowTheSpan) {
    // A span just past a round value moves to a coarser step: 86430 s, thirty seconds over a day,
    // trades 3-hour steps for 4-hour steps ending at 28 h.
    struct Case {
        double spanSeconds;
        const char* title;
        std::vector<std::string> labels;
    } cases[] = {
        {0, "Seconds from the first epoch", {"0", "1"}},  // one epoch
        {3, "Seconds from the first epoch", {"0", "1", "2", "3"}},
        {45, "Seconds from the first epoch", {"0", "10", "20", "30", "40", "50"}},
        {120,
         "Seconds from the first epoch",
         {"0", "15", "30", "45", "60", "75", "90", "105", "120"}},
        {130, "Minutes from the first epoch", {"0.0", "0.5", "1.0", "1.5", "2.0", "2.5"}},
        {300, "Minutes from the first epoch", {"0", "1", "2", "3", "4", "5"}},
        {1200, "Minutes from the first epoch", {"0", "5", "10", "15", "20"}},
        {7200,
         "Minutes from the first epoch",
         {"0", "15", "30", "45", "60", "75", "90", "105", "120"}},
        {3 * 3600.0,
         "Hours from the first epoch",
         {"0.0", "0.5", "1.0", "1.5", "2.0", "2.5", "3.0"}},
        {6 * 3600.0, "Hours from the first epoch", {"0", "1", "2", "3", "4", "5", "6"}},
        {86400, "Hours from the first epoch", {"0", "3", "6", "9", "12", "15", "18", "21", "24"}},
        {86430, "Hours from the first epoch", {"0", "4", "8", "12", "16", "20", "24", "28"}},
        {10 * 86400.0, "Hours from the first epoch", {"0", "48", "96", "144", "192", "240"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spanSeconds);
        const TimeAxis axis = timeAxisFor(c.spanSeconds);
        EXPECT_STREQ(axis.title, c.title);
        std::vector<std::string> labels;
        // Ticks run from 0 to intervals inclusive, giving intervals + 1 labels. For example, 130 s
        // gives half-minute steps over five intervals, and the axis end of 2.5 minutes times 60 s
        // is 150 s, which covers the span.
        for (int i = 0; i <= axis.intervals; ++i) labels.push_back(axis.label(i));
        EXPECT_EQ(labels, c.labels);
        // The whole span lies on the axis.
        EXPECT_GE(axis.end() * axis.secondsPerUnit, c.spanSeconds);
    }
}

}  // namespace
}  // namespace obsforge
