/*
 * Connects the roster's own settings reader and writer to the data folder's file helpers, with
 * default settings standing in when loading gives none.
 */
#include "runner/src/state/data_folder/settings_file.hpp"

#include "runner/src/state/data_folder/json_file.hpp"
#include "runner/src/state/data_folder/paths.hpp"

namespace zelto::data_folder {

roster::Settings load_settings_file(const std::filesystem::path& home) {
  return load_json_file<roster::Settings>(settings_json_path(home), &roster::read_settings_json)
      .value_or(roster::Settings{});
}

Status save_settings_file(const std::filesystem::path& home, const roster::Settings& settings) {
  // The text comes from the roster's writer, not from save_json_file, so that function's pretty
  // style and finite-number check play no part here.
  return write_file_atomically(settings_json_path(home), roster::settings_file_json(settings));
}

}  // namespace zelto::data_folder
