// The file calls of file_system.h on Windows, with wide-character paths.
//
// Private files and folders: new entries take the access list that the
// folder they are made in passes on. The shell's data lives in the user's
// own profile (RoamingAppData), whose access list already admits only the
// user, the system and administrators, so no list of its own is set: one
// would also shut out the backup and profile tools that the profile's list
// admits on purpose.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <optional>

#include "file_system.h"
#include "platform/win32/core/handle.h"
#include "platform/win32/core/text.h"

namespace zorvan::fs {

namespace {

std::unexpected<std::string> system_error(DWORD error) { return fail(win32::error_text(error)); }

using win32::Handle;

// Longest chain of links followed, as the system itself allows.
constexpr int MAX_LINKS = 63;

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
         error == ERROR_BAD_NETPATH || error == ERROR_BAD_NET_NAME;
}

// A regular file is a file on a disk that is no folder.
bool is_regular(HANDLE handle) {
  if (GetFileType(handle) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The symbolic link's reparse data, as the file system stores it (the
// system's driver headers define it; the desktop headers do not).
struct SymbolicLinkData {
  ULONG tag;
  USHORT data_length;
  USHORT reserved;
  USHORT substitute_offset;
  USHORT substitute_length;
  USHORT print_offset;
  USHORT print_length;
  ULONG flags;
  WCHAR path[1];
};
constexpr ULONG SYMLINK_RELATIVE = 1;

// The target that the symbolic link at the path names, as written in it.
Result<std::wstring> link_target(const std::filesystem::path& link) {
  Handle handle(CreateFileW(link.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                            nullptr));
  if (!handle.valid()) return system_error(GetLastError());
  alignas(ULONG) unsigned char buffer[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
  DWORD size = 0;
  if (!DeviceIoControl(handle.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer, sizeof buffer, &size, nullptr)) {
    return system_error(GetLastError());
  }
  const auto* data = reinterpret_cast<const SymbolicLinkData*>(buffer);
  const std::size_t names_start = offsetof(SymbolicLinkData, path);
  if (size < names_start || data->tag != IO_REPARSE_TAG_SYMLINK) return system_error(ERROR_INVALID_REPARSE_DATA);
  auto name = [&](USHORT offset, USHORT length) -> std::optional<std::wstring> {
    if (names_start + offset + length > size || offset % 2 != 0 || length % 2 != 0) return std::nullopt;
    return std::wstring(data->path + offset / 2, length / 2);
  };
  // The name for people is the plain path; the substitute name of an
  // absolute link starts with the object manager's prefix "\??\".
  auto print = name(data->print_offset, data->print_length);
  if (print && !print->empty()) return *print;
  auto substitute = name(data->substitute_offset, data->substitute_length);
  if (!substitute) return system_error(ERROR_INVALID_REPARSE_DATA);
  if ((data->flags & SYMLINK_RELATIVE) == 0 && substitute->starts_with(L"\\??\\")) substitute->erase(0, 4);
  return *substitute;
}

}  // namespace

FileRead read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Shares writing and deletion, so that a writer's rename over the file
  // never waits for this read. Opening a pipe or a device returns at once;
  // nothing is read from one.
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    if (is_missing(GetLastError())) return {FileRead::State::missing, {}};
    // A folder cannot be opened this way; tell it from a file without access.
    return {entry_kind(path) == EntryKind::regular ? FileRead::State::unusable : FileRead::State::not_regular, {}};
  }
  if (!is_regular(file.get())) return {FileRead::State::not_regular, {}};
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) return {FileRead::State::unusable, {}};
  // The size may change while reading, so the reading itself is bounded: at
  // most one byte more than allowed, which tells that the file is too large.
  std::string bytes;
  const auto expected = static_cast<unsigned long long>(size.QuadPart);
  bytes.resize(static_cast<std::size_t>(std::min<unsigned long long>(expected, max_bytes)) + 1);
  std::size_t filled = 0;
  while (true) {
    if (filled == bytes.size()) {
      if (bytes.size() > max_bytes) return {FileRead::State::unusable, {}};
      bytes.resize(std::min(bytes.size() * 2, max_bytes + 1));
    }
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - filled, 1 << 20));
    DWORD n = 0;
    if (!ReadFile(file.get(), bytes.data() + filled, chunk, &n, nullptr)) return {FileRead::State::unusable, {}};
    if (n == 0) break;
    filled += n;
  }
  bytes.resize(filled);
  return {FileRead::State::read, std::move(bytes)};
}

Result<std::filesystem::path> resolve_links(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  for (int hop = 0; hop < MAX_LINKS; ++hop) {
    const DWORD attributes = GetFileAttributesW(current.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      if (is_missing(error)) return current;  // a new file, or a link to one yet to be made
      return system_error(error);
    }
    // Only symbolic links lead elsewhere: other reparse points (a synced
    // folder's placeholders, deduplicated files) are the file itself.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return current;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(current.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return system_error(GetLastError());
    FindClose(search);
    if (found.dwReserved0 != IO_REPARSE_TAG_SYMLINK) return current;
    auto target = link_target(current);
    if (!target) return fail(target.error());
    std::filesystem::path next = *target;
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return system_error(ERROR_CANT_RESOLVE_FILENAME);
}

EntryKind entry_kind(const std::filesystem::path& path) {
  // No access asked for: the file's sharing never refuses this, and folders
  // open too.
  Handle handle(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return EntryKind::none;
  return is_regular(handle.get()) ? EntryKind::regular : EntryKind::other;
}

Status create_private_directories(const std::filesystem::path& folder) {
  if (folder.empty()) return ok();
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ok() : system_error(ERROR_DIRECTORY);
  }
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto parent = create_private_directories(folder.parent_path()); !parent) return parent;
  }
  // The access list comes from the parent folder (see the top of this file).
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return system_error(GetLastError());
  }
  return ok();
}

Status write_new_private_file(const std::filesystem::path& path, std::string_view content) {
  // CREATE_NEW fails on anything at the path, a link included; no sharing,
  // so nobody else opens or removes the file while it is written.
  Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return system_error(GetLastError());
  auto give_up = [&](DWORD error) {
    file.close();
    DeleteFileW(path.c_str());
    return system_error(error);
  };
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1 << 20));
    DWORD written = 0;
    if (!WriteFile(file.get(), data, chunk, &written, nullptr)) return give_up(GetLastError());
    if (written == 0) return give_up(ERROR_WRITE_FAULT);
    data += written;
    left -= written;
  }
  // A failed flush (an I/O error) must not replace a good file.
  if (!FlushFileBuffers(file.get())) return give_up(GetLastError());
  if (!file.close()) {
    const DWORD error = GetLastError();
    DeleteFileW(path.c_str());
    return system_error(error);
  }
  return ok();
}

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // A folder cannot replace anything (the system refuses the flag for one);
  // it only moves to a free name.
  const DWORD from_attributes = GetFileAttributesW(from.c_str());
  const bool folder = from_attributes != INVALID_FILE_ATTRIBUTES && (from_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const DWORD flags = folder ? MOVEFILE_WRITE_THROUGH : MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  // A reader that holds the old file open without sharing deletion (as the
  // C++ library opens files) makes the rename fail for as long as it holds
  // it: a moment, so the rename is tried again for up to two seconds. A
  // folder or a read-only file in the way refuses for good and is not waited
  // for. Write-through: the rename is on the disk when the call returns.
  DWORD failure = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), flags)) return ok();
    failure = GetLastError();
    if (folder || (failure != ERROR_ACCESS_DENIED && failure != ERROR_SHARING_VIOLATION)) break;
    const DWORD attributes = GetFileAttributesW(to.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
      break;
    }
    Sleep(10);
  }
  return system_error(failure);
}

Status sync_directory(const std::filesystem::path& folder) {
  // Windows has no flush of a folder's entries; the renames and new files
  // that need to last are written through (replace_file) instead. The folder
  // must still be there.
  const DWORD attributes = GetFileAttributesW(folder.empty() ? L"." : folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return system_error(GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return system_error(ERROR_DIRECTORY);
  return ok();
}

Status remove_file(const std::filesystem::path& path) {
  if (!DeleteFileW(path.c_str())) return system_error(GetLastError());
  return ok();
}

std::vector<std::string> list_directory(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(win32::to_utf8(name));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

std::uint64_t process_id() { return GetCurrentProcessId(); }

}  // namespace zorvan::fs
