// Reading the JSON arguments of a command call the page sent, the same way
// on every backend.
#pragma once

#include <string_view>

#include "platform/types.h"

namespace zorvan {

// How deeply the arguments of a call may nest.
inline constexpr int MAX_ARGUMENT_DEPTH = 128;

// Sets call.args to the arguments json holds, or call.args_error to the
// reader's words for why they cannot be read, which the command surface
// gives only to a caller it admits. A lone surrogate (a string cut inside a
// surrogate pair) reads as the replacement character.
void read_call_arguments(CommandCall& call, std::string_view json);

}  // namespace zorvan
