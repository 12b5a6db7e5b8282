/*
 * Composes each station header record as one LabelLine: text values go into column ranges given as
 * start and width, numbers into 14-column fixed fields with 4 decimals, and the label is appended
 * last. labelPaddedTo80 turns such a record into the 80-column form.
 */
#include "rinex/station_records.h"

#include "rinex/label_line.h"

namespace obsforge {

std::string markerNameRecord(std::string_view name) {
    return LabelLine().at(0, name, 60).text(kMarkerNameLabel);
}

std::string markerNumberRecord(std::string_view number) {
    return LabelLine().at(0, number, 20).text(kMarkerNumberLabel);
}

std::string markerTypeRecord(std::string_view type) {
    return LabelLine().at(0, type, 20).text(kMarkerTypeLabel);
}

std::string observerAgencyRecord(std::string_view observer, std::string_view agency) {
    return LabelLine().at(0, observer, 20).at(20, agency, 40).text(kObserverAgencyLabel);
}

std::string receiverRecord(std::string_view serial, std::string_view type,
                           std::string_view version) {
    return LabelLine().at(0, serial, 20).at(20, type, 20).at(40, version, 20).text(kReceiverLabel);
}

std::string antennaRecord(std::string_view serial, std::string_view typeText) {
    return LabelLine().at(0, serial, 20).at(20, typeText, 20).text(kAntennaLabel);
}

// Without a position no number field is placed, so the value columns stay blank, as the header
// allows for RINEX 3.
std::string approxPositionRecord(const std::optional<XyzMetres>& position) {
    LabelLine line;
    if (position)
        line.fixed(0, position->x, 14, 4)
            .fixed(14, position->y, 14, 4)
            .fixed(28, position->z, 14, 4);
    return line.text(kApproxPositionLabel);
}

std::string antennaDeltaRecord(double height, double east, double north) {
    return LabelLine()
        .fixed(0, height, 14, 4)
        .fixed(14, east, 14, 4)
        .fixed(28, north, 14, 4)
        .text(kAntennaDeltaLabel);
}

std::string labelPaddedTo80(std::string line) {
    // A line of 80 or more characters comes back unchanged; a 75-character one gets 5 blanks.
    if (line.size() < 80) line.append(80 - line.size(), ' ');
    return line;
}

}  // namespace obsforge
