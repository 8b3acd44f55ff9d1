// The pop-out store: key validity, the file's exact form, lenient reading and
// what a hand-edited file keeps across a rewrite.
#include "popout/store.h"

#include <string>

#include "fixture.h"

namespace zorvan::testing {
namespace {

TEST(PopoutKey, Validity) {
  struct Case {
    std::string key;
    bool valid;
  };
  const Case cases[] = {
      {"a", true},
      {"chart-1", true},
      {"Az09-_", true},
      {std::string(80, 'k'), true},
      {std::string(81, 'k'), false},
      {"", false},
      {"a b", false},
      {"a.b", false},
      {"*", false},
      {"a/b", false},
      {"\xC3\xA9", false},  // é
      {std::string("a\0b", 3), false},
      {"a\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_popout_key(c.key), c.valid) << "key: " << c.key;
}

using PopoutStoreTest = ShellFixture;

TEST_F(PopoutStoreTest, PathIsInTheDataDirectory) { EXPECT_EQ(popouts_path(*app_), data_dir_ / "popouts.json"); }

TEST_F(PopoutStoreTest, UnresolvableDataDirectoryReadsEmptyAndWritesNothing) {
  write_store(R"({"a":{"path":"/terminal/popout"}})");
  backend_.fail("app_data_dir");
  EXPECT_FALSE(popouts_path(*app_));
  EXPECT_EQ(load_popouts(*app_), Json::object());
  save_popouts(*app_, Json{{"b", Json::object()}});
  EXPECT_EQ(store_text(), R"({"a":{"path":"/terminal/popout"}})");
  // The command still succeeds; it just remembers nothing.
  auto answered = call("close_popout", {{"key", "a"}});
  EXPECT_EQ(answered.dump(), "ok null");
}

TEST_F(PopoutStoreTest, UnusableFilesReadAsEmpty) {
  const std::string nested_too_deep = "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}";
  const std::string cases[] = {
      "",
      "[]",
      "null",
      "\"text\"",
      "42",
      "{",
      "{\"a\":{}",            // cut short by an interrupted write
      "{} {}",                // two values
      "\xEF\xBB\xBF{}",       // byte-order mark
      "{\"a\xFF\":{}}",       // not UTF-8
      "{\"a\":\"\\ud800\"}",  // a lone surrogate escape
      "{\"a\":{},}",          // trailing comma
      nested_too_deep,
      std::string("{\"a\":{}}\0{", 10),  // a NUL byte, then more text
  };
  for (const auto& text : cases) {
    write_store(text);
    EXPECT_EQ(load_popouts(*app_), Json::object()) << "file: " << text;
  }
  std::filesystem::remove(store_file());
  EXPECT_EQ(load_popouts(*app_), Json::object());
  // A directory where the file should be cannot be read either.
  std::filesystem::create_directories(store_file());
  EXPECT_EQ(load_popouts(*app_), Json::object());
}

TEST_F(PopoutStoreTest, AnUnusableFileIsReplacedByTheNextChange) {
  for (const std::string text : {"", "[]", "null", "{\"a\""}) {
    write_store(text);
    open("chart-1", "/terminal/popout?id=1", {{"title", "Chart"}});
    EXPECT_EQ(store_text(), R"({"chart-1":{"h":380.0,"path":"/terminal/popout?id=1","title":"Chart","w":520.0}})")
        << "file was: " << text;
    ASSERT_TRUE(call("close_popout", {{"key", "*"}}).ok);
  }
}

TEST_F(PopoutStoreTest, SavesCompactlyWithKeysInByteOrderAtBothLevels) {
  PopoutStore store = Json::object();
  for (const char* key : {"a", "_", "Z", "0", "-"}) store[key] = Json::object();
  store["a"] = {{"y", -12.5},    {"x", 3.0}, {"w", 520.0}, {"title", "Q\"\\\n\xC3\xA9"}, {"path", "/terminal/popout"},
                {"onTop", true}, {"h", 380}, {"zoom", 2}};
  store["0"] = {{"w", std::numeric_limits<double>::infinity()}, {"h", std::nan("")}};
  // Whole numbers keep all their digits however large, never an exponent.
  store["1"] = {{"a", 999999999999999.0},  {"b", 1e15}, {"c", -1e16},
                {"d", 9007199254740993.0}, {"e", 1e21}, {"f", 1234567890123456.5}};
  save_popouts(*app_, store);
  EXPECT_EQ(store_text(),
            "{\"-\":{},\"0\":{\"h\":null,\"w\":null},"
            "\"1\":{\"a\":999999999999999.0,\"b\":1000000000000000.0,\"c\":-10000000000000000.0,"
            "\"d\":9007199254740992.0,\"e\":1000000000000000000000.0,\"f\":1.2345678901234565e+15},"
            "\"Z\":{},\"_\":{},\"a\":{\"h\":380,\"onTop\":true,"
            "\"path\":\"/terminal/popout\",\"title\":\"Q\\\"\\\\\\n\xC3\xA9\",\"w\":520.0,\"x\":3.0,\"y\":-12.5,"
            "\"zoom\":2}}");
  save_popouts(*app_, Json::object());
  EXPECT_EQ(store_text(), "{}");
}

TEST_F(PopoutStoreTest, FirstSaveCreatesMissingDirectories) {
  ASSERT_FALSE(std::filesystem::exists(data_dir_.parent_path()));
  save_popouts(*app_, Json{{"k", Json::object()}});
  EXPECT_EQ(store_text(), R"({"k":{}})");
}

TEST_F(PopoutStoreTest, AFailedWriteIsSilentAndTheCommandSucceeds) {
  // A plain file where the data directory should be: nothing can be written.
  spill(data_dir_, "in the way");
  open("chart-1");
  // Once the save has failed, nothing of it is left to read.
  finish_data_file_saves();
  EXPECT_EQ(load_popouts(*app_), Json::object());
  EXPECT_TRUE(backend_.window("popout-chart-1"));
}

// A hand-edited file: everything the shell does not own survives a rewrite,
// whatever its type, and values the reader cannot hold exactly stay present.
TEST_F(PopoutStoreTest, HandEditedRecordsSurviveRewrites) {
  write_store(
      "{\"odd\":[1,2],\"num\":7,\"s\":\"x\",\"n\":null,"
      "\"k\":{\"path\":\"/terminal/popout\",\"zoom\":2,\"w\":\"wide\",\"h\":false,\"x\":\"left\",\"y\":[],"
      "\"big\":18446744073709551615,\"neg\":-9223372036854775808,\"frac\":0.1,\"deep\":{\"a\":[{\"b\":null}]},"
      "\"max\":1.7976931348623157e308,\"tiny\":1e-400,\"long\":123456789012345678901234567890,"
      "\"huge\":1e400,\"nhuge\":-2E+999,\"longer\":1" +
      std::string(400, '0') +
      ","
      "\"k\":\"dup1\",\"k\":\"dup2\"}}");
  ASSERT_TRUE(call("close_popout", {{"key", "absent"}}).ok);
  // Numbers are read as the reader holds them: an integer beyond 64 bits
  // becomes the nearest double (written whole, with all its digits), one
  // below double range becomes 0.0 and one beyond it null. A duplicated
  // member keeps its last value.
  const std::string max_digits =
      "179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558632766878171540"
      "458953514382464234321326889464182768467546703537516986049910576551282076245490090389328944075868508455133"
      "942304583236903222948165808559332123348274797826204144723168738177180919299881250404026184124858368";
  EXPECT_EQ(store_text(),
            "{\"k\":{\"big\":18446744073709551615,\"deep\":{\"a\":[{\"b\":null}]},\"frac\":0.1,\"h\":false,"
            "\"huge\":null,\"k\":\"dup2\",\"long\":123456789012345677877719597056.0,\"longer\":null,\"max\":" +
                max_digits +
                ".0,\"neg\":-9223372036854775808,\"nhuge\":null,\"path\":\"/terminal/popout\",\"tiny\":0.0,"
                "\"w\":\"wide\",\"x\":\"left\",\"y\":[],\"zoom\":2},\"n\":null,\"num\":7,\"odd\":[1,2],\"s\":\"x\"}");
}

TEST_F(PopoutStoreTest, ATenMegabyteFileIsReadAndRewrittenWhole) {
  std::string blob(10 * 1024 * 1024, 'z');
  blob[5] = '\t';  // written back escaped
  Json store = {{"big", {{"blob", blob}, {"path", "/terminal/popout"}}}};
  for (int i = 0; i < 500; ++i) store["k" + std::to_string(i)] = {{"path", "/terminal/popout/" + std::to_string(i)}};
  const std::string text = store.dump();
  write_store(text);
  ASSERT_TRUE(add_window("popout-big"));
  auto answered = call("set_popout_on_top", {{"key", "big"}, {"onTop", true}});
  ASSERT_EQ(answered.dump(), "ok true");
  store["big"]["onTop"] = true;
  EXPECT_EQ(store_text(), store.dump());
}

}  // namespace
}  // namespace zorvan::testing
