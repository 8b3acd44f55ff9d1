// Keeps the per-application data directory private to the user: the
// directory and every folder in it 0700, every file 0600, including what the
// browser engine's own processes create there later.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/types.h"

namespace zorvan {

// Creates dir (and missing parents) if needed, then tightens everything in
// it: folders lose all group and other rights and become 0700, files lose all
// group and other rights (0644 becomes 0600). Symbolic links are neither
// followed nor changed. Each folder also gets a default access list that
// grants nothing beyond its owner, so files and folders that any process
// creates in it later are 0600 and 0700 whatever its umask. Fails when dir
// cannot be created or made 0700, when dir is a symbolic link (nothing is
// changed through it) or another user's; what cannot be tightened inside is
// skipped. The process's umask is never changed.
Status make_private_dir(const std::filesystem::path& dir);

// The browser profile's folder, data_dir/name, as a folder of this user's
// alone: a symbolic link (or anything but a folder) found there is moved
// aside to name.moved-aside (or .moved-aside.N) first, and data_dir itself is
// not reached through a link. Answers the folder's path.
Result<std::filesystem::path> private_profile_dir(const std::filesystem::path& data_dir, std::string_view name);

}  // namespace zorvan
