// Noticing that the running executable was replaced on disk (a package
// upgrade installed another release under it), and the news for the user.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zorvan {

// The release this executable was built as.
std::string_view this_release();

// The release an executable file of the shell was built as, read from the
// mark every build carries; none when the file is unreadable or holds no mark.
std::optional<std::string> release_of_executable(const std::filesystem::path& file);

// What the user is told once the executable was replaced.
std::string next_start_text(const std::optional<std::string>& release);

// Which file a path names: its device and inode.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

// Watches path, which held the file running (FileIdentity) at start. Once
// another complete file sits at path, on_replaced runs once on the main
// loop with that file's release (none when it cannot be read). Changes are
// taken together: the check runs a second after the last one.
class ReplacementWatch {
 public:
  using OnReplaced = std::function<void(const std::optional<std::string>& release)>;
  virtual ~ReplacementWatch() = default;
  static std::unique_ptr<ReplacementWatch> start(std::filesystem::path path, FileIdentity running,
                                                 OnReplaced on_replaced);
};

// The watch for the running executable (/proc/self/exe): the desktop
// notification "<product> <release> will be used at the next start". None
// when the executable's path cannot be read.
std::unique_ptr<ReplacementWatch> watch_own_executable();

}  // namespace zorvan
