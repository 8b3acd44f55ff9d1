// Registration of the shell's URL schemes for the current user: a desktop
// entry in $XDG_DATA_HOME/applications that handles them, made the default
// handler through GIO. A shell started through the entry a package installed
// uses that entry instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/services.h"

namespace zorvan {

// One argument of an Exec line, quoted as the desktop-entry format requires
// when it holds a reserved character, with "%" doubled.
std::string exec_argument(std::string_view argument);

// Escapes a string value of a desktop entry: backslash, line break, tab and
// carriage return.
std::string desktop_string_value(std::string_view text);

// The whole desktop entry for an executable handling schemes.
std::string scheme_handler_entry(std::string_view name, std::string_view executable,
                                 const std::vector<std::string>& schemes);

class DesktopSchemeRegistrar final : public SchemeRegistrar {
 public:
  Status register_schemes(std::string_view identifier, const std::vector<std::string>& schemes) override;
};

}  // namespace zorvan
