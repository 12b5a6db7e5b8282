#include "engine/geodesy.h"

#include <cmath>
#include <cstdint>

namespace obsforge {

double dmsToRadians(double packed) {
    const double a = std::fabs(packed);
    const int16_t degrees = int16_t(a / 10000);
    const int minutes = int((a - degrees * 10000.0) / 100);
    const double seconds = a - degrees * 10000.0 - minutes * 100.0;
    const double radians = (degrees + minutes / 60.0 + seconds / 3600.0) / 180.0 * kPiValue;
    return packed < 0 ? -radians : radians;
}

double packDms(bool negative, int degrees, int minutes, double seconds) {
    const double magnitude = degrees * 10000.0 + minutes * 100.0 + seconds;
    return negative ? -magnitude : magnitude;
}

EcefPosition geodeticToEcef(double latitude, double longitude, double height) {
    const double s = std::sin(latitude);
    constexpr double e2 = 0.006694379990141317;
    const double n = std::fabs(s) < 0.0001 ? 6378137.0 * (1 + e2 * s * s / 2)
                                           : 6378137.0 / std::sqrt(1 - e2 * s * s);
    EcefPosition position;
    position.x = (n + height) * std::cos(latitude) * std::cos(longitude);
    position.y = (n + height) * std::cos(latitude) * std::sin(longitude);
    position.z = (n * 0.9933056200098587 + height) * s;
    return position;
}

}  // namespace obsforge
