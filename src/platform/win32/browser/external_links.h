// What happens to a link of a scheme the web view does not load itself.
#pragma once

#include <string_view>

namespace zorvan {

enum class ExternalLink {
  runtime_default,  // not the shell's scheme: the runtime's own handling
  open,             // a zorvan: link the user followed: to the system's handler
  drop,             // a zorvan: link a script followed: nowhere
};

ExternalLink decide_external_link(std::wstring_view uri, bool user_initiated);

}  // namespace zorvan
