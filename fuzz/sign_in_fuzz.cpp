// libFuzzer target for the sign-in address builder. The first byte picks a
// site origin, the rest is the link. Whatever the link, an address that comes
// out must be the origin's sign-in page with a query of nothing but `code`
// and `next` pairs within their limits, exactly the link's qualifying pairs
// in order, and written canonically.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "deeplink/router.h"
#include "url/url.h"

namespace {

constexpr std::string_view ORIGINS[] = {"https://exchange.zorvan.example", "https://127.0.0.1:8443",
                                        "https://[::1]:9443"};

[[noreturn]] void broken(const char* what, std::string_view link, std::string_view address) {
  std::fprintf(stderr, "%s\nlink: %.*s\naddress: %.*s\n", what, static_cast<int>(link.size()), link.data(),
               static_cast<int>(address.size()), address.data());
  std::abort();
}

bool qualifies(const std::pair<std::string, std::string>& pair) {
  const auto& [name, value] = pair;
  if (name == "code") return value.size() <= zorvan::MAX_CODE_BYTES;
  return name == "next" && value.size() >= 9 && value.size() <= zorvan::MAX_NEXT_BYTES &&
         value.compare(0, 9, "/terminal") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view origin = ORIGINS[data[0] % std::size(ORIGINS)];
  const std::string_view link(reinterpret_cast<const char*>(data + 1), size - 1);

  const auto address = zorvan::build_sign_in_url(origin, link);
  const auto parsed_link = zorvan::url::parse(link);
  const bool accepted = parsed_link && parsed_link->scheme() == "zorvan";
  if (accepted != address.has_value()) broken("accepted a link iff its parsed scheme is zorvan", link, "");
  if (!address) return 0;

  const std::string prefix = std::string(origin) + "/auth/desktop?";
  if (address->compare(0, prefix.size(), prefix) != 0) broken("address starts with the sign-in page", link, *address);
  const std::string_view query = std::string_view(*address).substr(prefix.size());
  if (query.find('#') != std::string_view::npos) broken("address has no fragment", link, *address);

  const auto carried = zorvan::url::form_parse(query);
  for (const auto& pair : carried) {
    if (!qualifies(pair)) broken("only code and next within limits", link, *address);
  }
  if (zorvan::url::form_serialize(carried) != query) broken("query is written canonically", link, *address);

  zorvan::url::FormPairs expected;
  for (const auto& pair : zorvan::url::form_parse(parsed_link->query().value_or(""))) {
    if (qualifies(pair)) expected.push_back(pair);
  }
  if (expected != carried) broken("every qualifying pair is carried, in link order", link, *address);

  const auto reparsed = zorvan::url::parse(*address);
  if (!reparsed || reparsed->href() != *address) broken("address is a stable URL", link, *address);
  return 0;
}
