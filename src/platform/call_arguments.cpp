#include "platform/call_arguments.h"

#include <algorithm>
#include <string>
#include <utility>

#include "json_file.h"
#include "platform/bridge_text.h"

namespace zorvan {

namespace {

// How deeply arrays and objects nest, looking past strings.
int nesting_depth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

void read_call_arguments(CommandCall& call, std::string_view json) {
  if (auto args = parse_json_strict(json, MAX_ARGUMENT_DEPTH)) {
    call.args = std::move(*args);
    return;
  }
  if (auto repaired = replace_lone_surrogates(json)) {
    if (auto args = parse_json_strict(*repaired, MAX_ARGUMENT_DEPTH)) {
      call.args = std::move(*args);
      return;
    }
  }
  call.args_error = nesting_depth(json) > MAX_ARGUMENT_DEPTH
                        ? "the arguments are nested more than " + std::to_string(MAX_ARGUMENT_DEPTH) + " levels deep"
                        : std::string("the arguments are not valid JSON");
}

}  // namespace zorvan
