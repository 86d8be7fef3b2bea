// settings.json in the data folder: this Runner's own settings.
#pragma once

#include <filesystem>

#include "base/src/base/result.hpp"
#include "runner/src/state/records/roster/settings.hpp"

namespace zelto::data_folder {

// The file's record; a missing or unreadable file, or text that does not
// read as Settings, gives one without `relay_url`. Never fails, reports
// nothing.
roster::Settings load_settings_file(const std::filesystem::path& home);

// Replaces the file with the record's text (`relay_url` always present,
// null when absent); the write's failure is returned. Keys the file held
// beside `relay_url` are gone afterwards.
Status save_settings_file(const std::filesystem::path& home, const roster::Settings& settings);

}  // namespace zelto::data_folder
