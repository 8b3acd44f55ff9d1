// Registration of URL schemes for the current user under
// HKEY_CURRENT_USER\Software\Classes: each scheme opens the running
// executable with the link as its one argument.
#pragma once

#include <filesystem>
#include <string>

#include "platform/services.h"

namespace zorvan {

class RegistrySchemeRegistrar final : public SchemeRegistrar {
 public:
  Status register_schemes(std::string_view identifier, const std::vector<std::string>& schemes) override;
};

// The command line a scheme's shell\open\command gets: the quoted program
// path, a blank and "%1" in quotes.
std::wstring scheme_open_command(const std::filesystem::path& executable);

}  // namespace zorvan
