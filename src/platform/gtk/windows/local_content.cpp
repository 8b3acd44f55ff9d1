/*
 * Tries a short list of candidate keys for a request path and returns a view into the map's own
 * text.
 */
#include "platform/gtk/windows/local_content.h"

namespace zorvan {

std::optional<std::string_view> find_local_asset(const LocalAssets& assets, std::string_view path) {
  std::string base(path);
  // "/dir/" and "/dir" try the same candidates.
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // "/" becomes empty here, so the third candidate is "/index.html", not "//index.html".
  std::string dir = base == "/" ? std::string() : base;
  for (const std::string& candidate : {base, base + ".html", dir + "/index.html", std::string("/index.html")}) {
    if (auto it = assets.find(candidate); it != assets.end()) return std::string_view(it->second);
  }
  return std::nullopt;
}

}  // namespace zorvan
