// libFuzzer target for the application/x-www-form-urlencoded codec.
// Properties: no crash or sanitizer report, and serializing the decoded pairs
// then decoding again gives the same pairs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto pairs = zorvan::url::form_parse(input);
  const auto text = zorvan::url::form_serialize(pairs);
  if (zorvan::url::form_parse(text) != pairs) std::abort();
  if (zorvan::url::form_serialize(zorvan::url::form_parse(text)) != text) std::abort();
  return 0;
}
