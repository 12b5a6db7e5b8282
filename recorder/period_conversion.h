#pragma once

// Converts one held period of a recording with the conversion engine: the
// spool's context and chunks are read as one joined log, with the options of
// `convert`, so the period's files are the bytes `convert --period` gives.

#include <functional>
#include <string>

#include "engine/conversion_engine.h"
#include "engine/conversion_settings.h"
#include "engine/conversion_summary.h"
#include "recorder/spool.h"

namespace obsforge::recorder {

// Fills every option of a period's conversion but its input (the command
// line's options: versions, archive forms, header, names, --period, output
// directory). Called once per conversion.
using SettingsMaker = std::function<void(ConversionSettings&)>;

// The name a period's conversion goes by: "SITE 2026-12-13 10:00 (spool)",
// the start in GPS time.
std::string periodName(const std::string& site, int64_t periodStart);

// Runs the conversion of `input` on `engine` (whose requestCancel() stops it,
// leaving no file). The outcome's `input` names the period.
ConversionOutcome convertPeriod(const PeriodInput& input, const SettingsMaker& makeSettings,
                                ConversionEngine& engine);

}  // namespace obsforge::recorder
