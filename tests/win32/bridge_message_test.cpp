// The bridge's messages: who the caller is comes from the runtime's report of
// the sending document, and the access policy then decides as on Linux.
#include "platform/win32/bridge_message.h"

#include <gtest/gtest.h>

#include "config.h"
#include "platform/app.h"

namespace zorvan::testing {
namespace {

std::string site(std::string_view path) { return std::string(site_origin()) + std::string(path); }

TEST(BridgeMessage, TheCallerIsTheReportedDocumentAndThePolicyDecides) {
  auto config = build_config();
  ASSERT_TRUE(config) << config.error();
  const std::string call = R"({"zorvan":true,"id":1,"command":"get_app_icon","args":"{}")";
  const struct {
    std::string message, source, window;
    std::string page_url;
    bool local, allowed;
  } cases[] = {
      {call + "}", site("/terminal"), "main", site("/terminal"), false, true},
      {call + "}", site("/terminal/popout/x?y#z"), "popout-x", site("/terminal/popout/x?y#z"), false, true},
      {call + "}", site("/terminal"), "other", site("/terminal"), false, false},  // not a granted window
      {call + "}", "https://evil.example/", "main", "https://evil.example/", false, false},
      // The page's own word about its origin is not taken, except "opaque".
      {call + R"(,"origin":")" + std::string(site_origin()) + "\"}", "https://evil.example/", "main",
       "https://evil.example/", false, false},
      {call + R"(,"opaque":true})", site("/terminal"), "main", "null", false, false},
      {call + R"(,"opaque":false})", site("/terminal"), "main", site("/terminal"), false, true},
      {call + "}", std::string(LOCAL_ORIGIN) + "/index.html", "main", std::string(LOCAL_ORIGIN) + "/index.html", true,
       true},
      {call + "}", std::string(LOCAL_ORIGIN) + ".evil.example/", "main", std::string(LOCAL_ORIGIN) + ".evil.example/",
       false, false},
      {call + "}", std::string(LOCAL_ORIGIN) + ":8443/", "main", std::string(LOCAL_ORIGIN) + ":8443/", false, false},
  };
  for (const auto& c : cases) {
    auto decoded = decode_bridge_call(c.message, c.source, c.window);
    ASSERT_TRUE(decoded) << c.message;
    ASSERT_FALSE(decoded->refusal) << *decoded->refusal;
    EXPECT_EQ(decoded->id, 1);
    EXPECT_EQ(decoded->call.page_url, c.page_url) << c.message;
    EXPECT_EQ(decoded->call.local_page, c.local) << c.source;
    EXPECT_EQ(decoded->call.window_label, c.window);
    EXPECT_EQ(access_allows(config->access, decoded->call), c.allowed) << c.message << " from " << c.source;
  }
}

TEST(BridgeMessage, ArgumentsArriveAsJsonOrAsBytes) {
  const auto decode = [](const std::string& tail) {
    return decode_bridge_call(R"({"zorvan":true,"id":"a","command":"set_app_icon")" + tail + "}", site("/"), "main");
  };
  auto object = decode(R"(,"args":"{\"variant\":\"dark\",\"n\":1.5}")");
  ASSERT_TRUE(object && !object->refusal && object->call.args);
  EXPECT_EQ(*object->call.args, (Json{{"variant", "dark"}, {"n", 1.5}}));
  EXPECT_FALSE(object->call.bytes);

  auto absent = decode("");
  ASSERT_TRUE(absent && absent->call.args);
  EXPECT_EQ(*absent->call.args, Json::object());

  auto array = decode(R"(,"args":"[1]")");  // left for the command's own argument check
  ASSERT_TRUE(array && array->call.args);
  EXPECT_EQ(*array->call.args, Json::array({1}));

  auto bytes = decode(R"(,"bytes":[0,1,255])");
  ASSERT_TRUE(bytes && !bytes->refusal && bytes->call.bytes);
  EXPECT_EQ(*bytes->call.bytes, (std::vector<std::uint8_t>{0, 1, 255}));
  EXPECT_FALSE(bytes->call.args);

  const struct {
    const char* tail;
    const char* refusal;
  } broken[] = {
      {R"(,"args":"{not json")", "the arguments cannot be sent as JSON"},
      {R"(,"args":{"variant":"dark"})", "the arguments cannot be sent as JSON"},  // must be JSON text
      {R"(,"bytes":[256])", "the arguments are not bytes"},
      {R"(,"bytes":[-1])", "the arguments are not bytes"},
      {R"(,"bytes":[1.5])", "the arguments are not bytes"},
      {R"(,"bytes":"AQI=")", "the arguments are not bytes"},
  };
  for (const auto& b : broken) {
    auto decoded = decode(b.tail);
    ASSERT_TRUE(decoded) << b.tail;
    EXPECT_EQ(decoded->refusal, std::optional<std::string>(b.refusal)) << b.tail;
  }
}

TEST(BridgeMessage, OtherMessagesAreNotCalls) {
  for (const char* message :
       {R"("get_app_icon")", R"([1])", R"({"id":1,"command":"get_app_icon"})",
        R"({"zorvan":false,"id":1,"command":"get_app_icon"})", R"({"zorvan":"true","id":1,"command":"get_app_icon"})",
        R"({"zorvan":true,"command":"get_app_icon"})", R"({"zorvan":true,"id":1,"command":7})", "{broken"}) {
    EXPECT_FALSE(decode_bridge_call(message, site("/"), "main")) << message;
  }
}

TEST(BridgeMessage, AnswersCarryTheCallsIdAndTheOutcome) {
  for (const auto& [ok, value] : {std::pair{true, Json("dark")}, std::pair{false, Json("Command x not allowed by ACL")},
                                  std::pair{true, Json(nullptr)}}) {
    Json answer = Json::parse(encode_bridge_answer(Json("a7"), ok, value));
    EXPECT_EQ(answer, (Json{{"zorvanReply", true}, {"id", "a7"}, {"ok", ok}, {"value", value}}));
  }
}

}  // namespace
}  // namespace zorvan::testing
