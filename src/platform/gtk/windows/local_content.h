// The shell's built-in content, served at its own origin.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zorvan {

// Built-in files by absolute path, e.g. "/index.html".
using LocalAssets = std::map<std::string, std::string, std::less<>>;

// The asset that answers a request path: the path itself, then the path with
// ".html", then with "/index.html", and otherwise "/index.html". None only
// when there is no "/index.html" either.
std::optional<std::string_view> find_local_asset(const LocalAssets& assets, std::string_view path);

}  // namespace zorvan
