/*
 * Converts packed degree-minute-second angles to radians and moves positions between WGS 84
 * geodetic coordinates and Earth-centred Cartesian ones. Each function stands alone, with no
 * shared state.
 */
#include "engine/geodesy.h"

#include <cmath>
#include <cstdint>

namespace obsforge {

// Splits the magnitude field by field, then puts the sign back on the whole result. For example,
// 123045.5 gives 12 degrees, 30 minutes and 45.5 seconds.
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
    // Near the equator the radius of curvature uses the first-order series of 1/sqrt(1 - e2 s²)
    // instead of the root.
    const double n = std::fabs(s) < 0.0001 ? 6378137.0 * (1 + e2 * s * s / 2)
                                           : 6378137.0 / std::sqrt(1 - e2 * s * s);
    EcefPosition position;
    position.x = (n + height) * std::cos(latitude) * std::cos(longitude);
    position.y = (n + height) * std::cos(latitude) * std::sin(longitude);
    // The factor is 1 - e2, so z uses the smaller polar term.
    position.z = (n * 0.9933056200098587 + height) * s;
    return position;
}

GeodeticPosition ecefToGeodetic(const EcefPosition& position) {
    constexpr double a = 6378137.0;
    constexpr double e2 = 0.006694379990141317;
    GeodeticPosition out;
    const double p = std::hypot(position.x, position.y);
    out.longitude = std::atan2(position.y, position.x);
    // The centre of the Earth has no latitude, so zeros are returned there.
    if (p < 1e-9 && std::fabs(position.z) < 1e-9) return out;
    double latitude = std::atan2(position.z, p * (1 - e2));
    double height = 0;
    for (int i = 0; i < 10; ++i) {
        const double s = std::sin(latitude);
        const double n = a / std::sqrt(1 - e2 * s * s);
        // Close to a pole cos(latitude) vanishes, so the height comes from |z| instead.
        height = std::fabs(std::cos(latitude)) > 1e-12 ? p / std::cos(latitude) - n
                                                       : std::fabs(position.z) - n * (1 - e2);
        latitude = std::atan2(position.z, p * (1 - e2 * n / (n + height)));
    }
    out.latitude = latitude;
    out.height = height;
    return out;
}

}  // namespace obsforge
