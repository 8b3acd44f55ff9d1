// Where new windows go, which permissions pages get, crash reloads,
// window.close() and which downloads may start, under what names.
#include "browser/behaviour.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zorvan {
namespace {

// Checks the shell's decisions about what pages may do: where links open, which permissions,
// closes and downloads go through, and what the crash page says. Most tests loop over a local
// table of literal inputs and expected results, and stream the input into the failure message so
// that a failing row can be told from its neighbours. SITE is the exchange's address handed to the
// routing, mail, permission and download functions. The tables spell the same host out again, so a
// change here has to be made in their rows too. No expectation depends on the order in which the
// tests run.
constexpr std::string_view SITE = "https://exchange.zorvan.example";

TEST(RouteNewWindow, ByAddressAndGesture) {
  using R = NewWindowRoute;
  struct Case {
    std::string url;
    // Only the result with a gesture needs a column, because the loop expects refuse for every
    // address without one.
    R with_gesture;
  };
  const Case cases[] = {
      {"https://exchange.zorvan.example/help", R::shell_window},
      {"https://EXCHANGE.zorvan.example:443/terminal?x=1#y", R::shell_window},
      {"https://exchange.zorvan.example:8443/help", R::default_browser},
      {"http://exchange.zorvan.example/help", R::default_browser},
      {"https://help.exchange.zorvan.example/", R::default_browser},
      {"https://exchange.zorvan.example.evil.example/", R::default_browser},
      {"https://exchange.zorvan.example@evil.example/", R::default_browser},
      {"https://bank.example/3ds?tx=1", R::default_browser},
      {"mailto:support@zorvan.example", R::default_browser},
      {"about:blank", R::refuse},
      {"", R::refuse},
      {"not a url", R::refuse},
      {"data:text/html,<b>x</b>", R::refuse},
      {"blob:https://exchange.zorvan.example/0f1e", R::refuse},
      {"javascript:alert(1)", R::refuse},
      {"file:///etc/passwd", R::refuse},
      {"zorvan://x?code=1", R::refuse},
      {"ftp://files.example/x", R::refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route_new_window(SITE, c.url, true), c.with_gesture) << c.url;
    EXPECT_EQ(route_new_window(SITE, c.url, false), R::refuse) << c.url;
  }
}

// Uses the overload taking a whole request. A shell window needs all of: a gesture, an activation
// not yet spent, an asking frame from the exchange, and a free place under MAX_PAGE_WINDOWS.
TEST(RouteNewWindow, OneActivationAskingFrameAndWindowBound) {
  using R = NewWindowRoute;
  constexpr std::string_view PAGE = "https://exchange.zorvan.example/help";
  constexpr std::string_view OTHER = "https://bank.example/3ds";
  constexpr std::string_view MAIL = "mailto:desk@zorvan.example";
  struct Case {
    std::string_view url;
    bool gesture, unused, from_site;
    std::size_t open;
    R want;
  };
  // The bound is exclusive: with MAX_PAGE_WINDOWS - 1 windows open one more is allowed, at
  // MAX_PAGE_WINDOWS it is refused and not passed to the default browser instead. Addresses bound
  // for the default browser ignore the count, so a foreign frame asking for PAGE still gets there
  // when the shell is full.
  const Case cases[] = {
      {PAGE, true, true, true, 0, R::shell_window},
      {PAGE, true, true, true, MAX_PAGE_WINDOWS - 1, R::shell_window},
      {PAGE, true, true, true, MAX_PAGE_WINDOWS, R::refuse},
      {PAGE, true, true, true, MAX_PAGE_WINDOWS + 5, R::refuse},
      // A frame of another site asking for a page of the exchange.
      {PAGE, true, true, false, 0, R::default_browser},
      {PAGE, true, true, false, MAX_PAGE_WINDOWS, R::default_browser},
      // The activation already routed a window or a launch.
      {PAGE, true, false, true, 0, R::refuse},
      {OTHER, true, false, true, 0, R::refuse},
      {OTHER, true, false, false, 0, R::refuse},
      {MAIL, true, false, false, 0, R::refuse},
      {OTHER, true, true, false, MAX_PAGE_WINDOWS, R::default_browser},
      {MAIL, true, true, false, 0, R::default_browser},
      // Without a gesture, nothing.
      {PAGE, false, true, true, 0, R::refuse},
      {OTHER, false, true, false, 0, R::refuse},
      {"about:blank", true, true, true, 0, R::refuse},
  };
  for (const auto& c : cases) {
    // The values go in by position, so this order must follow NewWindowRequest. Mixing up the
    // flags would test a different rule than the row says.
    NewWindowRequest request{c.url, c.gesture, c.unused, c.from_site, c.open};
    EXPECT_EQ(route_new_window(SITE, request), c.want) << c.url << " gesture " << c.gesture << " unused " << c.unused
                                                       << " from site " << c.from_site << " open " << c.open;
  }
}

// Only the attachment fields may go; the remaining text has to come back byte for byte, including
// the case of "MAILTO:" and a trailing "#frag". An address with another scheme is returned
// unchanged even if it has an attach field.
TEST(DesktopAddress, MailtoLosesItsAttachments) {
  struct Case {
    std::string_view url, want;
  };
  // A field is dropped when its whole name, decoded, trimmed and compared without case, is attach
  // or attachment. "att%61ch" decodes to "attach" and goes, while "attachments" and "attached"
  // stay. The separators must still fit afterwards: "?body=1;%09attachment%0A=y;cc=c" becomes
  // "?body=1;cc=c", and when no field is left the '?' goes as well.
  const Case cases[] = {
      {"mailto:desk@zorvan.example", "mailto:desk@zorvan.example"},
      {"mailto:desk@zorvan.example?subject=Hi&body=x", "mailto:desk@zorvan.example?subject=Hi&body=x"},
      {"mailto:desk@zorvan.example?attach=/home/u/.ssh/id_rsa", "mailto:desk@zorvan.example"},
      {"mailto:desk@zorvan.example?subject=Hi&attachment=%2Fetc%2Fpasswd&body=x",
       "mailto:desk@zorvan.example?subject=Hi&body=x"},
      {"mailto:desk@zorvan.example?ATTACH=a&Attachment=b&cc=c", "mailto:desk@zorvan.example?cc=c"},
      {"mailto:desk@zorvan.example?att%61ch=a&%41TTACHMENT=b", "mailto:desk@zorvan.example"},
      {"MAILTO:desk@zorvan.example?attach=a&subject=s#frag", "MAILTO:desk@zorvan.example?subject=s#frag"},
      {"mailto:desk@zorvan.example?attach", "mailto:desk@zorvan.example"},
      {"mailto:desk@zorvan.example?attachments=x&attached=y", "mailto:desk@zorvan.example?attachments=x&attached=y"},
      {"mailto:?to=a@b.example&attach=%2Fetc%2Fshadow", "mailto:?to=a@b.example"},
      {"https://bank.example/?attach=x", "https://bank.example/?attach=x"},
      // Field names as a mail program reads them: split at '&' and ';',
      // decoded, trimmed, whatever follows a '#'.
      {"mailto:d@zorvan.example?subject=Hi#&attach=%2Fetc%2Fpasswd", "mailto:d@zorvan.example?subject=Hi#"},
      {"mailto:d@zorvan.example?subject=Hi;attach=%2Fetc%2Fpasswd", "mailto:d@zorvan.example?subject=Hi"},
      {"mailto:d@zorvan.example?attach%20=%2Fetc%2Fpasswd&subject=Hi", "mailto:d@zorvan.example?subject=Hi"},
      {"mailto:d@zorvan.example?%20attach=%2Fetc%2Fpasswd", "mailto:d@zorvan.example"},
      {"mailto:d@zorvan.example?subject=Hi&+Attach+=x", "mailto:d@zorvan.example?subject=Hi"},
      {"mailto:d@zorvan.example?body=1;%09attachment%0A=y;cc=c", "mailto:d@zorvan.example?body=1;cc=c"},
      {"mailto:d@zorvan.example#?attach=x", "mailto:d@zorvan.example#"},
      {"mailto:d@zorvan.example?subject=a;b&cc=c", "mailto:d@zorvan.example?subject=a;b&cc=c"},
      {"mailto:d@zorvan.example?;attach=x&&subject=s", "mailto:d@zorvan.example?subject=s"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_address(c.url), c.want) << c.url;
}

// All three conditions must hold together. The rows after the first two each spoil just one of
// them, so a failure points at the condition that was lost. The origin is compared as an origin,
// which lets upper case and ":443" pass but not port 8443, "null" or an empty text.
TEST(MailNavigationOpens, OnlyOnTheUsersInputInTheExchangesTopDocument) {
  struct Case {
    bool gesture, input_in_top;
    std::string_view top_origin;
    bool want;
  };
  const Case cases[] = {
      {true, true, "https://exchange.zorvan.example", true},
      {true, true, "https://EXCHANGE.zorvan.example:443", true},
      {false, true, "https://exchange.zorvan.example", false},
      {true, false, "https://exchange.zorvan.example", false},
      {true, true, "https://ads.example", false},
      {true, true, "https://exchange.zorvan.example:8443", false},
      {true, true, "null", false},
      {true, true, "", false},
  };
  for (const auto& c : cases) {
    MailNavigation navigation;
    navigation.user_gesture = c.gesture;
    navigation.input_in_top_document = c.input_in_top;
    navigation.top_origin = c.top_origin;
    EXPECT_EQ(mail_navigation_opens(SITE, navigation), c.want)
        << c.top_origin << " gesture " << c.gesture << " input in top " << c.input_in_top;
  }
}

// Two calls in a row must give different labels, and each has to satisfy both label checks, so the
// generator and is_page_window_label must agree on the form.
TEST(PageWindows, LabelsAreNeitherMainNorPopouts) {
  std::string a = next_page_window_label(), b = next_page_window_label();
  EXPECT_NE(a, b);
  for (const auto& label : {a, b}) {
    EXPECT_TRUE(is_page_window_label(label)) << label;
    EXPECT_TRUE(page_may_close_window(label)) << label;
  }
  auto o = page_window_options(a, "https://exchange.zorvan.example/help");
  EXPECT_EQ(o.label, a);
  EXPECT_EQ(o.url, "https://exchange.zorvan.example/help");
}

// The form is "page-" followed by digits up to the end, in lower case. "popout-page-1" fails
// because the prefix must be at the start, "page-" because it has no digit, and "page-1x" because
// of what follows the digit.
TEST(PageWindows, OnlyPageLabelsCountAsPageWindows) {
  for (std::string_view label : {"main", "popout-page-1", "page-", "page-x", "page-1x", "Page-1", "page"}) {
    EXPECT_FALSE(is_page_window_label(label)) << label;
  }
  for (std::string_view label : {"page-1", "page-42"}) EXPECT_TRUE(is_page_window_label(label)) << label;
}

TEST(PageMayCloseWindow, AllButTheMainWindow) {
  EXPECT_FALSE(page_may_close_window("main"));
  EXPECT_TRUE(page_may_close_window("popout-book"));
  EXPECT_TRUE(page_may_close_window("page-3"));
}

// Both the kind and the origin must fit: K::other is denied even to the exchange, and a subdomain
// does not inherit the grant.
TEST(PermissionGranted, NotificationsForTheSiteOnly) {
  using K = PermissionKind;
  struct Case {
    K kind;
    std::string origin;
    bool granted;
  };
  const Case cases[] = {
      {K::notifications, "https://exchange.zorvan.example", true},
      {K::notifications, "https://exchange.zorvan.example:443", true},
      {K::notifications, "http://exchange.zorvan.example", false},
      {K::notifications, "https://ads.example", false},
      {K::notifications, "https://sub.exchange.zorvan.example", false},
      {K::notifications, "null", false},
      {K::notifications, "", false},
      {K::other, "https://exchange.zorvan.example", false},
      {K::other, "https://ads.example", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(permission_granted(SITE, c.kind, c.origin), c.granted) << c.origin;
  }
}

TEST(ReloadAfterCrash, OnceThenOnlyWhenThePageRanLongEnough) {
  // The clock is read once and passed in, so the limits below are exact and the test never has to
  // wait.
  const auto now = std::chrono::steady_clock::now();
  EXPECT_TRUE(reload_after_crash(std::nullopt, now));
  EXPECT_FALSE(reload_after_crash(now - std::chrono::seconds(5), now));
  EXPECT_FALSE(reload_after_crash(now - CRASH_STABLE_TIME + std::chrono::seconds(1), now));
  // The limit is inclusive: exactly CRASH_STABLE_TIME is enough, one second less is not.
  EXPECT_TRUE(reload_after_crash(now - CRASH_STABLE_TIME, now));
}

TEST(CrashPage, ReloadLinkEscapesTheAddress) {
  // The quote in this address would end the href attribute early if it were copied as it is, and
  // the script tag would then become part of the page.
  std::string html =
      crash_page_html("https://exchange.zorvan.example/t?a=1&b=\"><script>x()</script>", CRASH_RELOAD_PAUSE);
  EXPECT_NE(html.find("href=\"https://exchange.zorvan.example/t?a=1&amp;b=&quot;&gt;&lt;script&gt;"), std::string::npos)
      << html;
  // Searches the whole page, so the address must be escaped wherever it is shown, not just in the
  // link.
  EXPECT_EQ(html.find("<script>x()"), std::string::npos);
  EXPECT_NE(html.find(">Reload</a>"), std::string::npos);
}

TEST(CrashPage, SaysWhetherAndWhenItReloadsByItself) {
  struct Case {
    std::optional<std::chrono::milliseconds> reload_in;
    std::string says;
  };
  // Parts of a second are rounded up, so 2500 ms reads "3 seconds" and 1 ms reads "1 second", in
  // the singular, never zero.
  const Case cases[] = {
      {std::chrono::milliseconds(2000), "It reloads by itself in <span id=\"countdown\">2 seconds</span>"},
      {std::chrono::milliseconds(1), "It reloads by itself in <span id=\"countdown\">1 second</span>"},
      {std::chrono::milliseconds(2500), "It reloads by itself in <span id=\"countdown\">3 seconds</span>"},
      {std::nullopt, "so it is not reloaded by itself"},
  };
  for (const auto& c : cases) {
    std::string html = crash_page_html("https://exchange.zorvan.example/terminal", c.reload_in);
    EXPECT_NE(html.find(c.says), std::string::npos) << html;
    // Checks both directions: without a reload time the word must not occur anywhere in the page,
    // markup included.
    EXPECT_EQ(html.find("countdown") != std::string::npos, c.reload_in.has_value()) << html;
  }
}

TEST(CrashPage, NamesTheProductThePageAndTheWindowsComingBack) {
  struct Case {
    std::string url;
    std::optional<std::chrono::milliseconds> reload_in;
    std::vector<std::string> says;
  };
  // The page is named by host, with the port when it is not the default, as in "ads.example:8443".
  // Text that does not parse as a URL is shown as given.
  const Case cases[] = {
      {"https://exchange.zorvan.example/terminal",
       CRASH_RELOAD_PAUSE,
       {"<h1>Zorvan Exchange</h1>", "The page from exchange.zorvan.example stopped working.",
        "Every window that showed a page with it is coming back by itself."}},
      {"https://ads.example:8443/frame?x=1", CRASH_RELOAD_PAUSE, {"The page from ads.example:8443 stopped working."}},
      {"https://exchange.zorvan.example/terminal",
       std::nullopt,
       {"<h1>Zorvan Exchange</h1>", "The page from exchange.zorvan.example stopped working."}},
      {"not a url", std::nullopt, {"The page from not a url stopped working."}},
  };
  for (const auto& c : cases) {
    std::string html = crash_page_html(c.url, c.reload_in);
    for (const auto& part : c.says) EXPECT_NE(html.find(part), std::string::npos) << part << "\n" << html;
    EXPECT_EQ(html.find("ended unexpectedly"), std::string::npos) << html;
    EXPECT_EQ(html.find("coming back by itself") != std::string::npos, c.reload_in.has_value()) << html;
  }
}

// Without a gesture, an https request is judged by its referrer and not by its own address: the
// CDN file asked for by the exchange may start, the exchange's report asked for by an ads frame
// may not. A blob is judged by the origin inside its address, whatever the referrer. A data
// address has no such origin, so the referrer decides again.
TEST(DownloadMayStart, GestureOrTheExchangeItself) {
  struct Case {
    std::string request;
    std::string referrer;
    bool without_gesture;
  };
  const Case cases[] = {
      {"https://exchange.zorvan.example/report.pdf", "https://exchange.zorvan.example/terminal", true},
      {"https://cdn.example/statement.csv", "https://exchange.zorvan.example/terminal", true},
      {"https://exchange.zorvan.example/report.pdf", "https://ads.example/frame", false},
      {"https://ads.example/autostart.desktop", "https://ads.example/frame", false},
      {"https://ads.example/x.sh", "", false},
      {"https://ads.example/x.sh", "not a url", false},
      {"blob:https://exchange.zorvan.example/7c1d", "", true},
      {"blob:https://ads.example/7c1d", "https://exchange.zorvan.example/terminal", false},
      {"data:text/plain,x", "https://exchange.zorvan.example/terminal", true},
      {"data:text/plain,x", "", false},
      {"https://exchange.zorvan.example/r", "http://exchange.zorvan.example/terminal", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_may_start(SITE, c.request, c.referrer, false), c.without_gesture) << c.request;
    EXPECT_TRUE(download_may_start(SITE, c.request, c.referrer, true)) << c.request;
  }
}

// Only the part after the last '/' or '\' counts, then control characters are removed and leading
// dots and outer spaces trimmed. "../../.bashrc" gives ".bashrc" and then "bashrc". If nothing
// remains, as with "dir/" or "...", the name is "download".
TEST(DownloadFileName, KeepsAPlainNameWithoutFolders) {
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../.bashrc", "bashrc"},
      {"a/b\\c.txt", "c.txt"},
      {".hidden", "hidden"},
      {" . x ", "x"},
      {"line\nbreak\t.csv", "linebreak.csv"},
      {"", "download"},
      {"...", "download"},
      {"dir/", "download"},
      {"Kontoauszug März.csv", "Kontoauszug März.csv"},
  };
  for (const auto& [suggested, name] : cases) EXPECT_EQ(download_file_name(suggested), name) << suggested;
}

// The limit is 200 bytes, not characters. 150 times "é" is 300 bytes and is cut to 100 whole
// characters. With the leading "a" the count is odd: 1 + 99 * 2 = 199, and one more "é" would need
// 201.
TEST(DownloadFileName, CutsLongNamesOnACharacterBoundary) {
  std::string long_name;
  for (int i = 0; i < 150; ++i) long_name += "é";  // 2 bytes each
  std::string name = download_file_name(long_name);
  EXPECT_EQ(name.size(), 200u);
  EXPECT_EQ(name, long_name.substr(0, 200));
  std::string odd = "a" + long_name;
  EXPECT_EQ(download_file_name(odd).size(), 199u);  // never half of "é"
}

TEST(PartialFileName, HiddenBesideTheFileAndShortEnough) {
  EXPECT_EQ(partial_file_name("report.pdf", "00ff"), ".report.pdf.00ff.part");
  // The dots, the 16-character token and ".part" take 23 bytes, so a 255-byte name has to be
  // shortened. The result must also leave 11 bytes for ".wkdownload" within the usual 255-byte
  // file name limit, which makes 244 the most it may have.
  std::string name = partial_file_name(std::string(255, 'x'), "0123456789abcdef");
  EXPECT_TRUE(name.starts_with("."));
  EXPECT_LE(name.size() + std::string(".wkdownload").size(), 255u);
}

}  // namespace
}  // namespace zorvan
