/*
 * Resets a job's header fields to their per-file defaults while carrying the persisting values
 * over, and packs the navigation-header corrections from those fields. Both work only on the
 * fields passed in.
 */
#include "rinex/header_records.h"

#include <utility>

namespace obsforge {

void resetHeaderFields(HeaderFields& fields) {
    // A fresh default struct takes the kept values, so any field added to HeaderFields resets
    // unless it is copied here.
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
    // The strings moved out of `fields` above are left unspecified until this assignment replaces
    // them all.
    fields = std::move(defaults);
}

NavCorrections navCorrections(const HeaderFields& fields) {
    NavCorrections c;
    c.gps = fields.ionParamsValid;
    // Without the log's values, alpha, beta and the UTC terms stay zero rather than taking
    // HeaderFields' built-in defaults.
    if (c.gps) {
        c.ionoAlpha = fields.ionoAlpha;
        c.ionoBeta = fields.ionoBeta;
        c.utcA0 = fields.utcA0;
        c.utcA1 = fields.utcA1;
        c.utcRefTime = fields.utcRefTime;
        c.utcRefWeek = fields.utcRefWeek;
    }
    c.glonass = fields.gloTimeCorrectionValid;
    if (c.glonass) c.glonassToUtc = -fields.gloTimeCorrection;
    return c;
}

}  // namespace obsforge
