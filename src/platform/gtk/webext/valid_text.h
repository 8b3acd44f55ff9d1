// Text from a script, made valid UTF-8 (a script's strings may hold lone
// surrogates), for the web-process modules.
#pragma once

#include <glib.h>

// Takes text (g_free-able, or null) and answers valid UTF-8 that the caller
// frees; null becomes "".
inline char* valid_text(char* text) {
  if (text == nullptr) return g_strdup("");
  if (g_utf8_validate(text, -1, nullptr)) return text;
  char* valid = g_utf8_make_valid(text, -1);
  g_free(text);
  return valid;
}
