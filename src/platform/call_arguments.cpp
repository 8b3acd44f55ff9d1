/*
 * Parses the arguments strictly as sent, and only if that fails tries once more with lone
 * surrogates replaced.
 */
#include "platform/call_arguments.h"

#include <string>
#include <utility>

#include "json_file.h"
#include "platform/bridge_text.h"

namespace zorvan {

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
  // Both reads have failed by now; the depth of the original text decides which message is given,
  // since replacing escapes adds no nesting.
  call.args_error = nesting_depth(json) > MAX_ARGUMENT_DEPTH
                        ? "the arguments are nested more than " + std::to_string(MAX_ARGUMENT_DEPTH) + " levels deep"
                        : std::string("the arguments are not valid JSON");
}

}  // namespace zorvan
