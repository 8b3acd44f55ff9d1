// The web-process modules of one run, copied into a private folder of that
// run. The engine starts web processes all through the run (a new window, a
// reload after a crash), and each loads the modules from the folder it is
// given; a package upgrade replaces the installed modules with ones that may
// speak another protocol to this executable. Loading them from a copy made at
// start keeps every web process of a run on the run's own modules.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace zorvan {

class ModuleCopy {
 public:
  // Copies every regular file of source (no links, no sub-folders) into a
  // new folder base/web-extensions/<release>-XXXXXX, made 0700 with files
  // 0600, and holds a lock in it for as long as this object lives. First
  // removes the copies of runs that ended (see remove_ended_module_copies).
  // Fails when base is not a private folder of this user's, when it sits on
  // a file system that cannot map programs, or when a file cannot be copied;
  // nothing of this run is left behind then.
  static Result<std::unique_ptr<ModuleCopy>> make(const std::filesystem::path& source,
                                                  const std::filesystem::path& base, std::string_view release);
  ~ModuleCopy();
  ModuleCopy(const ModuleCopy&) = delete;
  ModuleCopy& operator=(const ModuleCopy&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  ModuleCopy(std::filesystem::path dir, int lock_fd) : dir_(std::move(dir)), lock_fd_(lock_fd) {}
  std::filesystem::path dir_;
  int lock_fd_;
};

// Removes the folders under base/web-extensions whose run ended: their lock
// is free, or they hold no lock file and are older than a minute (a run that
// ended while making its copy). Symbolic links there are removed, never
// followed. Answers how many were removed.
int remove_ended_module_copies(const std::filesystem::path& base);

// Where a run's copy may go, best first: $XDG_RUNTIME_DIR/<identifier>, then
// the user's cache folder's <identifier>.
std::vector<std::filesystem::path> module_copy_bases(std::string_view identifier);

// The modules of this run: a copy of source in the first of bases that takes
// one, kept in *held; source itself when none does (the run still works, but
// a package upgrade may then swap the modules under it).
std::filesystem::path private_modules(const std::filesystem::path& source,
                                      const std::vector<std::filesystem::path>& bases, std::string_view release,
                                      std::unique_ptr<ModuleCopy>* held);

}  // namespace zorvan
