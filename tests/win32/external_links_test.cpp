// Links of schemes the web view does not load: the shell's own goes to the
// system only when the user followed it in a page of the exchange or of the
// shell itself.
#include "platform/win32/browser/external_links.h"

#include <gtest/gtest.h>

#include "platform/win32/bridge/bridge_message.h"

namespace zorvan::testing {
namespace {

constexpr char SITE[] = "https://app.zorvan.example";

TEST(ExternalLinks, OnlyTheUsersZorvanLinksFromOurOwnPagesReachTheSystem) {
  const struct {
    const wchar_t* uri;
    bool user;
    const char* initiator;
    ExternalLink decision;
  } cases[] = {
      {L"zorvan://auth?code=1", true, SITE, ExternalLink::open},
      {L"zorvan://auth?code=1", true, "https://app.zorvan.example/", ExternalLink::open},
      {L"zorvan://auth?code=1", true, LOCAL_ORIGIN, ExternalLink::open},
      {L"zorvan://auth?code=1", false, SITE, ExternalLink::drop},
      {L"ZorVan:auth", true, SITE, ExternalLink::open},
      {L"zorvan:", false, SITE, ExternalLink::drop},
      // Who asked decides, not only the gesture: an advert's frame, a
      // look-alike host, another port or scheme, a sandboxed frame (opaque
      // origin) and an initiator the runtime does not name are refused.
      {L"zorvan://auth?code=evil", true, "https://ads.example", ExternalLink::drop},
      {L"zorvan://auth?code=evil", true, "https://app.zorvan.example.evil.test", ExternalLink::drop},
      {L"zorvan://auth?code=evil", true, "https://app.zorvan.example:8443", ExternalLink::drop},
      {L"zorvan://auth?code=evil", true, "http://app.zorvan.example", ExternalLink::drop},
      {L"zorvan://auth?code=evil", true, "null", ExternalLink::drop},
      {L"zorvan://auth?code=evil", true, "", ExternalLink::drop},
      {L"zorvan://auth?code=evil", true, "not an origin", ExternalLink::drop},
      // Other schemes keep the runtime's own handling, whoever asks.
      {L"zorvanx://auth", true, SITE, ExternalLink::runtime_default},
      {L"zorva://auth", true, SITE, ExternalLink::runtime_default},
      {L"mailto:desk@zorvan.example", true, "https://ads.example", ExternalLink::runtime_default},
      {L"mailto:desk@zorvan.example", false, SITE, ExternalLink::runtime_default},
      {L"no scheme at all", true, SITE, ExternalLink::runtime_default},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_external_link(c.uri, c.user, c.initiator, SITE), c.decision)
        << c.uri << " user " << c.user << " from " << c.initiator;
  }
}

}  // namespace
}  // namespace zorvan::testing
