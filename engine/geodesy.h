#pragma once

namespace obsforge {

inline constexpr double kPiValue = 3.141592653589793;
inline constexpr double kDegreesToRadians = 0.017453292519943295;

// Angle packed as sign x (degrees x 10000 + minutes x 100 + seconds) to
// radians; the sign applies to the whole angle.
double dmsToRadians(double packed);

// Packs degrees, minutes and seconds with the sign of the whole angle.
double packDms(bool negative, int degrees, int minutes, double seconds);

struct EcefPosition {
    double x = 0, y = 0, z = 0;
};

// WGS 84 geodetic latitude and longitude (radians) and height (metres) to ECEF.
EcefPosition geodeticToEcef(double latitude, double longitude, double height);

struct GeodeticPosition {
    double latitude = 0, longitude = 0, height = 0;  // radians, metres
};
// ECEF to WGS 84 geodetic (iterated to well below a millimetre).
GeodeticPosition ecefToGeodetic(const EcefPosition& position);

}  // namespace obsforge
