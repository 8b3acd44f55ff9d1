/*
 * Gives one run its own locked copy of a folder of modules and clears away the copies of earlier
 * runs. private_modules tries the base folders in turn, and ModuleCopy::make fills a new folder in
 * the first that works. The lock on run.lock, held through the object's open descriptor, tells
 * other runs that a folder is in use. It is therefore taken before the copying starts and let go
 * only after the folder is removed.
 */
#include "platform/gtk/desktop/module_copy.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>

#include "platform/gtk/desktop/private_dir.h"

namespace zorvan {

namespace fs = std::filesystem;

namespace {

constexpr char COPIES[] = "web-extensions";
constexpr char LOCK[] = "run.lock";
// A folder younger than this may belong to a run that is still making it.
constexpr auto YOUNGEST_ENDED = std::chrono::minutes(1);

// The release as a folder name: anything but letters, digits and . + ~ - becomes _.
std::string folder_name(std::string_view release) {
  // An empty release gets a name too, and a slash cannot add a path level: "1.2/b 3" becomes
  // "1.2_b_3".
  std::string name = release.empty() ? "unknown" : std::string(release);
  for (char& c : name) {
    bool keep = g_ascii_isalnum(c) || c == '.' || c == '+' || c == '~' || c == '-';
    if (!keep) c = '_';
  }
  return name;
}

bool old_enough(const fs::path& dir) {
  std::error_code error;
  auto changed = fs::last_write_time(dir, error);
  if (error) return false;
  return fs::file_time_type::clock::now() - changed > YOUNGEST_ENDED;
}

// Whether the run that made dir has ended; takes dir's lock when it has, so
// that the caller removes the folder while holding it (*lock_fd, or -1).
bool run_ended(const fs::path& dir, int* lock_fd) {
  *lock_fd = -1;
  // A new folder exists for a moment before its lock is taken, so without the age test another run
  // could remove it in between.
  if (!old_enough(dir)) return false;
  int fd = ::open((dir / LOCK).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  // The kernel drops this lock when the owning process ends, even by a crash, so getting it shows
  // that the run is over.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  *lock_fd = fd;
  return true;
}

}  // namespace

int remove_ended_module_copies(const fs::path& base) {
  std::error_code error;
  fs::directory_iterator it(base / COPIES, error);
  if (error) return 0;
  int removed = 0;
  for (const auto& entry : it) {
    auto kind = entry.symlink_status(error).type();
    if (error) continue;
    int lock_fd = -1;
    if (kind == fs::file_type::directory && !run_ended(entry.path(), &lock_fd)) continue;
    // On an error remove_all answers the largest uintmax_t, which is above zero, so the error has
    // to be tested too.
    if (fs::remove_all(entry.path(), error) > 0 && !error) ++removed;
    if (lock_fd >= 0) ::close(lock_fd);
  }
  return removed;
}

Result<std::unique_ptr<ModuleCopy>> ModuleCopy::make(const fs::path& source, const fs::path& base,
                                                     std::string_view release) {
  if (auto made = make_private_dir(base); !made) return fail(made.error());
  struct statvfs fs_info {};
  // Caught here, a noexec mount lets private_modules go on to the next base; otherwise the copying
  // could succeed and the loading fail.
  if (::statvfs(base.c_str(), &fs_info) == 0 && (fs_info.f_flag & ST_NOEXEC) != 0) {
    return fail(base.string() + " is on a file system that cannot map programs");
  }
  (void)remove_ended_module_copies(base);
  std::error_code error;
  fs::path copies = base / COPIES;
  fs::create_directory(copies, error);
  // create_directory accepts a link to a folder that is already there, so the type of the entry
  // itself is looked at.
  if (error || fs::symlink_status(copies).type() != fs::file_type::directory) {
    return fail("cannot make the folder " + copies.string());
  }
  std::string name = (copies / (folder_name(release) + "-XXXXXX")).string();
  if (g_mkdtemp_full(name.data(), 0700) == nullptr) return fail("cannot make a folder in " + copies.string());
  // g_mkdtemp_full has replaced the six X characters inside name, so only now does it hold the
  // real path.
  fs::path dir = name;
  // Close-on-exec matters: a child program that inherited the descriptor would keep the lock after
  // this run ended.
  int lock_fd = ::open((dir / LOCK).c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock_fd < 0 || ::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (lock_fd >= 0) ::close(lock_fd);
    fs::remove_all(dir, error);
    return fail("cannot lock " + dir.string());
  }
  // From here on the destructor removes the folder if the copy fails.
  std::unique_ptr<ModuleCopy> copy(new ModuleCopy(dir, lock_fd));
  fs::directory_iterator it(source, error);
  if (error) return fail("cannot read " + source.string() + ": " + error.message());
  int copied = 0;
  for (const auto& entry : it) {
    if (entry.symlink_status(error).type() != fs::file_type::regular) continue;
    fs::path to = dir / entry.path().filename();
    if (!fs::copy_file(entry.path(), to, error) || error) {
      return fail("cannot copy " + entry.path().string() + ": " + error.message());
    }
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, error);
    ++copied;
  }
  if (copied == 0) return fail(source.string() + " holds no modules");
  return copy;
}

ModuleCopy::~ModuleCopy() {
  std::error_code error;
  fs::remove_all(dir_, error);
  ::close(lock_fd_);
}

std::vector<fs::path> module_copy_bases(std::string_view identifier) {
  std::vector<fs::path> bases;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && g_path_is_absolute(runtime)) bases.push_back(fs::path(runtime) / std::string(identifier));
  const char* cache = g_get_user_cache_dir();
  if (cache != nullptr && g_path_is_absolute(cache)) bases.push_back(fs::path(cache) / std::string(identifier));
  return bases;
}

fs::path private_modules(const fs::path& source, const std::vector<fs::path>& bases, std::string_view release,
                         std::unique_ptr<ModuleCopy>* held) {
  for (const auto& base : bases) {
    auto copy = ModuleCopy::make(source, base, release);
    if (!copy) continue;
    *held = std::move(*copy);
    // The path is good only while *held lives, since its destructor deletes the folder.
    return (*held)->dir();
  }
  return source;
}

}  // namespace zorvan
