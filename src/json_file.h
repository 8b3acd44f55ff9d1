// Reading and writing the shell's small JSON files: strict UTF-8, one JSON
// value, compact output with members in byte order, atomic replacement.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace zorvan {

// The whole file, or none when it is missing or cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

bool is_valid_utf8(std::string_view text);

// Exactly one JSON value, white space around it allowed, nothing else: no
// byte-order mark, no trailing text, valid UTF-8, nesting at most max_depth.
// Duplicate members: the last one counts.
std::optional<Json> parse_json_strict(std::string_view text, int max_depth = 128);

// Compact JSON: no spaces, no line break. Whole-number doubles keep a
// fractional part ("520.0"); non-finite numbers are written as null.
std::string dump_compact(const Json& value);

// Replaces the file's whole content: creates missing parent directories,
// writes a temporary file beside it and renames it over the old one, so an
// interrupted write never leaves a truncated file.
Status write_file_atomic(const std::filesystem::path& path, std::string_view content);

}  // namespace zorvan
