// Atomic file replacement with Win32 calls: the content goes to a temporary
// file beside the target, which then replaces the target in one rename.
#include <windows.h>

#include <atomic>
#include <string>

#include "json_file.h"
#include "platform/win32/core/text.h"

namespace zorvan {

Status write_file_atomic(const std::filesystem::path& path, std::string_view content) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // A name unique to this process and write, so concurrent writers never share it.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp = path;
  temp += ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(win32::error_text(GetLastError()));
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const DWORD chunk = left > 0x100000 ? 0x100000 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0) {
      std::string error = win32::error_text(GetLastError());
      CloseHandle(file);
      DeleteFileW(temp.c_str());
      return fail(error);
    }
    data += written;
    left -= written;
  }
  // No flush to disk: the rename alone keeps readers from ever seeing a
  // half-written file if the process dies, and move events must stay cheap.
  if (!CloseHandle(file)) {
    std::string error = win32::error_text(GetLastError());
    DeleteFileW(temp.c_str());
    return fail(error);
  }
  // A reader that has the old file open (the C++ library opens files without
  // sharing deletion) makes the rename fail for as long as it holds it: a
  // moment, so the rename is tried again for up to two seconds.
  DWORD failure = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 200; ++attempt) {
    failure = MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) ? ERROR_SUCCESS : GetLastError();
    if (failure != ERROR_ACCESS_DENIED && failure != ERROR_SHARING_VIOLATION) break;
    Sleep(10);
  }
  if (failure != ERROR_SUCCESS) {
    std::string error = win32::error_text(failure);
    DeleteFileW(temp.c_str());
    return fail(error);
  }
  return ok();
}

}  // namespace zorvan
