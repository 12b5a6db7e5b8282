// The figure as a module the command line loads only when it draws one, so
// that its other runs start without loading Qt.
#include <cstdio>
#include <string>

#include "qc_chart/quality_figure.h"

// The PNG goes to a file the caller opened (a staged one, put under its name once whole).
extern "C" bool obsforgeWriteQualityFigure(const obsforge::QualityReport& report, std::FILE* file,
                                           std::string* error) {
    obsforge::ensureFigureApplication();
    return obsforge::writeQualityFigurePng(report, file, error);
}
