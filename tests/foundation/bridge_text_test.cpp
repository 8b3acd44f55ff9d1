// Page-supplied text in the bridge: command names read from their JSON
// literal, and shown back escaped and bounded.
#include "platform/bridge_text.h"

#include <gtest/gtest.h>

namespace zorvan {
namespace {

// The input must be one complete quoted literal; a missing quote, a bare inner quote, an unknown
// or short escape or a raw tab gives no value. A surrogate pair becomes one character: D83D and
// DE00 give 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, four bytes in UTF-8.
TEST(BridgeText, DecodesNameLiteralsKeepingEveryCharacter) {
  struct Case {
    std::string literal;
    std::optional<std::string> bytes;
  };
  // Raw strings hand the backslashes to the decoder untouched. The explicit length 3 keeps the
  // text after the zero byte.
  const Case cases[] = {
      {R"("open_popout")", "open_popout"},
      {R"("")", ""},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
      {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      // Lone halves keep their own code point, in a form no valid name has.
      {R"("x\ud800")", "x\xED\xA0\x80"},
      {R"("\udc00\ud83d")", "\xED\xB0\x80\xED\xA0\xBD"},
      {R"("\ud800\u0041")",
       "\xED\xA0\x80"
       "A"},
      {R"(x)", std::nullopt},
      {R"("open)", std::nullopt},
      {R"("a"b")", std::nullopt},
      {R"("\x")", std::nullopt},
      {R"("\u12")", std::nullopt},
      {R"("\u12g4")", std::nullopt},
      {R"("\")", std::nullopt},
      {"\"a\tb\"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_json_string(c.literal), c.bytes) << c.literal;
}

TEST(BridgeText, EscapesWhatCouldHideOrForgeText) {
  struct Case {
    std::string text;
    // Double quotes are escaped only when this is set; the other escapes apply either way.
    bool quote_marks;
    // The ellipsis comes on top of this limit: "abcdef" at 4 shows "abcd" and the ellipsis, while
    // "abcd" fits and gets none.
    std::size_t max_bytes;
    std::string shown;
  };
  const Case cases[] = {
      {"set_app_icon", false, 256, "set_app_icon"},
      {std::string("a\0b", 3), false, 256, R"(a\0b)"},
      {"a\\b\t\n\r", false, 256, R"(a\\b\t\n\r)"},
      {"say \"hi\"", false, 256, "say \"hi\""},
      {"say \"hi\"", true, 256, R"(say \"hi\")"},
      {"\x01\x1F\x7F", false, 256, R"(\u{1}\u{1f}\u{7f})"},
      {"\xC2\x85", false, 256, R"(\u{85})"},
      {"\xED\xA0\x80x\xED\xBF\xBF", false, 256, R"(\u{d800}x\u{dfff})"},
      {"\xFF\xC3", false, 256, R"(\x{ff}\x{c3})"},
      {"\xC3\xA9\xF0\x9F\x98\x80", false, 256, "\xC3\xA9\xF0\x9F\x98\x80"},
      {"abcdef", false, 4, "abcd\u2026"},
      {"abcd", false, 4, "abcd"},
      // Never half a character.
      {"ab\xC3\xA9", false, 3, "ab\u2026"},
      {std::string(1 << 20, 'a'), true, 128, std::string(128, 'a') + "\u2026"},
  };
  // Prints the size and not the text, since one case is a megabyte long.
  for (const auto& c : cases) EXPECT_EQ(escape_text(c.text, c.quote_marks, c.max_bytes), c.shown) << c.text.size();
  // Length 14 is the twelve letters of the name, the zero byte and the "x".
  EXPECT_EQ(refused_text(std::string("get_app_icon\0x", 14)), R"(Command get_app_icon\0x not allowed by ACL)");
  EXPECT_EQ(refused_text(std::string(1000, 'n')), "Command " + std::string(256, 'n') + "\u2026 not allowed by ACL");
}

TEST(BridgeText, ReplacesOnlyLoneSurrogateEscapes) {
  struct Case {
    std::string json;
    // No value means nothing had to change, so the input can be used as it is.
    std::optional<std::string> replaced;
  };
  const Case cases[] = {
      {R"({"a":"b"})", std::nullopt},
      {R"(["\ud83d\ude00","\u00e9"])", std::nullopt},
      {R"(["\ud83d"])", R"(["\ufffd"])"},
      {R"(["\ude00\ud83d\ude00\ud83d"])", R"(["\ufffd\ud83d\ude00\ufffd"])"},
      {R"(["\ud83d\u0041"])", R"(["\ufffd\u0041"])"},
      // An escaped backslash followed by "ud800" is text, not an escape.
      {R"(["\\ud800"])", std::nullopt},
      {R"(["\\\ud800"])", R"(["\\\ufffd"])"},
      {R"(["\uDBFF"])", R"(["\ufffd"])"},
  };
  // Three backslashes before "ud800" are an escaped backslash and then a real escape, so that one
  // is replaced.
  for (const auto& c : cases) EXPECT_EQ(replace_lone_surrogates(c.json), c.replaced) << c.json;
}

}  // namespace
}  // namespace zorvan
