// The one POSIX call the shared test fixtures make, for the Windows build of
// those tests (included ahead of every source by CMake).
#pragma once

#include <direct.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

// Replaces the trailing "XXXXXX" of tmpl with a fresh name and creates that
// directory; answers tmpl, or null when no directory could be made.
inline char* mkdtemp(char* tmpl) {
  const size_t size = strlen(tmpl) + 1;
  char* const original = static_cast<char*>(malloc(size));
  if (original == nullptr) return nullptr;
  memcpy(original, tmpl, size);
  for (int attempt = 0; attempt < 100; ++attempt) {
    memcpy(tmpl, original, size);
    if (_mktemp_s(tmpl, size) != 0) break;
    if (_mkdir(tmpl) == 0) {
      free(original);
      return tmpl;
    }
    if (errno != EEXIST) break;
  }
  free(original);
  return nullptr;
}
