// Building the sign-in address. Kept apart from the routing so that it only
// needs the URL layer (the fuzz target builds it on its own).
#include <utility>

#include "deeplink/router.h"
#include "url/url.h"

namespace zorvan {

namespace {

constexpr std::string_view DEEP_LINK_SCHEME_NAME = "zorvan";

bool carried(const std::pair<std::string, std::string>& pair) {
  const auto& [name, value] = pair;
  if (name == "code") return value.size() <= MAX_CODE_BYTES;
  if (name == "next") {
    return value.size() >= NEXT_PATH_PREFIX.size() && value.size() <= MAX_NEXT_BYTES &&
           value.starts_with(NEXT_PATH_PREFIX);
  }
  return false;
}

}  // namespace

std::optional<std::string> build_sign_in_url(std::string_view site_origin, std::string_view link) {
  auto parsed = url::parse(link);
  if (!parsed || parsed->scheme() != DEEP_LINK_SCHEME_NAME) return std::nullopt;
  auto origin = url::parse(site_origin);
  if (!origin) return std::nullopt;

  url::FormPairs kept;
  for (auto& pair : url::form_parse(parsed->query().value_or(""))) {
    if (carried(pair)) kept.push_back(std::move(pair));
  }

  // Resolving "/auth/desktop?<query>" against the origin keeps its scheme,
  // credentials, host and port, replaces the path and query, and drops any
  // fragment. The serialized query holds only characters the URL parser
  // leaves alone, so it comes out byte for byte.
  std::string relative(SIGN_IN_PATH);
  relative += '?';
  relative += url::form_serialize(kept);
  auto address = url::parse(relative, &*origin);
  if (!address) return std::nullopt;
  return address->href();
}

}  // namespace zorvan
