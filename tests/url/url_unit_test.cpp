// Unit tests for what the shared conformance data does not cover: the form
// serializer, form decoding of invalid UTF-8, origins and the site pattern.
#include <gtest/gtest.h>

#include <string>

#include "url/url.h"

namespace {

namespace url = zorvan::url;

// A space becomes "+", while "*", "-", "." and "_" stay as they are and "~" is escaped. Characters
// beyond ASCII are escaped byte by byte, so "é" gives %C3%A9. A pair with an empty name and value
// still writes its "=", which is why the fifth case has "&=&" in the middle.
TEST(FormSerialize, EncodesExactBytes) {
  struct Case {
    url::FormPairs pairs;
    std::string want;
  };
  const Case cases[] = {
      {{{"next", "/terminal/popout?view=x y"}}, "next=%2Fterminal%2Fpopout%3Fview%3Dx+y"},
      {{{"a*-._", "Zz09"}}, "a*-._=Zz09"},
      {{{"~", "!'()"}}, "%7E=%21%27%28%29"},
      {{{"k", "\xC3\xA9\xE2\x82\xAC"}}, "k=%C3%A9%E2%82%AC"},  // "é€"
      {{{"a", "1"}, {"", ""}, {"b", "&="}}, "a=1&=&b=%26%3D"},
      {{{"bad", "\xFF"}}, "bad=%EF%BF%BD"},  // invalid UTF-8 counts as U+FFFD
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(url::form_serialize(c.pairs), c.want);
}

// These values break if an escape is left out: a bare "+" would come back as a space, a bare "&"
// would split the pair, and "%41" would come back as "A" if its percent sign were not escaped
// itself.
TEST(FormSerialize, RoundTripsThroughParse) {
  const url::FormPairs pairs = {{"user name", "a+b=c&d"}, {"\xE2\x98\x83", "%41"}, {"e", ""}};
  EXPECT_EQ(url::form_parse(url::form_serialize(pairs)), pairs);
}

// Escapes are turned into bytes first, then the bytes are read as UTF-8. The number of
// replacements depends on where a sequence stops being possible: %E2%82 is a good start cut short
// and gives one, but A0 can never follow ED, so each of the three bytes in %ED%A0%80 gives its
// own.
TEST(FormParse, InvalidUtf8BecomesReplacementCharacter) {
  struct Case {
    std::string input;
    url::FormPairs want;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"a=%FF", {{"a", fffd}}},
      {"a\xFF=b", {{"a" + fffd, "b"}}},
      {"%E2%82=x", {{fffd, "x"}}},                                   // truncated sequence: one U+FFFD
      {"%ED%A0%80", {{fffd + fffd + fffd, ""}}},                     // encoded surrogate
      {"%F0%9F%98%80=%C0%AF", {{"\xF0\x9F\x98\x80", fffd + fffd}}},  // overlong form
  };
  for (const auto& c : cases) EXPECT_EQ(url::form_parse(c.input), c.want) << c.input;
}

TEST(Parse, InvalidUtf8CountsAsReplacementCharacter) {
  // The raw bytes sit in the path, the query and the fragment, since each part is encoded
  // separately. U+FFFD is EF BF BD in UTF-8, hence the same three escapes in all of them.
  const auto u = url::parse("https://example.com/\xFF?\xC3#\xE2\x82");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href(), "https://example.com/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");
  EXPECT_FALSE(
      url::parse("https://ex\xFF"
                 "ample.com/"));  // U+FFFD is not allowed in a domain
}

TEST(Parse, QueryAndFragmentDistinguishNullFromEmpty) {
  struct Case {
    const char* input;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
  };
  const Case cases[] = {
      {"https://h/", std::nullopt, std::nullopt},
      {"https://h/?", "", std::nullopt},
      {"https://h/?#", "", ""},
      {"https://h/?a=1#top", "a=1", "top"},
  };
  for (const auto& c : cases) {
    const auto u = url::parse(c.input);
    // A failed ASSERT leaves the whole test, which the dereferences below depend on; the remaining
    // cases are then not run.
    ASSERT_TRUE(u) << c.input;
    EXPECT_EQ(u->query(), c.query) << c.input;
    EXPECT_EQ(u->fragment(), c.fragment) << c.input;
  }
}

// Scheme, host and port decide. Host case and a written default port drop out in parsing, so
// "EXCHANGE" with :443 still matches. A blob URL takes the origin of the URL inside it. An opaque
// origin does not match even an identical URL.
TEST(SameOrigin, ComparesTupleOrigins) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"https://exchange.zorvan.example/a", "https://EXCHANGE.zorvan.example:443/b?c", true},
      {"https://exchange.zorvan.example/", "http://exchange.zorvan.example/", false},
      {"https://exchange.zorvan.example/", "https://exchange.zorvan.example:444/", false},
      {"https://exchange.zorvan.example/", "https://zorvan.example/", false},
      {"blob:https://exchange.zorvan.example/id", "https://exchange.zorvan.example/", true},
      {"file:///tmp/a", "file:///tmp/a", false},  // opaque origins never match
      {"data:text/plain,x", "data:text/plain,x", false},
      {"sc://host/", "sc://host/", false},
  };
  for (const auto& c : cases) {
    const auto a = url::parse(c.a);
    const auto b = url::parse(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(url::same_origin(*a, *b), c.same) << c.a << " vs " << c.b;
    // The answer must not depend on the order of the arguments.
    EXPECT_EQ(url::same_origin(*b, *a), c.same) << c.b << " vs " << c.a;
  }
}

// Credentials in the URL play no part in the match. The host is compared whole, so a longer name
// that starts with the site's does not match, nor does the site's address inside another URL's
// path. Text that is not a URL is simply no match.
TEST(SitePattern, ExchangeSiteMatchesOnlyItsOrigin) {
  const auto pattern = url::SitePattern::create("https://exchange.zorvan.example/*");
  ASSERT_TRUE(pattern) << pattern.error();
  struct Case {
    const char* url;
    bool matches;
  };
  const Case cases[] = {
      {"https://exchange.zorvan.example/", true},
      {"https://exchange.zorvan.example", true},
      {"https://exchange.zorvan.example/terminal", true},
      {"https://exchange.zorvan.example/terminal/popout?x=1#y", true},
      {"https://EXCHANGE.zorvan.example:443/terminal", true},
      {"https://user:pw@exchange.zorvan.example/", true},
      {"http://exchange.zorvan.example/", false},
      {"https://exchange.zorvan.example:444/terminal", false},
      {"https://evil.example/terminal", false},
      {"https://exchange.zorvan.example.evil.com/", false},
      {"https://evil.example/https://exchange.zorvan.example/", false},
      {"wss://exchange.zorvan.example/", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pattern->matches(c.url), c.matches) << c.url;
}

TEST(SitePattern, ComponentsAndWidening) {
  struct Case {
    const char* pattern;
    const char* url;
    bool matches;
  };
  const Case cases[] = {
      {"https://127.0.0.1:8443/*", "https://127.0.0.1:8443/terminal", true},
      {"https://127.0.0.1:8443/*", "https://127.0.0.1/terminal", false},
      {"https://127.0.0.1:8443/*", "https://0x7f.0.0.1:8443/", true},  // hosts compare parsed
      {"https://h:443/*", "https://h/", true},                         // default port elided
      {"https://h", "https://h/any/path?q#f", true},                   // empty pathname widens
      {"https://h/", "https://h/any/path", true},                      // "/" widens
      {"https://h/app/*", "https://h/app/", true},
      {"https://h/app/*", "https://h/app/x/y", true},
      {"https://h/app/*", "https://h/app", false},
      {"https://h/app/*", "https://h/apps/x", false},
      {"https://h/app", "https://h/app?q=1#x", true},  // search and hash widen
      {"https://h/app", "https://h/app/x", false},
      {"https://h/app?q=1", "https://h/app?q=1", true},
      {"https://h/app?q=1", "https://h/app?q=2", false},
      {"https://h/app?q=1", "https://h/app", false},
      {"https://h/*#top", "https://h/x#top", true},
      {"https://h/*#top", "https://h/x#bottom", false},
      {"*://h/*", "wss://h/x", true},
      {"https://*/*", "https://anything.example/", true},
      {"https://*/*", "https://anything.example:8443/", false},
      {"https://*:*/*", "https://anything.example:8443/", true},
      {"HTTPS://H/*", "https://h/", true},
      {"https://h/a%20b", "https://h/a b", true},
  };
  for (const auto& c : cases) {
    const auto pattern = url::SitePattern::create(c.pattern);
    // The message is evaluated when the assertion fails, so error() is read just where there is no
    // pattern.
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error();
    EXPECT_EQ(pattern->matches(c.url), c.matches) << c.pattern << " vs " << c.url;
  }
}

TEST(SitePattern, RefusesOtherPatternSyntax) {
  const char* const refused[] = {
      "https://h/item/:id", "https://h/(a|b)", "https://h/{a}/*", "https://h/a+",
      "https://h/a\\/b",    "https://h/*?",    "https://h/a*",    "https://h/*/x",
      "https://*.h/*",      "https://h:*443/", "https://h:port/", "http*://h/",
      "https://h/*#a*",     "https://h/?q=:v", "https://u:p@h/",  "h/*",
      "https:///x",         "https://h/?a?b",  "https://h:/",     "https://h/#x?",
  };
  for (const char* text : refused) {
    const auto pattern = url::SitePattern::create(text);
    // The ASSERT has to come first, because the error is read on the next line and exists just for
    // a refused pattern.
    ASSERT_FALSE(pattern) << text;
    EXPECT_FALSE(pattern.error().empty()) << text;
  }
}

}  // namespace
