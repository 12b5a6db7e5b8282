#include "rinex/header_records.h"

#include <utility>

namespace obsforge {

void resetHeaderFields(HeaderFields& fields) {
    HeaderFields defaults;
    // Values "as left by the last job" survive the reset.
    defaults.writeRinex2 = fields.writeRinex2;
    defaults.writeRinex3 = fields.writeRinex3;
    defaults.nameSite = std::move(fields.nameSite);
    defaults.nameMonument = std::move(fields.nameMonument);
    defaults.nameReceiver = std::move(fields.nameReceiver);
    defaults.nameCountry = std::move(fields.nameCountry);
    defaults.nameSource = std::move(fields.nameSource);
    defaults.gloFreqChannel = fields.gloFreqChannel;
    defaults.rxLatRad = fields.rxLatRad;
    defaults.rxLonRad = fields.rxLonRad;
    defaults.rxHeight = fields.rxHeight;
    defaults.rxX = fields.rxX;
    defaults.rxY = fields.rxY;
    defaults.rxZ = fields.rxZ;
    fields = std::move(defaults);
}

}  // namespace obsforge
