// Links of schemes the web view does not load: the shell's own goes to the
// system only when the user followed it.
#include "platform/win32/browser/external_links.h"

#include <gtest/gtest.h>

namespace zorvan::testing {
namespace {

TEST(ExternalLinks, OnlyTheUsersZorvanLinksReachTheSystem) {
  const struct {
    const wchar_t* uri;
    bool user;
    ExternalLink decision;
  } cases[] = {
      {L"zorvan://auth?code=1", true, ExternalLink::open},
      {L"zorvan://auth?code=1", false, ExternalLink::drop},
      {L"ZorVan:auth", true, ExternalLink::open},
      {L"zorvan:", false, ExternalLink::drop},
      {L"zorvanx://auth", true, ExternalLink::runtime_default},
      {L"zorva://auth", true, ExternalLink::runtime_default},
      {L"mailto:desk@zorvan.example", true, ExternalLink::runtime_default},
      {L"mailto:desk@zorvan.example", false, ExternalLink::runtime_default},
      {L"no scheme at all", true, ExternalLink::runtime_default},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_external_link(c.uri, c.user), c.decision) << c.uri << " " << c.user;
}

}  // namespace
}  // namespace zorvan::testing
