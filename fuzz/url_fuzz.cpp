// libFuzzer target for the URL parser. The first input byte picks a base URL
// (or none); the rest is parsed. Properties: no crash or sanitizer report, and
// re-parsing a successful parse's href gives the same href.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.h"

namespace {

const zorvan::url::Url* pick_base(std::uint8_t selector) {
  static const char* const kBases[] = {
      "https://exchange.zorvan.example/terminal/popout?id=42#top",
      "file:///C:/Users/trader/",
      "file://host/dir/file",
      "sc://user:pw@host:1/a/b?q#f",
      "data:text/plain,opaque",
      "http://[::1]:8080/",
  };
  static const auto parsed = [] {
    std::vector<std::optional<zorvan::url::Url>> out;
    for (const char* b : kBases) out.push_back(zorvan::url::parse(b));
    return out;
  }();
  const std::size_t i = selector % (parsed.size() + 2);
  if (i >= parsed.size() || !parsed[i]) return nullptr;
  return &*parsed[i];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const zorvan::url::Url* base = pick_base(data[0]);
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto url = zorvan::url::parse(input, base);
  if (!url) return 0;

  const std::string href = url->href();
  std::size_t total = href.size() + url->protocol().size() + url->username().size() + url->password().size() +
                      url->host().size() + url->hostname().size() + url->port().size() + url->pathname().size() +
                      url->search().size() + url->hash().size() + url->origin().size();
  if (total == 0) std::abort();  // protocol alone is never empty

  const auto again = zorvan::url::parse(href);
  if (!again) std::abort();                 // a serialized URL must parse
  if (again->href() != href) std::abort();  // and serialize the same way
  if (zorvan::url::same_origin(*url, *again) != (url->origin() != "null")) std::abort();
  return 0;
}
