#include "agent/src/tools/command_confinement.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/src/process/call_filter.hpp"
#include "base/src/process/confinement_paths.hpp"

namespace zelto::tools {
namespace {

constexpr std::string_view writable_key = "writable_folder";
constexpr std::string_view hidden_folders_key = "hidden_folders";
constexpr std::string_view shown_folders_key = "shown_folders";
constexpr std::string_view hidden_files_key = "hidden_files";
constexpr std::string_view unreadable_text = "Cannot read the command's confinement";
// Bubblewrap reads the whole mount table again for each mount it makes, so
// when it shows the folders around late places itself n entries cost in n
// squared (some 0.3 s for 256): beyond this many the rest is not shown.
constexpr std::size_t max_entries_shown_by_bubblewrap = 512;

json::Value paths_json(const std::vector<std::string>& paths) {
  json::Array array;
  for (const std::string& path : paths) array.emplace_back(path);
  return json::Value(std::move(array));
}

bool is_bounded_absolute(const std::string& path) {
  return !path.empty() && path.front() == '/' && path.size() <= max_confinement_path_bytes &&
         path.find('\0') == std::string::npos;
}

Result<std::vector<std::string>> read_paths(const json::Object& object, std::string_view key) {
  const json::Value* value = object.find(key);
  if (value == nullptr) return std::vector<std::string>{};
  if (!value->is_array() || value->as_array().size() > max_confinement_paths) return fail(std::string(unreadable_text));
  std::vector<std::string> paths;
  for (const json::Value& item : value->as_array()) {
    if (!item.is_string() || !is_bounded_absolute(item.as_string())) return fail(std::string(unreadable_text));
    paths.push_back(item.as_string());
  }
  return paths;
}

bool is_folder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

bool is_other_than_folder(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

void add(std::vector<std::string>& words, std::string_view option, const std::string& path) {
  words.emplace_back(option);
  words.push_back(path);
  if (option.starts_with("--ro-bind") || option == "--bind" || option == "--dev-bind") words.push_back(path);
}

// Shows `folder` as an empty one holding what it holds now, entry by entry,
// but the `late` places: whatever appears in it later does not show, so a
// hidden place made while the command runs stays out of reach. A folder on
// the way to a late place is shown the same way; a link is made again as
// it is. Beyond the `budget` of entries the rest is not shown. Each shown
// folder goes into `views`, to be made read-only once all is in place.
void show_all_but(std::vector<std::string>& words, const std::string& folder, const std::vector<std::string>& late,
                  std::size_t& budget, std::vector<std::string>& views) {
  add(words, "--tmpfs", folder);
  views.push_back(folder);
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return;  // what cannot be listed shows nothing
  for (const std::filesystem::directory_entry& entry : entries) {
    if (budget == 0) return;
    const std::string path = process::child_of(folder, entry.path().filename().string());
    const process::LateRelation relation = process::relation_to(path, late);
    if (relation == process::LateRelation::late) continue;
    --budget;
    std::error_code kind_error;
    if (entry.is_symlink(kind_error)) {
      std::error_code link_error;
      const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), link_error);
      if (link_error) continue;
      words.emplace_back("--symlink");
      words.push_back(target.string());
      words.push_back(path);
    } else if (relation == process::LateRelation::on_the_way && entry.is_directory(kind_error)) {
      show_all_but(words, path, late, budget, views);
    } else {
      add(words, "--ro-bind-try", path);
    }
  }
}

// The mounts as bubblewrap makes them, one by one.
void made_by_bubblewrap(std::vector<std::string>& words, const CommandConfinement& confinement) {
  add(words, "--ro-bind", "/");
  // Bound folders take no devices, so the few a command needs are bound
  // again as devices (the terminal it runs in is already open).
  for (const char* device : {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom", "/dev/tty"}) {
    if (is_other_than_folder(device)) add(words, "--dev-bind", device);
  }
  // What lies inside a hidden folder is hidden with it (and its mount point
  // could not be made once the folder is read-only).
  const std::vector<std::string> hidden = process::covered_folders(confinement);
  const std::vector<std::string> late = process::late_places(confinement, hidden);
  // The folders each late place would appear in, shown as they are now
  // (one inside another is shown with it).
  std::vector<std::string> read_only_again;
  std::size_t budget = max_entries_shown_by_bubblewrap;
  for (const std::string& folder : process::folders_around(late))
    show_all_but(words, folder, late, budget, read_only_again);
  for (const std::string& folder : hidden) {
    add(words, "--tmpfs", folder);
    read_only_again.push_back(folder);
  }
  for (const std::string& folder : confinement.shown_folders) {
    if (is_folder(folder)) add(words, "--ro-bind", folder);
  }
  for (const std::string& file : confinement.hidden_files) {
    if (is_other_than_folder(file) && !process::lies_below_any(file, confinement.hidden_folders)) {
      words.emplace_back("--ro-bind");
      words.emplace_back("/dev/null");
      words.push_back(file);
    }
  }
  // Read-only only now: the shown folders, entries and emptied files needed
  // their mount points made.
  for (const std::string& folder : read_only_again) add(words, "--remount-ro", folder);
  if (confinement.writable_folder && is_folder(*confinement.writable_folder))
    add(words, "--bind", *confinement.writable_folder);
}

}  // namespace

json::Value confinement_to_json(const CommandConfinement& confinement) {
  json::Object object;
  if (confinement.writable_folder) object.set(std::string(writable_key), json::Value(*confinement.writable_folder));
  object.set(std::string(hidden_folders_key), paths_json(confinement.hidden_folders));
  object.set(std::string(shown_folders_key), paths_json(confinement.shown_folders));
  object.set(std::string(hidden_files_key), paths_json(confinement.hidden_files));
  return json::Value(std::move(object));
}

Result<std::optional<CommandConfinement>> confinement_of_arguments(const json::Value& arguments) {
  const json::Value* value = arguments.find(confinement_argument);
  if (value == nullptr) return std::optional<CommandConfinement>();
  if (!value->is_object()) return fail(std::string(unreadable_text));
  const json::Object& object = value->as_object();
  CommandConfinement confinement;
  if (const json::Value* writable = object.find(writable_key)) {
    if (!writable->is_string() || !is_bounded_absolute(writable->as_string()))
      return fail(std::string(unreadable_text));
    confinement.writable_folder = writable->as_string();
  }
  confinement.hidden_folders = ZELTO_TRY(read_paths(object, hidden_folders_key));
  confinement.shown_folders = ZELTO_TRY(read_paths(object, shown_folders_key));
  confinement.hidden_files = ZELTO_TRY(read_paths(object, hidden_files_key));
  return std::optional<CommandConfinement>(std::move(confinement));
}

std::vector<std::string> confinement_words(const CommandConfinement& confinement, std::string_view working_dir,
                                           BubblewrapMounts mounts) {
  std::vector<std::string> words;
  if (mounts == BubblewrapMounts::arranged_by_the_child) {
    // Everything is in place, read-only, without devices but the few
    // allowed ones: bound as it is.
    words = {"--dev-bind", "/", "/"};
  } else {
    made_by_bubblewrap(words, confinement);
  }
  // /proc is the new process namespace's, so no other process's
  // environment or folders show. The same call filter as a command
  // confining itself runs under, applied by bubblewrap just before its exec.
  for (const char* word : {"--unshare-net", "--unshare-ipc", "--unshare-pid", "--proc", "/proc", "--die-with-parent",
                           "--seccomp", "3", "--chdir"})
    words.emplace_back(word);
  words.emplace_back(working_dir);
  return words;
}

process::SpawnOptions under_bubblewrap(process::SpawnOptions options, const CommandConfinement& confinement,
                                       std::string bubblewrap, BubblewrapMounts mounts) {
  std::vector<std::string> args = confinement_words(confinement, options.working_dir, mounts);
  if (mounts == BubblewrapMounts::arranged_by_the_child) options.mounts_for_bubblewrap = confinement;
  args.emplace_back("--");
  args.push_back(std::move(options.program));
  for (std::string& arg : options.args) args.push_back(std::move(arg));
  options.program = std::move(bubblewrap);
  options.args = std::move(args);
  // Without a filter for this architecture bubblewrap finds no descriptor 3
  // and runs nothing.
  options.descriptor_3 = process::command_call_filter_bytes(confinement.writable_folder.has_value());
  return options;
}

Task<Result<process::ChildProcess>> spawn_confined(process::SpawnOptions options, const ConfinedStart& confined) {
  process::SpawnOptions in_child = options;
  in_child.confinement = confined.confinement;
  Result<process::ChildProcess> child = co_await process::spawn(std::move(in_child));
  if (child || confined.bubblewrap.empty()) co_return child;
  // The mounts are arranged in the child's own namespaces where it may make
  // them; where it may not (bubblewrap set-uid, without user namespaces for
  // anyone else) bubblewrap makes them itself.
  child = co_await process::spawn(
      under_bubblewrap(options, confined.confinement, confined.bubblewrap, BubblewrapMounts::arranged_by_the_child));
  if (child) co_return child;
  co_return co_await process::spawn(under_bubblewrap(std::move(options), confined.confinement, confined.bubblewrap,
                                                     BubblewrapMounts::made_by_bubblewrap));
}

}  // namespace zelto::tools
