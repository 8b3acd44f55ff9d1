// The command table: the seven commands the site's pages may call, their
// argument decoding in table order, and the dispatch to the operations.
#pragma once

#include <string>
#include <string_view>

#include "platform/app.h"
#include "platform/types.h"

namespace zorvan {

// Handles one call that passed the access check: decodes the arguments and
// answers with the operation's value or error text. open_popout is carried
// out (decoding included) on the task pool; the others on the calling thread.
void handle_command(App& app, const CommandCall& call, Answer answer);

// How the JSON reader names a value it did not expect: `string "x"`,
// `integer `5``, `floating point `1.5``, `boolean `true``, `null`,
// `sequence`, `map`.
std::string describe_unexpected(const Json& value);

}  // namespace zorvan
