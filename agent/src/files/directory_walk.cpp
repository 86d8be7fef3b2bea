#include "agent/src/files/directory_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "agent/src/files/regular_file.hpp"

namespace zelto::tools {
namespace {

constexpr std::string_view kGit = ".git";
constexpr std::string_view kNodeModules = "node_modules";
constexpr GlobSyntax kOverrideSyntax{.backslash_escapes = true, .alternation = true};

struct CloseFolder {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

// One folder's entries, names packed into one buffer, and the folder kept
// open while the walk is inside it: its entries are opened relative to it,
// without a lookup of the whole path each.
struct Listing {
  struct Item {
    std::uint32_t offset;
    std::uint32_t length;
    EntryKind kind;
  };
  std::string names;
  std::vector<Item> items;
  std::unique_ptr<DIR, CloseFolder> folder;

  std::string_view name(const Item& item) const { return std::string_view(names).substr(item.offset, item.length); }
  const Item* find(std::string_view wanted) const {
    for (const auto& item : items) {
      if (name(item) == wanted) return &item;
    }
    return nullptr;
  }
};

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISDIR(mode)) return EntryKind::folder;
  if (S_ISLNK(mode)) return EntryKind::link;
  return EntryKind::other;
}

// The folder at `path`, or when `parent` is an open folder, its entry
// `name` (which must be a folder itself, not a link).
std::optional<Listing> list_folder(const std::string& path, int parent, std::string_view name) {
  const int fd = parent >= 0 ? ::openat(parent, std::string(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                             : ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* folder = ::fdopendir(fd);
  if (folder == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  Listing listing;
  listing.folder.reset(folder);
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    EntryKind kind = EntryKind::other;
    switch (entry->d_type) {
      case DT_REG: kind = EntryKind::file; break;
      case DT_DIR: kind = EntryKind::folder; break;
      case DT_LNK: kind = EntryKind::link; break;
      case DT_UNKNOWN: {
        struct stat status {};
        if (::fstatat(::dirfd(folder), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
          kind = kind_of_mode(status.st_mode);
        }
        break;
      }
      default: break;
    }
    listing.items.push_back({static_cast<std::uint32_t>(listing.names.size()),
                             static_cast<std::uint32_t>(name.size()), kind});
    listing.names += name;
  }
  // A read error ends the listing where it stands, like its end.
  return listing;
}

// A small file the walk reads (an ignore file, a ".git" file); none when it
// is missing, unreadable or no regular file.
std::optional<std::string> read_whole_file(const std::string& path) {
  auto text = read_regular_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

IgnoreRules read_rules(const std::string& path) {
  auto text = read_whole_file(path);
  return text ? IgnoreRules::parse(*text) : IgnoreRules();
}

std::string join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

// The "info/exclude" file of the repository whose ".git" is in `folder`: a
// ".git" folder, or a ".git" file naming the real one ("gitdir: ..."), as
// worktrees and submodules have; a worktree's exclude file lives in the
// common folder.
std::optional<std::string> exclude_file_of(const std::string& folder) {
  const std::string dot_git = join(folder, kGit);
  struct stat status {};
  if (::stat(dot_git.c_str(), &status) != 0) return std::nullopt;
  std::string git_folder;
  if (S_ISDIR(status.st_mode)) {
    git_folder = dot_git;
  } else {
    auto text = read_whole_file(dot_git);
    if (!text) return std::nullopt;
    std::string_view line = trim(std::string_view(*text).substr(0, text->find('\n')));
    if (!line.starts_with("gitdir:")) return std::nullopt;
    const std::string_view named = trim(line.substr(7));
    git_folder = named.starts_with('/') ? std::string(named) : join(folder, named);
  }
  if (auto common = read_whole_file(join(git_folder, "commondir"))) {
    const std::string_view named = trim(*common);
    if (!named.empty()) git_folder = named.starts_with('/') ? std::string(named) : join(git_folder, named);
  }
  return join(join(git_folder, "info"), "exclude");
}

// The ignore rules of one folder, at, below or above the walk's root.
struct Level {
  const Level* parent = nullptr;
  // Above the root, paths below the root are matched as `prefix` (the root's
  // path relative to this folder, then "/") followed by their relative path;
  // at or below it, as their relative path from `offset` on.
  bool above_root = false;
  std::string prefix;
  std::size_t offset = 0;

  const Level* repository = nullptr;  // the nearest level with ".git", this one included
  IgnoreRules dot_ignore, git_ignore, git_exclude;
  // This level or the nearest one above with rules of that source, and where
  // the chain goes on from here.
  const Level* ignore_chain = nullptr;
  const Level* next_ignore = nullptr;
  const Level* gitignore_chain = nullptr;
  const Level* next_gitignore = nullptr;
};

struct FolderFacts {
  bool has_ignore = false;
  bool has_gitignore = false;
  bool has_git = false;
};

void load_level(Level& level, const std::string& folder, const FolderFacts& facts) {
  const Level* parent = level.parent;
  level.repository = facts.has_git ? &level : (parent ? parent->repository : nullptr);
  if (facts.has_ignore) level.dot_ignore = read_rules(join(folder, ".ignore"));
  if (level.repository && facts.has_gitignore) level.git_ignore = read_rules(join(folder, ".gitignore"));
  if (facts.has_git) {
    if (auto exclude = exclude_file_of(folder)) level.git_exclude = read_rules(*exclude);
  }
  level.next_ignore = parent ? parent->ignore_chain : nullptr;
  level.ignore_chain = level.dot_ignore.empty() ? level.next_ignore : &level;
  // A repository's own ".gitignore" files end at its root.
  level.next_gitignore = facts.has_git || !parent ? nullptr : parent->gitignore_chain;
  level.gitignore_chain = level.git_ignore.empty() ? level.next_gitignore : &level;
}

bool exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

bool skip_git_entries(std::string_view name) { return name != kGit; }
bool skip_node_modules_entries(std::string_view name) { return name != kNodeModules; }

struct DirectoryWalk::State {
  struct Frame {
    std::unique_ptr<Level> level;
    Listing listing;
    std::size_t next = 0;
    std::size_t path_length = 0;  // of the folder's path in `path`
    std::size_t depth = 0;        // of the folder's entries
    int folder_fd() const { return ::dirfd(listing.folder.get()); }
  };
  enum class Phase { start, enter, walk, done };

  std::string root;  // as given, without trailing "/" (unless it is "/")
  WalkOptions options;
  std::optional<IgnoreRules> file_override;
  bool override_includes = false;  // the override has a line that is not a "!" line
  IgnoreRules global;
  std::vector<std::unique_ptr<Level>> above;  // the root's ancestors, outermost first

  std::string path;  // the current entry's full path
  std::size_t relative_start = 0;
  std::vector<Frame> frames;
  Phase phase = Phase::start;
  std::size_t enter_depth = 0;
  std::string scratch;

  std::string_view relative() const {
    return path.size() <= relative_start ? std::string_view() : std::string_view(path).substr(relative_start);
  }

  std::string_view path_for(const Level& level, std::string_view relative_path) {
    if (!level.above_root) return relative_path.substr(std::min(level.offset, relative_path.size()));
    scratch.assign(level.prefix);
    scratch.append(relative_path);
    return scratch;
  }

  // The ancestors' rules: ".ignore" files up to the file system's root and
  // the Git sources of the repository the root lies in.
  void load_ancestors() {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(root, error).lexically_normal();
    if (error) return;
    if (!absolute.has_filename()) absolute = absolute.parent_path();
    std::vector<std::filesystem::path> ancestors;
    for (auto folder = absolute.parent_path(); !folder.empty(); folder = folder.parent_path()) {
      ancestors.push_back(folder);
      if (folder == folder.parent_path()) break;
    }
    std::reverse(ancestors.begin(), ancestors.end());
    for (const auto& folder : ancestors) {
      auto level = std::make_unique<Level>();
      level->parent = above.empty() ? nullptr : above.back().get();
      level->above_root = true;
      level->prefix = absolute.lexically_relative(folder).generic_string() + "/";
      const std::string folder_text = folder.string();
      const FolderFacts facts{.has_ignore = exists(join(folder_text, ".ignore")),
                              .has_gitignore = exists(join(folder_text, ".gitignore")),
                              .has_git = exists(join(folder_text, kGit))};
      load_level(*level, folder_text, facts);
      above.push_back(std::move(level));
    }
  }

  // Starts walking the folder at `path` (already yielded).
  void enter(std::size_t depth) {
    // Below the root, `path` ends with the folder's name, an entry of the
    // innermost folder the walk is in.
    auto listing = frames.empty()
                       ? list_folder(path, -1, {})
                       : list_folder(path, frames.back().folder_fd(), std::string_view(path).substr(path.rfind('/') + 1));
    if (!listing) return;
    Frame frame;
    frame.level = std::make_unique<Level>();
    Level& level = *frame.level;
    if (!frames.empty()) {
      level.parent = frames.back().level.get();
    } else if (!above.empty()) {
      level.parent = above.back().get();
    }
    const std::size_t relative_length = relative().size();
    level.offset = relative_length == 0 ? 0 : relative_length + 1;
    const FolderFacts facts{.has_ignore = listing->find(".ignore") != nullptr,
                            .has_gitignore = listing->find(".gitignore") != nullptr,
                            .has_git = listing->find(kGit) != nullptr};
    load_level(level, path, facts);
    frame.listing = std::move(*listing);
    frame.path_length = path.size();
    frame.depth = depth;
    frames.push_back(std::move(frame));
  }

  bool excluded(std::string_view relative_path, EntryKind kind, const Level& folder) {
    const bool is_folder = kind == EntryKind::folder;
    if (file_override && !is_folder) {
      switch (file_override->match(relative_path, false)) {
        case IgnoreMatch::ignore: return false;  // the override names it: included even when ignored
        case IgnoreMatch::whitelist: return true;
        case IgnoreMatch::none:
          if (override_includes) return true;
          break;
      }
    }
    for (const Level* level = folder.ignore_chain; level; level = level->next_ignore) {
      const IgnoreMatch match = level->dot_ignore.match(path_for(*level, relative_path), is_folder);
      if (match != IgnoreMatch::none) return match == IgnoreMatch::ignore;
    }
    for (const Level* level = folder.gitignore_chain; level; level = level->next_gitignore) {
      const IgnoreMatch match = level->git_ignore.match(path_for(*level, relative_path), is_folder);
      if (match != IgnoreMatch::none) return match == IgnoreMatch::ignore;
    }
    if (const Level* repository = folder.repository) {
      const std::string_view inside = path_for(*repository, relative_path);
      IgnoreMatch match = repository->git_exclude.match(inside, is_folder);
      if (match == IgnoreMatch::none) match = global.match(inside, is_folder);
      return match == IgnoreMatch::ignore;
    }
    return false;
  }

  std::optional<WalkEntry> next() {
    switch (phase) {
      case Phase::done:
        return std::nullopt;
      case Phase::start: {
        struct stat status {};
        if (::stat(root.c_str(), &status) != 0) {
          phase = Phase::done;
          return std::nullopt;
        }
        const EntryKind kind = kind_of_mode(status.st_mode);
        phase = Phase::done;
        if (kind == EntryKind::folder) {
          phase = Phase::enter;
          enter_depth = 1;
          load_ancestors();
        }
        path = root;
        return WalkEntry{.path = path, .relative = {}, .name = {}, .kind = kind, .depth = 0};
      }
      case Phase::enter:
        enter(enter_depth);
        phase = Phase::walk;
        break;
      case Phase::walk:
        break;
    }
    while (!frames.empty()) {
      Frame& frame = frames.back();
      if (frame.next == frame.listing.items.size()) {
        frames.pop_back();
        continue;
      }
      const Listing::Item& item = frame.listing.items[frame.next++];
      const std::string_view name = frame.listing.name(item);
      if (!skip_git_entries(name)) continue;
      if (options.skip_node_modules && !skip_node_modules_entries(name)) continue;
      if (options.skip_hidden && name.starts_with('.')) continue;
      path.resize(frame.path_length);
      if (path.empty() || path.back() != '/') path += '/';
      path += name;
      const std::string_view relative_path = relative();
      if (excluded(relative_path, item.kind, *frame.level)) continue;
      if (item.kind == EntryKind::folder) {
        phase = Phase::enter;
        enter_depth = frame.depth + 1;
      }
      return WalkEntry{.path = path,
                       .relative = relative_path,
                       .name = relative_path.substr(relative_path.size() - name.size()),
                       .kind = item.kind,
                       .depth = frame.depth,
                       .folder_fd = frame.folder_fd()};
    }
    phase = Phase::done;
    return std::nullopt;
  }
};

DirectoryWalk::DirectoryWalk(std::filesystem::path root, WalkOptions options, std::optional<IgnoreRules> file_override,
                             GitUserFolders user_folders)
    : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.root = root.string();
  while (state.root.size() > 1 && state.root.back() == '/') state.root.pop_back();
  state.relative_start = state.root.size() + (state.root.ends_with('/') ? 0 : 1);
  state.options = options;
  if (file_override) {
    state.override_includes = file_override->size() > file_override->whitelist_count();
    state.file_override = std::move(file_override);
  }
  if (auto file = global_git_ignore_file(user_folders)) state.global = read_rules(file->string());
}

DirectoryWalk::~DirectoryWalk() = default;
DirectoryWalk::DirectoryWalk(DirectoryWalk&&) noexcept = default;
DirectoryWalk& DirectoryWalk::operator=(DirectoryWalk&&) noexcept = default;

std::optional<WalkEntry> DirectoryWalk::next() { return state_->next(); }

Result<DirectoryWalk> build_grep_walker(const std::filesystem::path& root, std::optional<std::string_view> glob,
                                        GitUserFolders user_folders) {
  std::optional<IgnoreRules> file_override;
  if (glob) {
    const bool negated = glob->starts_with('!');
    const std::string_view body = negated ? glob->substr(1) : *glob;
    std::string line(negated ? "!" : "");
    if (body.find('/') == std::string_view::npos) line += "**/";
    line += body;
    IgnoreRules rules;
    auto added = rules.add_line(line, kOverrideSyntax);
    if (!added) return fail("Invalid glob: " + added.error().message());
    file_override = std::move(rules);
  }
  return DirectoryWalk(root, WalkOptions{}, std::move(file_override), std::move(user_folders));
}

}  // namespace zelto::tools
