#include "platform/gtk/desktop/private_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

namespace zorvan {

namespace {

// How deep the walk goes; a data directory is a few levels deep at most.
constexpr int DEEPEST = 32;

// The kernel's binary form of an access list: a version, then entries of
// (tag, permissions, id), little-endian, sorted by tag. This one grants the
// owner everything and the owning group and everyone else nothing. As a
// folder's default list it is copied to whatever is created inside, and the
// creator's umask then plays no part.
constexpr std::uint32_t ACL_VERSION = 2;
constexpr std::uint16_t TAG_USER_OBJ = 0x01, TAG_GROUP_OBJ = 0x04, TAG_OTHER = 0x20;
constexpr std::uint32_t NO_ID = 0xffffffffu;

struct AclEntry {
  std::uint16_t tag;
  std::uint16_t perm;
  std::uint32_t id;
};

struct OwnerOnlyAcl {
  std::uint32_t version = ACL_VERSION;
  AclEntry entries[3] = {{TAG_USER_OBJ, 7, NO_ID}, {TAG_GROUP_OBJ, 0, NO_ID}, {TAG_OTHER, 0, NO_ID}};
};
static_assert(sizeof(OwnerOnlyAcl) == 28);
static_assert(std::endian::native == std::endian::little, "the access list is written in host order");

bool set_owner_only_default(int dir_fd) {
  OwnerOnlyAcl acl;
  return fsetxattr(dir_fd, "system.posix_acl_default", &acl, sizeof acl, 0) == 0;
}

// Whether the folder holds the owner-only default list already.
bool has_owner_only_default(int dir_fd) {
  OwnerOnlyAcl want, held;
  ssize_t size = fgetxattr(dir_fd, "system.posix_acl_default", &held, sizeof held);
  return size == static_cast<ssize_t>(sizeof held) && std::memcmp(&want, &held, sizeof held) == 0;
}

// Tightens the open folder and everything below it. Entries are opened
// relative to their folder and never through a symbolic link. A folder that
// is private already is only read, so a walk over a private tree writes
// nothing.
void tighten(int dir_fd, int depth) {
  struct stat own;
  if (fstat(dir_fd, &own) != 0 || (own.st_mode & 07777) != 0700) (void)fchmod(dir_fd, 0700);
  if (!has_owner_only_default(dir_fd)) (void)set_owner_only_default(dir_fd);
  if (depth >= DEEPEST) return;
  int list_fd = dup(dir_fd);
  if (list_fd < 0) return;
  DIR* list = fdopendir(list_fd);
  if (list == nullptr) {
    close(list_fd);
    return;
  }
  while (dirent* entry = readdir(list)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) {
      int child = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) continue;
      tighten(child, depth + 1);
      close(child);
    } else if ((st.st_mode & 077) != 0) {
      // Best effort: a file that cannot be changed (a read-only mount) is
      // still out of others' reach behind its 0700 folder.
      if (fchmodat(dir_fd, name, st.st_mode & 0700, 0) != 0) continue;
    }
  }
  closedir(list);
}

}  // namespace

Result<std::filesystem::path> private_profile_dir(const std::filesystem::path& data_dir, std::string_view name) {
  int parent = open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (parent < 0) return fail("cannot open " + data_dir.string() + ": " + std::strerror(errno));
  const std::string entry(name);
  struct stat st {};
  if (fstatat(parent, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
    // A link (or anything else) where the profile goes is moved aside, under
    // a name of its own, and a folder made in its place.
    std::string aside;
    for (int i = 0;; ++i) {
      aside = entry + ".moved-aside" + (i == 0 ? "" : "." + std::to_string(i));
      if (renameat2(parent, entry.c_str(), parent, aside.c_str(), RENAME_NOREPLACE) == 0) break;
      if (errno != EEXIST || i >= 100) {
        int code = errno;
        close(parent);
        return fail("cannot move " + (data_dir / entry).string() + " aside: " + std::strerror(code));
      }
    }
  }
  if (mkdirat(parent, entry.c_str(), 0700) != 0 && errno != EEXIST) {
    int code = errno;
    close(parent);
    return fail("cannot create " + (data_dir / entry).string() + ": " + std::strerror(code));
  }
  int fd = openat(parent, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  close(parent);
  if (fd < 0) return fail("cannot open " + (data_dir / entry).string() + ": " + std::strerror(errno));
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0)) {
    close(fd);
    return fail((data_dir / entry).string() + " cannot be made this user's alone");
  }
  close(fd);
  return data_dir / entry;
}

Status make_private_dir(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return fail("cannot create " + dir.string() + ": " + error.message());
  // A link in place of the folder is not followed: what it points to is not
  // this shell's to change.
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
    return fail(dir.string() + " is a symbolic link; it is left as it is");
  }
  if (fd < 0) return fail("cannot open " + dir.string() + ": " + std::strerror(errno));
  struct stat own {};
  if (fstat(fd, &own) != 0 || own.st_uid != geteuid()) {
    close(fd);
    return fail(dir.string() + " does not belong to this user");
  }
  // The folder itself first, so nobody else can get in while the rest is done.
  // The walk below runs at every start, not only the first: a file opened up
  // since (by a chmod, or moved in with its own mode) is tightened again.
  if ((own.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
    int code = errno;
    close(fd);
    return fail("cannot make " + dir.string() + " private: " + std::strerror(code));
  }
  // Where the file system keeps no access lists, what is made inside later
  // follows its maker's umask, and stays out of others' reach behind this
  // folder's 0700; the process's umask is left alone, so that the user's own
  // files (downloads) keep their usual modes.
  tighten(fd, 0);
  close(fd);
  return ok();
}

}  // namespace zorvan
