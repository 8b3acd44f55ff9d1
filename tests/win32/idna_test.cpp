// Domain to ASCII on the system's IDNA facility: nontransitional whatever
// the system's own leaning, and ASCII labels beside non-ASCII ones as the
// URL Standard has them.
#include <gtest/gtest.h>

#include "url/host.h"

namespace zorvan::testing {
namespace {

TEST(WindowsIdna, KeepsSharpSAndFinalSigmaAndMapsTheRest) {
  const struct {
    const char* domain;
    const char* ascii;
  } cases[] = {
      {"fa\xC3\x9F.de", "xn--fa-hia.de"},                                       // sharp s kept
      {"\xCE\xB2\xCF\x8C\xCE\xBB\xCE\xBF\xCF\x82", "xn--nxasmm1c"},             // final sigma kept
      {"\xCE\x92\xCE\x8C\xCE\x9B\xCE\x9F\xCE\xA3", "xn--nxasmq6b"},             // capital sigma maps to sigma
      {"FA\xC3\x9F.EXAMPLE", "xn--fa-hia.example"},                             // case folded around it
      {"\xC3\xA9xample.COM", "xn--xample-9ua.com"},                             // no deviation: the system alone
      {"a\xC3\x9F\xC3\xA9.b", "xn--a-qfa4a.b"},                                 // deviation beside another letter
      {"\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\xE3\x80\x82jp", "xn--zckzah.jp"},  // ideographic full stop
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url::host::domain_to_ascii(c.domain), std::optional<std::string>(c.ascii)) << c.domain;
  }
}

TEST(WindowsIdna, RefusesWhatProcessingRejects) {
  // A label with a disallowed code point stays refused with a sharp s in it too.
  for (const char* domain : {"a\xC3\x9F\xE2\x80\xAE.b", "\xEF\xBF\xBF\xC3\x9F"}) {
    EXPECT_FALSE(url::host::domain_to_ascii(domain)) << domain;
  }
}

}  // namespace
}  // namespace zorvan::testing
