#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace obsforge {

// The header records that describe the station of an observation file: its marker,
// observer, receiver and antenna. Both observation writers and the header editor compose
// them here, so a header edited afterwards carries the same bytes a conversion with the
// same values writes. Each function returns the line without its line end: the 60
// value columns, then the label (no blanks after it; see labelPaddedTo80 for the
// RINEX 2.11 writer's form). Texts are made safe and cut to their fields.

inline constexpr std::string_view kMarkerNameLabel = "MARKER NAME";
inline constexpr std::string_view kMarkerNumberLabel = "MARKER NUMBER";
inline constexpr std::string_view kMarkerTypeLabel = "MARKER TYPE";
inline constexpr std::string_view kObserverAgencyLabel = "OBSERVER / AGENCY";
inline constexpr std::string_view kReceiverLabel = "REC # / TYPE / VERS";
inline constexpr std::string_view kAntennaLabel = "ANT # / TYPE";
inline constexpr std::string_view kApproxPositionLabel = "APPROX POSITION XYZ";
inline constexpr std::string_view kAntennaDeltaLabel = "ANTENNA: DELTA H/E/N";

struct XyzMetres {
    double x = 0, y = 0, z = 0;
};

std::string markerNameRecord(std::string_view name);                                   // A60
std::string markerNumberRecord(std::string_view number);                               // A20
std::string markerTypeRecord(std::string_view type);                                   // A20
std::string observerAgencyRecord(std::string_view observer, std::string_view agency);  // A20 A40
std::string receiverRecord(std::string_view serial, std::string_view type,
                           std::string_view version);                           // 3A20
std::string antennaRecord(std::string_view serial, std::string_view typeText);  // 2A20
// 3F14.4; blank value columns when there is no position (RINEX 3 allows that).
std::string approxPositionRecord(const std::optional<XyzMetres>& position);
// Height, east, north: 3F14.4.
std::string antennaDeltaRecord(double height, double east, double north);

// `line` with blanks after its label up to column 80.
std::string labelPaddedTo80(std::string line);

}  // namespace obsforge
