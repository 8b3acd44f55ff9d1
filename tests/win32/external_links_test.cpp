// Links of schemes the web view does not load: the shell's own goes to the
// system only when the user followed it in a page of the exchange or of the
// shell itself.
#include "platform/win32/browser/external_links.h"

#include <gtest/gtest.h>

#include "platform/win32/bridge/bridge_message.h"

namespace zorvan::testing {
namespace {

constexpr char SITE[] = "https://app.zorvan.example";

TEST(ExternalLinks, OnlyTheUsersZorvanLinksFromTheTopDocumentOfOurOwnPagesReachTheSystem) {
  const struct {
    const wchar_t* uri;
    bool user;
    bool top;
    const char* initiator;
    ExternalLink decision;
  } cases[] = {
      {L"zorvan://auth?code=1", true, true, SITE, ExternalLink::open},
      {L"zorvan://auth?code=1", true, true, "https://app.zorvan.example/", ExternalLink::open},
      {L"zorvan://auth?code=1", true, true, LOCAL_ORIGIN, ExternalLink::open},
      {L"zorvan://auth?code=1", false, true, SITE, ExternalLink::drop},
      {L"ZorVan:auth", true, true, SITE, ExternalLink::open},
      {L"zorvan:", false, true, SITE, ExternalLink::drop},
      // Who asked decides, not only the gesture: an advert's frame, a
      // look-alike host, another port or scheme, a sandboxed frame (opaque
      // origin) and an initiator the runtime does not name are refused.
      {L"zorvan://auth?code=evil", true, true, "https://ads.example", ExternalLink::drop},
      {L"zorvan://auth?code=evil", true, true, "https://app.zorvan.example.evil.test", ExternalLink::drop},
      {L"zorvan://auth?code=evil", true, true, "https://app.zorvan.example:8443", ExternalLink::drop},
      {L"zorvan://auth?code=evil", true, true, "http://app.zorvan.example", ExternalLink::drop},
      {L"zorvan://auth?code=evil", true, true, "null", ExternalLink::drop},
      {L"zorvan://auth?code=evil", true, true, "", ExternalLink::drop},
      {L"zorvan://auth?code=evil", true, true, "not an origin", ExternalLink::drop},
      // A sandboxed frame is reported with the origin of the page that made
      // it: only the top document of our page passes, never a frame of it.
      {L"zorvan://auth?code=evil", true, false, SITE, ExternalLink::drop},
      {L"zorvan://auth?code=evil", true, false, LOCAL_ORIGIN, ExternalLink::drop},
      {L"zorvan://auth?code=evil", false, false, SITE, ExternalLink::drop},
      // Mail goes to the desktop on the user's gesture from anywhere (its
      // attachments taken off by the caller), never without one.
      {L"MailTo:desk@zorvan.example", true, false, "https://ads.example", ExternalLink::open},
      {L"mailto:desk@zorvan.example?attach=C:\\x", false, true, SITE, ExternalLink::drop},
      // Other schemes keep the runtime's own handling, whoever asks.
      {L"zorvanx://auth", true, true, SITE, ExternalLink::runtime_default},
      {L"zorva://auth", true, true, SITE, ExternalLink::runtime_default},
      {L"https://ads.example/", true, true, "https://ads.example", ExternalLink::runtime_default},
      {L"no scheme at all", true, true, SITE, ExternalLink::runtime_default},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_external_link(c.uri, c.user, c.top, c.initiator, SITE), c.decision)
        << c.uri << " user " << c.user << " top " << c.top << " from " << c.initiator;
  }
}

}  // namespace
}  // namespace zorvan::testing
