// Reading and writing the shell's small JSON files: strict UTF-8, one JSON
// value, compact output with members in byte order, atomic and durable
// replacement that keeps what it cannot read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace zorvan {

// The most a data file may hold; a larger one reads as malformed. Far beyond
// what the shell writes (a few hundred bytes per pop-out).
inline constexpr std::size_t MAX_DATA_FILE_BYTES = 16 * 1024 * 1024;

// The suffix of the copy a save keeps of a file it could not read.
inline constexpr std::string_view UNREADABLE_SUFFIX = ".unreadable";

// The whole file, or none when it is missing, is no regular file, cannot be
// read or holds more than MAX_DATA_FILE_BYTES.
std::optional<std::string> read_file(const std::filesystem::path& path);

// What a data file holds: nothing (missing), something the strict reader
// refuses (unusable: see read_file and parse_json_strict), or a JSON value.
struct JsonFileRead {
  enum class State { missing, unusable, value };
  State state = State::missing;
  Json value;  // set for State::value
};
JsonFileRead read_json_file(const std::filesystem::path& path);

// Replaces a data file's content (write_file_atomic). When the file now there
// holds something that is_usable refuses, or that cannot be read at all, it
// is first renamed to "<file>.unreadable" (replacing an older one), so that
// nothing the user had is destroyed; when that rename fails nothing is
// written. An empty file is simply replaced.
Status save_json_file(const std::filesystem::path& path, std::string_view content,
                      const std::function<bool(const Json&)>& is_usable);

// Removes the temporary files that earlier processes left beside the file
// when they ended in the middle of a write ("<file>.tmp-<pid>-<n>").
void remove_stale_temporary_files(const std::filesystem::path& path);

bool is_valid_utf8(std::string_view text);

// The deepest nesting of arrays and objects in JSON text, looking past strings.
int nesting_depth(std::string_view text);

// Exactly one JSON value, white space around it allowed, nothing else: no
// byte-order mark, no trailing text, valid UTF-8, nesting at most max_depth.
// Duplicate members: the last one counts. A number beyond the range of a
// double reads as null, as the shell writes a number it cannot hold.
std::optional<Json> parse_json_strict(std::string_view text, int max_depth = 128);

// Compact JSON: no spaces, no line break. Whole-number doubles are written as
// all their digits and ".0" ("520.0", "10000000000000000.0"), never with an
// exponent; non-finite numbers are written as null.
std::string dump_compact(const Json& value);

// Replaces the file's whole content. A symbolic link at the path is followed:
// the link stays and its target gets the new content. Missing folders are
// created private to the user. The content goes to a new private file beside
// the target ("<file>.tmp-<pid>-<n>"), flushed to the disk, renamed over the
// target, and the folder is flushed: neither a crash nor a power cut leaves a
// truncated file.
Status write_file_atomic(const std::filesystem::path& path, std::string_view content);

}  // namespace zorvan
