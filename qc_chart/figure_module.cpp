// The figure as a module the command line loads only when it draws one, so
// that its other runs start without loading Qt.
#include <string>

#include "qc_chart/quality_figure.h"

extern "C" bool obsforgeSaveQualityFigure(const obsforge::QualityReport& report, const char* path,
                                          std::string* error) {
    obsforge::ensureFigureApplication();
    return obsforge::saveQualityFigure(report, path, error);
}
