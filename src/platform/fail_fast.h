#pragma once

#include <string_view>

namespace zorvan {

// Writes message and a line break to standard error, then ends the process at
// once: nothing is unwound and no exit handler runs.
[[noreturn]] void fail_fast(std::string_view message);

}  // namespace zorvan
