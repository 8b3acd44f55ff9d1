// The bridge's messages: who the caller is comes from the runtime's report of
// the sending document, the name and the arguments arrive as the page wrote
// them, and the access policy then decides as on Linux.
#include "platform/win32/bridge/bridge_message.h"

#include <gtest/gtest.h>

#include "config.h"
#include "platform/app.h"
#include "platform/bridge_text.h"

namespace zorvan::testing {
namespace {

std::string site(std::string_view path) { return std::string(site_origin()) + std::string(path); }

// A call as the page script posts it: the name as a JSON string literal,
// the arguments as JSON text; extra members are spliced in as they stand.
std::string message(std::string_view literal, std::string_view extra = R"(,"args":"{}")") {
  return R"({"zorvan":true,"id":1,"command":)" + Json(std::string(literal)).dump() + std::string(extra) + "}";
}

AccessPolicy policy() {
  auto config = build_config();
  EXPECT_TRUE(config) << config.error();
  return config ? config->access : AccessPolicy{};
}

TEST(BridgeMessage, TheCallerIsTheReportedDocumentAndThePolicyDecides) {
  const AccessPolicy access = policy();
  const std::string call = message(R"("get_app_icon")", R"(,"args":"{}")");
  const auto with = [&](std::string_view extra) { return call.substr(0, call.size() - 1) + std::string(extra) + "}"; };
  const struct {
    std::string message, source, window;
    std::string page_url;
    bool local, allowed;
  } cases[] = {
      {call, site("/terminal"), "main", site("/terminal"), false, true},
      {call, site("/terminal/popout/x?y#z"), "popout-x", site("/terminal/popout/x?y#z"), false, true},
      {call, site("/terminal"), "other", site("/terminal"), false, false},  // not a granted window
      {call, "https://evil.example/", "main", "https://evil.example/", false, false},
      // The page's own word about its origin is not taken, except "opaque".
      {with(R"(,"origin":")" + std::string(site_origin()) + "\""), "https://evil.example/", "main",
       "https://evil.example/", false, false},
      {with(R"(,"opaque":true)"), site("/terminal"), "main", "null", false, false},
      {with(R"(,"opaque":false)"), site("/terminal"), "main", site("/terminal"), false, true},
      {call, std::string(LOCAL_ORIGIN) + "/index.html", "main", std::string(LOCAL_ORIGIN) + "/index.html", true, true},
      {call, std::string(LOCAL_ORIGIN) + ".evil.example/", "main", std::string(LOCAL_ORIGIN) + ".evil.example/", false,
       false},
      {call, std::string(LOCAL_ORIGIN) + ":8443/", "main", std::string(LOCAL_ORIGIN) + ":8443/", false, false},
  };
  for (const auto& c : cases) {
    auto decoded = decode_bridge_call(c.message, c.source, c.window);
    ASSERT_TRUE(decoded) << c.message;
    ASSERT_FALSE(decoded->refusal) << *decoded->refusal;
    EXPECT_EQ(decoded->id, 1);
    EXPECT_EQ(decoded->call.page_url, c.page_url) << c.message;
    EXPECT_EQ(decoded->call.local_page, c.local) << c.source;
    EXPECT_EQ(decoded->call.window_label, c.window);
    EXPECT_EQ(access_allows(access, decoded->call), c.allowed) << c.message << " from " << c.source;
  }
}

// The name is compared byte for byte: escapes of plain characters are the
// same name, a NUL or a lone surrogate makes a name no command has, and the
// refusal shows such a name escaped.
TEST(BridgeMessage, CommandNamesArriveByteForByte) {
  const AccessPolicy access = policy();
  const struct {
    const char* literal;
    std::string command;
    bool allowed;
    const char* refusal_shown;  // the refusal a caller would be told
  } cases[] = {
      {R"("get_app_icon")", "get_app_icon", true, "Command get_app_icon not allowed by ACL"},
      {R"("get_\u0061pp_icon")", "get_app_icon", true, "Command get_app_icon not allowed by ACL"},
      {R"("get_app_icon\u0000")", std::string("get_app_icon\0", 13), false,
       R"(Command get_app_icon\0 not allowed by ACL)"},
      {R"("set_app_icon\u0000anything")", std::string("set_app_icon\0anything", 21), false,
       R"(Command set_app_icon\0anything not allowed by ACL)"},
      {R"("set_app_icon\ud800")", "set_app_icon\xED\xA0\x80", false,
       R"(Command set_app_icon\u{d800} not allowed by ACL)"},
      {R"("\udc00get_app_icon")", "\xED\xB0\x80get_app_icon", false,
       R"(Command \u{dc00}get_app_icon not allowed by ACL)"},
      {R"("get_app_icon\n")", "get_app_icon\n", false, R"(Command get_app_icon\n not allowed by ACL)"},
      {R"("caf\u00e9 \ud83d\ude00")", "caf\xC3\xA9 \xF0\x9F\x98\x80", false,
       "Command caf\xC3\xA9 \xF0\x9F\x98\x80 not allowed by ACL"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_bridge_call(message(c.literal), site("/terminal"), "main");
    ASSERT_TRUE(decoded) << c.literal;
    ASSERT_FALSE(decoded->refusal) << c.literal << ": " << *decoded->refusal;
    EXPECT_EQ(decoded->call.command, c.command) << c.literal;
    EXPECT_EQ(access_allows(access, decoded->call), c.allowed) << c.literal;
    EXPECT_EQ(refused_text(decoded->call.command), c.refusal_shown) << c.literal;
  }
  // A name that is no JSON string literal is no name at all.
  for (const char* literal : {"get_app_icon", R"("get_app_icon)", R"("get_app_icon" )", R"("\ud8")", R"("a\q")", ""}) {
    auto decoded = decode_bridge_call(message(literal), site("/terminal"), "main");
    ASSERT_TRUE(decoded) << literal;
    EXPECT_EQ(decoded->refusal, std::optional<std::string>("malformed command call")) << literal;
  }
}

// Arguments reach the command surface as read, or with the reader's words
// for why they cannot be read; nothing about them is refused before the
// access check, so a caller it does not admit hears only that.
TEST(BridgeMessage, ArgumentsArriveReadOrWithTheReadersWords) {
  const AccessPolicy access = policy();
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  const std::string deepest = std::string(128, '[') + std::string(128, ']');
  const struct {
    std::string extra;
    std::optional<Json> args;
    std::optional<std::vector<std::uint8_t>> bytes;
    std::optional<std::string> args_error;
  } cases[] = {
      {R"(,"args":"{\"variant\":\"dark\",\"n\":1.5}")", Json{{"variant", "dark"}, {"n", 1.5}}, {}, {}},
      {"", Json::object(), {}, {}},                                                 // no arguments at all
      {R"(,"args":"[1]")", Json::array({1}), {}, {}},                               // left for the command's own check
      {R"(,"args":"{\"v\":\"a\\ud800\"}")", Json{{"v", "a\xEF\xBF\xBD"}}, {}, {}},  // cut surrogate pair
      {R"(,"args":"{\"v\":\"\\ud83d\\ude00\"}")", Json{{"v", "\xF0\x9F\x98\x80"}}, {}, {}},
      {R"(,"args":")" + deepest + "\"", Json::parse(deepest), {}, {}},
      {R"(,"args":")" + deep + "\"", {}, {}, "the arguments are nested more than 128 levels deep"},
      {R"(,"args":"{not json")", {}, {}, "the arguments are not valid JSON"},
      {R"(,"args":"{} {}")", {}, {}, "the arguments are not valid JSON"},
      {R"(,"args":"\ufeff{}")", {}, {}, "the arguments are not valid JSON"},
      {R"(,"args":"")", {}, {}, "the arguments are not valid JSON"},
      {R"(,"args":{"variant":"dark"})", {}, {}, "the arguments are not valid JSON"},  // must be JSON text
      {R"(,"bytes":[0,1,255])", {}, std::vector<std::uint8_t>{0, 1, 255}, {}},
      {R"(,"bytes":[])", {}, std::vector<std::uint8_t>{}, {}},
      {R"(,"bytes":[256])", {}, {}, "the arguments are not bytes"},
      {R"(,"bytes":[-1])", {}, {}, "the arguments are not bytes"},
      {R"(,"bytes":[1.5])", {}, {}, "the arguments are not bytes"},
      {R"(,"bytes":"AQI=")", {}, {}, "the arguments are not bytes"},
      // A page posting by hand with a cut pair elsewhere still makes a call.
      {R"(,"note":"\ud800","args":"{}")", Json::object(), {}, {}},
  };
  for (const auto& c : cases) {
    for (const char* source : {"/terminal", "https://evil.example/"}) {
      const bool foreign = source[0] != '/';
      auto decoded = decode_bridge_call(message(R"("set_app_icon")", c.extra), foreign ? source : site(source), "main");
      ASSERT_TRUE(decoded) << c.extra;
      EXPECT_FALSE(decoded->refusal) << c.extra << ": " << *decoded->refusal;
      EXPECT_EQ(decoded->call.args, c.args) << c.extra;
      EXPECT_EQ(decoded->call.bytes, c.bytes) << c.extra;
      EXPECT_EQ(decoded->call.args_error, c.args_error) << c.extra;
      EXPECT_EQ(access_allows(access, decoded->call), !foreign) << c.extra << " from " << source;
    }
  }
}

// A call over the size limit is not read, and one whose arguments had no
// JSON form did not bring them: an admitted caller is told why, any other
// only what the access policy says.
TEST(BridgeMessage, CallsThatDidNotArriveWholeAreAnsweredAfterTheAccessCheck) {
  const AccessPolicy access = policy();
  const std::string name = R"("set_app_icon")";
  // The arguments' JSON text as the host receives it (each " escaped once more).
  const auto args_of = [](std::size_t n) { return R"(,"args":")" + std::string(n, ' ') + R"({}")"; };
  const auto bytes_of = [](std::size_t n) {
    std::string list = R"(,"bytes":[)";
    for (std::size_t i = 0; i < n; ++i) list += i == 0 ? "7" : ",7";
    return list + "]";
  };
  const std::size_t room = MAX_CALL_BYTES - name.size();
  const std::string unsendable = "the arguments cannot be sent as JSON";
  const struct {
    std::string extra;
    std::optional<std::string> unsent;
  } cases[] = {
      {args_of(room - 2), std::nullopt},     {args_of(room - 1), too_large_text()},
      {bytes_of(room), std::nullopt},        {bytes_of(room + 1), too_large_text()},
      {R"(,"unsendable":true)", unsendable}, {R"(,"unsendable":false,"args":"{}")", std::nullopt},
  };
  for (const auto& c : cases) {
    for (const std::string& source : {site("/terminal"), std::string("https://evil.example/")}) {
      const bool admitted = source != "https://evil.example/";
      auto decoded = decode_bridge_call(message(name, c.extra), source, "main");
      ASSERT_TRUE(decoded);
      EXPECT_FALSE(decoded->refusal);
      EXPECT_EQ(decoded->unsent, c.unsent) << c.extra.size();
      EXPECT_FALSE(decoded->call.args_error) << c.extra.size();
      std::optional<std::string> told;
      if (c.unsent) told = admitted ? *c.unsent : "Command set_app_icon not allowed by ACL";
      EXPECT_EQ(early_answer(*decoded, access), told) << c.extra.size() << " from " << source;
    }
  }
  // Calls that arrived whole reach the command surface, unreadable arguments
  // and unknown names included; a name that is no name is refused outright.
  const struct {
    std::string literal, extra;
    std::optional<std::string> told;
  } whole[] = {
      {name, R"(,"args":"{")", std::nullopt},
      {R"("nope\u0000")", "", std::nullopt},
      {R"("nope)", "", "malformed command call"},
  };
  for (const auto& c : whole) {
    auto decoded = decode_bridge_call(message(c.literal, c.extra), "https://evil.example/", "main");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(early_answer(*decoded, access), c.told) << c.literal;
  }
}

TEST(BridgeMessage, OtherMessagesAreNotCalls) {
  for (const char* message :
       {R"("get_app_icon")", R"([1])", R"({"id":1,"command":"\"get_app_icon\""})",
        R"({"zorvan":false,"id":1,"command":"\"get_app_icon\""})",
        R"({"zorvan":"true","id":1,"command":"\"get_app_icon\""})", R"({"zorvan":true,"command":"\"get_app_icon\""})",
        R"({"zorvan":true,"id":1,"command":7})", "{broken"}) {
    EXPECT_FALSE(decode_bridge_call(message, site("/"), "main")) << message;
  }
}

TEST(BridgeMessage, AMessageLongerThanAnyCallWithinTheLimitIsNotRead) {
  // The longest legitimate form: a bytes call at the limit, every byte 255.
  const std::string name = R"("set_app_icon")";
  std::string longest = R"({"zorvan":true,"id":1,"command":")" + std::string(R"(\"set_app_icon\")") + R"(","bytes":[)";
  for (std::size_t i = 0; i < MAX_CALL_BYTES - name.size(); ++i) longest += i == 0 ? "255" : ",255";
  longest += "]}";
  auto decoded = decode_bridge_call(longest, site("/"), "main");
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded->unsent);
  // Padding that the limit does not count makes a message no call.
  std::string padded =
      R"({"zorvan":true,"id":1,"command":"\"x\"","pad":")" + std::string(MAX_MESSAGE_BYTES, 'p') + R"("})";
  EXPECT_FALSE(decode_bridge_call(padded, site("/"), "main"));
}

TEST(BridgeMessage, AnswersCarryTheCallsIdTheDocumentsMarkAndTheOutcome) {
  for (const auto& [ok, value] : {std::pair{true, Json("dark")}, std::pair{false, Json("Command x not allowed by ACL")},
                                  std::pair{true, Json(nullptr)}}) {
    Json answer = Json::parse(encode_bridge_answer(Json("a7"), Json("9f3c"), ok, value));
    EXPECT_EQ(answer, (Json{{"zorvanReply", true}, {"id", "a7"}, {"doc", "9f3c"}, {"ok", ok}, {"value", value}}));
  }
  // The document's mark travels back as the call gave it.
  auto decoded = decode_bridge_call(R"({"zorvan":true,"id":3,"doc":"9f3c","command":"\"x\""})", site("/"), "main");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->document, Json("9f3c"));
}

}  // namespace
}  // namespace zorvan::testing
