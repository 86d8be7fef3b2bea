/*
 * Reads compiled zone files into ascending transition times with an offset for each stretch
 * between them, and finds the offset for a Unix or a local time. The lookup functions choose a
 * file and pass its bytes to TimeZone::parse, which checks them before a zone exists. ZoneCache
 * keeps the outcome under a key, with nullptr for a failure. Zones are handed out as shared
 * pointers to const, so its mutex guards only the map.
 */
#include "runner/src/bots/schedule/zone_file.hpp"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <system_error>

#include "runner/src/state/data_folder/atomic_file.hpp"

namespace zelto::schedule {
namespace {

constexpr std::string_view zone_folder = "/usr/share/zoneinfo";
constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
// Farther than any zone's offset from UTC: the stretches that can hold a
// local time lie within this of it.
constexpr std::int64_t offset_reach = 26 * 3600;

// Reads big-endian fields off the front of a byte range; a read past its
// end leaves `failed` set and yields zero.
class Bytes {
 public:
  explicit Bytes(std::string_view bytes) : rest_(bytes) {}

  std::string_view take(std::size_t count) {
    // A short read also drops what is left, and `failed` stays set, so a caller can read a run of
    // fields and test the flag once at the end.
    if (count > rest_.size()) {
      failed = true;
      rest_ = {};
      return {};
    }
    std::string_view taken = rest_.substr(0, count);
    rest_.remove_prefix(count);
    return taken;
  }
  std::int64_t number(std::size_t width) {
    std::uint64_t value = 0;
    for (const char c : take(width)) value = (value << 8) | static_cast<unsigned char>(c);
    // Sign-extend a 4-byte field.
    if (width == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return static_cast<std::int64_t>(value);
  }
  std::size_t remaining() const { return rest_.size(); }

  bool failed = false;

 private:
  std::string_view rest_;
};

struct Counts {
  std::size_t is_ut = 0, is_std = 0, leaps = 0, times = 0, types = 0, chars = 0;

  // Size of the data after a header. Each transition takes a time and a one-byte type index, each
  // type six bytes, and each leap entry a time and four bytes. With 2 transitions, 2 types, 8
  // chars and 8-byte times that is 16 + 2 + 12 + 8 = 38.
  std::size_t block_size(std::size_t time_width) const {
    return times * time_width + times + types * 6 + chars + leaps * (time_width + 4) + is_std + is_ut;
  }
};

Result<Counts> read_header(Bytes& in, char& version) {
  if (in.take(4) != "TZif") return fail("not a zone file");
  const std::string_view v = in.take(1);
  version = v.empty() ? '\0' : v[0];
  in.take(15);
  Counts c;
  // The fields are listed in the order the file stores them; reordering this list would mix up the
  // counts.
  for (std::size_t* field : {&c.is_ut, &c.is_std, &c.leaps, &c.times, &c.types, &c.chars}) {
    const std::int64_t n = in.number(4);
    if (n < 0) return fail("a negative count in the zone file");
    *field = static_cast<std::size_t>(n);
  }
  if (in.failed) return fail("a zone file cut short");
  // parse takes type_offsets[0] for the time before the first transition, so at least one type
  // must exist.
  if (c.types == 0) return fail("a zone file without local time types");
  return c;
}

bool safe_name(std::string_view name) {
  // The name is appended to zone_folder. A leading slash would make the path operator discard that
  // folder, and ".." would climb out of it.
  if (name.empty() || name.size() > 255 || name.front() == '/') return false;
  for (const char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '_' || c == '-' || c == '+' || c == '.';
    if (!plain) return false;
  }
  return name.find("..") == std::string_view::npos;
}

Result<std::shared_ptr<const TimeZone>> read_zone(std::string name, const std::filesystem::path& path) {
  Result<std::string> bytes = data_folder::read_file_bytes(path);
  if (!bytes.ok()) return fail(std::move(bytes).error().context("reading the zone " + name));
  Result<TimeZone> zone = TimeZone::parse(name, *bytes);
  if (!zone.ok()) return fail(std::move(zone).error().context("reading the zone " + name));
  return std::shared_ptr<const TimeZone>(std::make_shared<TimeZone>(std::move(*zone)));
}

// The system zone's name, where /etc/localtime links into the database.
std::string system_zone_name() {
  std::error_code code;
  const std::filesystem::path target = std::filesystem::read_symlink("/etc/localtime", code);
  if (code) return "localtime";
  const std::string text = target.lexically_normal().string();
  const std::string folder = std::string(zone_folder) + "/";
  // The folder is searched for anywhere in the link's text, so both
  // "/usr/share/zoneinfo/Europe/Berlin" and "../usr/share/zoneinfo/Europe/Berlin" give
  // "Europe/Berlin". A plain file or a link to elsewhere gives "localtime".
  const auto at = text.find(folder);
  return at == std::string::npos ? "localtime" : text.substr(at + folder.size());
}

Result<std::shared_ptr<const TimeZone>> read_system_zone(std::string name) {
  Result<std::shared_ptr<const TimeZone>> zone = read_zone(std::move(name), "/etc/localtime");
  if (zone.ok()) return zone;
  Result<std::string> named = data_folder::read_file_bytes("/etc/timezone");
  // With no readable /etc/timezone, the error from /etc/localtime is the one returned.
  if (!named.ok()) return zone;
  std::string_view line = *named;
  line = line.substr(0, line.find('\n'));
  return find_time_zone(line);
}

// Zones kept at the most; a process meets one or two.
constexpr std::size_t max_remembered_zones = 64;

}  // namespace

Result<TimeZone> TimeZone::parse(std::string name, std::string_view bytes) {
  Bytes in(bytes);
  char version = '\0';
  Counts counts = ZELTO_TRY(read_header(in, version));
  std::size_t time_width = 4;
  if (version >= '2') {
    // The first block holds 32-bit times only; the second, 64-bit one
    // follows it with a header of its own.
    if (counts.block_size(4) > in.remaining()) return fail("a zone file cut short");
    in.take(counts.block_size(4));
    counts = ZELTO_TRY(read_header(in, version));
    time_width = 8;
  }
  // Checked before the vectors are sized, so a damaged count is refused before memory is reserved
  // for it.
  if (counts.block_size(time_width) > in.remaining()) return fail("a zone file cut short");

  TimeZone zone;
  zone.name_ = std::move(name);
  zone.transitions_.reserve(counts.times);
  for (std::size_t i = 0; i < counts.times; ++i) {
    const std::int64_t t = in.number(time_width);
    // Strictly ascending times are what the binary search in at() relies on, and they keep each
    // stretch from being empty.
    if (!zone.transitions_.empty() && t <= zone.transitions_.back()) return fail("zone transitions out of order");
    zone.transitions_.push_back(t);
  }
  std::vector<std::size_t> type_of(counts.times);
  for (std::size_t& type : type_of) {
    type = static_cast<std::size_t>(in.number(1));
    if (type >= counts.types) return fail("a zone transition to a type the file lacks");
  }
  std::vector<std::int64_t> type_offsets(counts.types);
  for (std::int64_t& offset : type_offsets) {
    offset = in.number(4);
    in.take(2);  // the daylight flag and the abbreviation's index
    if (offset < -offset_reach || offset > offset_reach) return fail("a zone offset beyond a day");
  }
  if (in.failed) return fail("a zone file cut short");
  zone.offsets_.reserve(counts.times + 1);
  // offsets_ gets one entry more than transitions_. With type offsets {3600, 7200} and transitions
  // to types 1 and 0, it becomes {3600, 7200, 3600}.
  zone.offsets_.push_back(type_offsets[0]);
  for (const std::size_t type : type_of) zone.offsets_.push_back(type_offsets[type]);
  return zone;
}

TimeZone::Stretch TimeZone::at(std::int64_t t) const {
  // upper_bound finds the first transition later than t, so a t equal to a transition falls in the
  // stretch it begins. With transitions 100 and 200, t = 100 gives index 1 and the stretch [100,
  // 200).
  const auto next = std::upper_bound(transitions_.begin(), transitions_.end(), t);
  const auto index = static_cast<std::size_t>(next - transitions_.begin());
  Stretch stretch;
  stretch.begin = index == 0 ? lowest : transitions_[index - 1];
  stretch.end = next == transitions_.end() ? highest : *next;
  stretch.offset = offsets_[index];
  return stretch;
}

std::int64_t TimeZone::first_offset_at_local(std::int64_t local) const {
  // Walk the stretches forward in Unix time from before any that could hold
  // `local`: the first that holds it is the earlier reading, and a gap
  // between two stretches it falls into is a skipped local time.
  const std::int64_t from = local > lowest + offset_reach ? local - offset_reach : lowest;
  Stretch current = at(from);
  while (true) {
    const std::int64_t unix_time = local - current.offset;
    // Say the offset falls from 7200 to 3600 at 1000000. Local 1005000 gives 997800 under the
    // first offset, which lies before the change, so 7200 is returned although 3600 would fit as
    // well.
    if (unix_time >= current.begin && unix_time < current.end) return current.offset;
    if (current.end == highest || current.end - offset_reach > local) return current.offset;
    const Stretch following = at(current.end);
    // Say the offset rises from 3600 to 7200 at 1000000. Local 1005000 gives 1001400 under the old
    // offset, past its end, and 997800 under the new one, before its start. Neither stretch holds
    // it, so the old offset is returned.
    if (unix_time >= current.end && local - following.offset < following.begin) return current.offset;
    current = following;
  }
}

Result<std::shared_ptr<const TimeZone>> find_time_zone(std::string_view name) {
  if (!safe_name(name)) return fail("no time zone named " + std::string(name));
  return read_zone(std::string(name), std::filesystem::path(zone_folder) / name);
}

Result<std::shared_ptr<const TimeZone>> system_time_zone() { return read_system_zone(system_zone_name()); }

// Returns the zone kept under `key`, or runs `read` and keeps its result. A failed read is stored
// as nullptr, so a bad name does not cost a file read on each pass.
template <class Read>
std::shared_ptr<const TimeZone> ZoneCache::remembered(std::string key, Read read) {
  {
    std::lock_guard lock(mutex_);
    if (const auto found = zones_.find(key); found != zones_.end()) return found->second;
  }
  // Read without the lock; two threads that both miss read the same file.
  Result<std::shared_ptr<const TimeZone>> zone = read();
  std::shared_ptr<const TimeZone> kept = zone.ok() ? std::move(*zone) : nullptr;
  std::lock_guard lock(mutex_);
  // Clearing the whole map does not disturb callers, whose shared pointers keep their zones alive.
  if (zones_.size() >= max_remembered_zones) zones_.clear();
  zones_.insert_or_assign(std::move(key), kept);
  return kept;
}

std::shared_ptr<const TimeZone> ZoneCache::named(std::string_view name) {
  // The key prefixes keep a named zone apart from a system zone of the same name, which is read
  // from /etc/localtime. The lambda may hold a view because it runs before this call returns.
  return remembered("zone:" + std::string(name), [name] { return find_time_zone(name); });
}

std::shared_ptr<const TimeZone> ZoneCache::system() {
  std::string name = system_zone_name();
  return remembered("system:" + name, [&name] { return read_system_zone(name); });
}

}  // namespace zelto::schedule
