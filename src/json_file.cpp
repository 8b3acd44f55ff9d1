#include "json_file.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

#include "file_system.h"

namespace zorvan {

std::optional<std::string> read_file(const std::filesystem::path& path) {
  auto read = fs::read_regular_file(path, MAX_DATA_FILE_BYTES);
  if (read.state != fs::FileRead::State::read) return std::nullopt;
  return std::move(read.bytes);
}

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + len > n) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

int nesting_depth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

namespace {

// The text with every number that lies beyond the range of a double (which
// the JSON reader refuses) written as null; none when there is no such number.
std::optional<std::string> overflowing_numbers_as_null(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  bool in_string = false, changed = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    std::size_t end = i;
    while (end < text.size() && std::string_view("0123456789+-.eE").find(text[end]) != std::string_view::npos) ++end;
    double value = 0;
    auto [stop, error] = std::from_chars(text.data() + i, text.data() + end, value);
    // A range error is an overflow or an underflow; only an overflow (which
    // strtod gives as infinity) is refused by the reader.
    if (error == std::errc::result_out_of_range && stop == text.data() + end &&
        std::isinf(std::strtod(std::string(text.substr(i, end - i)).c_str(), nullptr))) {
      out.append(text.substr(copied, i - copied));
      out += "null";
      copied = end;
      changed = true;
    }
    i = end - 1;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::optional<Json> parse_json_strict(std::string_view text, int max_depth) {
  // The JSON reader would skip a byte-order mark; the files must not have one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // The JSON reader takes a NUL byte for the end of the input and would
  // ignore whatever follows it; JSON text never holds one (strings escape it).
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (!is_valid_utf8(text)) return std::nullopt;
  if (nesting_depth(text) > max_depth) return std::nullopt;
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    // The reader refuses a number it cannot hold as a double; such a number
    // reads as null (what the shell writes for a number it cannot hold).
    auto rewritten = overflowing_numbers_as_null(text);
    if (!rewritten) return std::nullopt;
    value = Json::parse(*rewritten, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
  }
  return value;
}

namespace {

// A whole number that the writer would print with an exponent ("1e+15"): it
// switches to one from 1e15 on.
bool is_large_whole(double number) {
  return std::isfinite(number) && std::abs(number) >= 1e15 && std::trunc(number) == number;
}

void dump_to(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        out += Json(name).dump(-1, ' ', false, Json::error_handler_t::replace);
        out += ':';
        dump_to(member, out);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value.get_ref<const Json::array_t&>()) {
        if (!first) out += ',';
        first = false;
        dump_to(element, out);
      }
      out += ']';
      return;
    }
    case Json::value_t::number_float: {
      // Every whole number is written as its digits and ".0", however large:
      // the exact value of the double, which reads back as the same double.
      double number = value.get<double>();
      if (is_large_whole(number)) {
        char buffer[400];
        auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
        if (error == std::errc()) {
          out.append(buffer, end);
          out += ".0";
          return;
        }
      }
      break;
    }
    default:
      break;
  }
  // Strings, smaller numbers, booleans and null as the writer prints them:
  // whole-number doubles as "520.0", non-finite ones as null, invalid UTF-8
  // in strings (none reaches here) replaced rather than thrown.
  out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A name unique to this process and write, so concurrent writers never share it.
std::filesystem::path temporary_name(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp = target;
  temp += ".tmp-" + std::to_string(fs::process_id()) + "-" + std::to_string(counter++);
  return temp;
}

// "<pid>-<n>" with both decimal: the pid, or none.
std::optional<std::uint64_t> temporary_suffix_pid(std::string_view suffix) {
  auto dash = suffix.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == suffix.size()) return std::nullopt;
  auto digits = [](std::string_view part) { return part.find_first_not_of("0123456789") == std::string_view::npos; };
  if (!digits(suffix.substr(0, dash)) || !digits(suffix.substr(dash + 1))) return std::nullopt;
  std::uint64_t pid = 0;
  auto [end, error] = std::from_chars(suffix.data(), suffix.data() + dash, pid);
  if (error != std::errc()) return std::nullopt;
  return pid;
}

// Whether the value holds a number that dump_to writes by hand.
bool has_large_whole_number(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object:
      for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
        if (has_large_whole_number(member)) return true;
      }
      return false;
    case Json::value_t::array:
      for (const auto& element : value.get_ref<const Json::array_t&>()) {
        if (has_large_whole_number(element)) return true;
      }
      return false;
    case Json::value_t::number_float:
      return is_large_whole(value.get<double>());
    default:
      return false;
  }
}

}  // namespace

std::string dump_compact(const Json& value) {
  // The writer in one go, unless a number needs writing by hand.
  if (!has_large_whole_number(value)) return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  dump_to(value, out);
  return out;
}

namespace {

// Where a write to the path goes: through symbolic links to a regular file
// (or to the name of one yet to be made); a link to anything else (a device,
// a pipe, a folder) is itself replaced, so nothing outside is ever touched.
Result<std::filesystem::path> write_target(const std::filesystem::path& path) {
  auto target = fs::resolve_links(path);
  if (!target) return target;
  if (*target != path && fs::entry_kind(*target) == fs::EntryKind::other) return path;
  return target;
}

// Replaces the target (a write target already resolved) with a temporary
// file written beside it.
Status replace_with(const std::filesystem::path& target, std::string_view content) {
  const std::filesystem::path folder = target.parent_path();
  (void)fs::create_private_directories(folder);
  const std::filesystem::path temp = temporary_name(target);
  if (auto written = fs::write_new_private_file(temp, content); !written) return written;
  if (auto renamed = fs::replace_file(temp, target); !renamed) {
    (void)fs::remove_file(temp);
    return renamed;
  }
  // The rename lasts through a power cut once the folder is on the disk too.
  // The new content is in place either way, so a failure here is no failure
  // of the write.
  (void)fs::sync_directory(folder);
  return ok();
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view content) {
  auto target = write_target(path);
  if (!target) return fail(target.error());
  return replace_with(*target, content);
}

JsonFileRead read_json_file(const std::filesystem::path& path) {
  auto read = fs::read_regular_file(path, MAX_DATA_FILE_BYTES);
  if (read.state == fs::FileRead::State::missing) return {};
  if (read.state != fs::FileRead::State::read) return {JsonFileRead::State::unusable, {}};
  auto value = parse_json_strict(read.bytes);
  if (!value) return {JsonFileRead::State::unusable, {}};
  return {JsonFileRead::State::value, std::move(*value)};
}

namespace {

// The size and hash of what this process last wrote to each data file.
struct WrittenContent {
  std::size_t size = 0;
  std::size_t hash = 0;
};
std::mutex written_mutex;
std::map<std::filesystem::path, WrittenContent> written_files;

WrittenContent fingerprint(std::string_view content) {
  return {content.size(), std::hash<std::string_view>{}(content)};
}

void remember_written(const std::filesystem::path& path, std::string_view content) {
  std::lock_guard lock(written_mutex);
  written_files[path] = fingerprint(content);
}

bool last_written(const std::filesystem::path& path, std::string_view content) {
  WrittenContent seen = fingerprint(content);
  std::lock_guard lock(written_mutex);
  auto found = written_files.find(path);
  return found != written_files.end() && found->second.size == seen.size && found->second.hash == seen.hash;
}

}  // namespace

Status save_json_file(const std::filesystem::path& path, std::string_view content,
                      const std::function<bool(const Json&)>& is_usable) {
  auto target = write_target(path);
  if (!target) return fail(target.error());
  auto read = fs::read_regular_file(*target, MAX_DATA_FILE_BYTES);
  bool keep = false;
  if (read.state == fs::FileRead::State::read) {
    // What this process wrote last needs no second reading: most saves follow
    // a save (a window moved again), and parsing the file each time would
    // double what a move costs.
    if (!read.bytes.empty() && !last_written(*target, read.bytes)) {
      auto value = parse_json_strict(read.bytes);
      keep = !value || !is_usable(*value);
    }
  } else {
    keep = read.state != fs::FileRead::State::missing;
  }
  if (keep) {
    // The newest such file is kept; an older copy is replaced.
    std::filesystem::path aside = *target;
    aside += UNREADABLE_SUFFIX;
    if (auto moved = fs::replace_file(*target, aside); !moved) return moved;
  }
  auto written = replace_with(*target, content);
  if (written) remember_written(*target, content);
  return written;
}

void remove_stale_temporary_files(const std::filesystem::path& path) {
  auto target = fs::resolve_links(path);
  if (!target) return;
  const std::string prefix = target->filename().string() + ".tmp-";
  const std::uint64_t own = fs::process_id();
  for (const auto& name : fs::list_directory(target->parent_path())) {
    if (!name.starts_with(prefix)) continue;
    auto pid = temporary_suffix_pid(std::string_view(name).substr(prefix.size()));
    // This process's own files may be in the middle of a write.
    if (pid && *pid != own) (void)fs::remove_file(target->parent_path() / name);
  }
}

}  // namespace zorvan
