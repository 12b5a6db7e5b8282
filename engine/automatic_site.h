#pragma once

#include <string>

namespace obsforge {

// The site that names a log's files when the user names none, as a conversion
// settles it: the four-character ID of the site log given (a file, or the one a
// directory holds for the site of the log's name), else the site of the log's
// name. Empty when neither gives one.
std::string automaticSiteCode(const std::string& logName, const std::string& siteLogPath);

}  // namespace obsforge
