// The operating system's file calls that the shell's data files need, behind
// a small portable interface: one implementation per operating system
// (file_system_posix.cpp). Failures are values with the system's own text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace zorvan::fs {

// What reading a file found.
struct FileRead {
  enum class State {
    read,         // bytes holds the whole file
    missing,      // nothing at the path (or a link to nothing)
    not_regular,  // a folder, named pipe, device or socket (or a link to one)
    unusable      // a regular file that cannot be read or is larger than allowed
  };
  State state = State::missing;
  std::string bytes;
};

// Reads a regular file whole, following symbolic links. Never waits on a
// named pipe or a device, and reads at most max_bytes and one more: a file
// larger than max_bytes is unusable.
FileRead read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// The path a write lands on: while the path names a symbolic link, the link's
// target (relative targets taken from the link's folder). A path that is no
// link, or names nothing, is returned as it is.
Result<std::filesystem::path> resolve_links(const std::filesystem::path& path);

// What is at the path, following symbolic links.
enum class EntryKind { none, regular, other };
EntryKind entry_kind(const std::filesystem::path& path);

// Creates the folder and any missing parents, each readable, writable and
// searchable by its owner only. Existing folders are left as they are.
Status create_private_directories(const std::filesystem::path& folder);

// Creates a new file, readable and writable by its owner only, writes the
// content and flushes it to the disk. Fails when anything is at the path
// already; a file it could not write whole is removed.
Status write_new_private_file(const std::filesystem::path& path, std::string_view content);

// Renames from over to in one step: a reader sees either the old or the new
// entry at `to`, never none. Both are in the same folder.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a folder's entries (renames, new files) to the disk.
Status sync_directory(const std::filesystem::path& folder);

// Removes a file (not a folder).
Status remove_file(const std::filesystem::path& path);

// The names in a folder, without "." and ".."; empty when it cannot be read.
std::vector<std::string> list_directory(const std::filesystem::path& folder);

// This process's identifier, as it appears in temporary file names.
std::uint64_t process_id();

}  // namespace zorvan::fs
