// The command table: argument decoding, its error texts, dispatch and the
// threads the commands run on.
#include <limits>
#include <string>
#include <thread>

#include "fixture.h"

namespace zorvan::testing {
namespace {

using CommandTable = ShellFixture;

// Each JSON value is compared with the exact phrase that follows "invalid type:" in argument
// errors, so a change of wording here also changes what callers see.
TEST(DescribeUnexpected, InTheReadersWords) {
  struct Case {
    Json value;
    std::string text;
  };
  // Numbers keep their kind: 2.0 prints with ".0" to stay distinct from an integer, and 1e21 and
  // 1e-7 are written out without an exponent. Control characters are escaped, while the two bytes
  // of a printable accented letter pass through. The last string has 301 characters; 128 are
  // shown, followed by an ellipsis inside the quotes.
  const Case cases[] = {
      {"true", R"(string "true")"},
      {"say \"hi\"\\\n\t\r", R"(string "say \"hi\"\\\n\t\r")"},
      {std::string("\x01\x7F", 2), R"(string "\u{1}\u{7f}")"},
      {"\xC3\xA9", "string \"\xC3\xA9\""},
      {5, "integer `5`"},
      {-5, "integer `-5`"},
      {std::numeric_limits<std::uint64_t>::max(), "integer `18446744073709551615`"},
      {std::numeric_limits<std::int64_t>::min(), "integer `-9223372036854775808`"},
      {1.5, "floating point `1.5`"},
      {2.0, "floating point `2.0`"},
      {-0.25, "floating point `-0.25`"},
      {1e21, "floating point `1000000000000000000000.0`"},
      {1e-7, "floating point `0.0000001`"},
      {true, "boolean `true`"},
      {false, "boolean `false`"},
      {nullptr, "null"},
      {Json::array({1}), "sequence"},
      {Json::object(), "map"},
      // A huge string is quoted only in part.
      {std::string(300, 'a') + "\"", "string \"" + std::string(128, 'a') + "\u2026\""},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_unexpected(c.value), c.text) << c.value.dump();
}

TEST_F(CommandTable, ArgumentErrors) {
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  const Json key_path = {{"key", "k"}, {"path", "/terminal/popout"}};
  // The base is taken by value, so key_path stays unchanged between cases; update adds the extra
  // members or overwrites those with the same name.
  auto with = [](Json base, const Json& more) {
    base.update(more);
    return base;
  };
  // Arguments are decoded in a fixed order and the first failure is the one reported. With w 1, h
  // true and onTop 1, the integer passes as f64, h fails, and onTop is not mentioned. Likewise
  // {"path": 1} reports the missing key, not the wrong type of path. Names are case-sensitive, so
  // "Key" and "ontop" count as missing, and an array payload has no keys at all.
  const Case cases[] = {
      {"close_popout", Json::object(),
       "invalid args `key` for command `close_popout`: command close_popout missing required key key"},
      {"close_popout",
       {{"Key", "k"}},
       "invalid args `key` for command `close_popout`: command close_popout missing required key key"},
      {"close_popout",
       {{"key", 5}},
       "invalid args `key` for command `close_popout`: invalid type: integer `5`, expected a string"},
      {"close_popout",
       {{"key", nullptr}},
       "invalid args `key` for command `close_popout`: invalid type: null, expected a string"},
      {"close_popout", Json::array({"k"}),
       "invalid args `key` for command `close_popout`: command close_popout missing required key key"},
      {"open_popout", key_path,
       "invalid args `title` for command `open_popout`: command open_popout missing required key title"},
      {"open_popout",
       {{"path", 1}},
       "invalid args `key` for command `open_popout`: command open_popout missing required key key"},
      {"open_popout",
       {{"key", "k"}, {"path", false}},
       "invalid args `path` for command `open_popout`: invalid type: boolean `false`, expected a string"},
      {"open_popout", with(key_path, {{"title", "t"}, {"w", "520"}}),
       "invalid args `w` for command `open_popout`: invalid type: string \"520\", expected f64"},
      {"open_popout", with(key_path, {{"title", "t"}, {"w", 1}, {"h", true}, {"onTop", 1}}),
       "invalid args `h` for command `open_popout`: invalid type: boolean `true`, expected f64"},
      {"open_popout", with(key_path, {{"title", "t"}, {"onTop", 1}}),
       "invalid args `onTop` for command `open_popout`: invalid type: integer `1`, expected a boolean"},
      {"open_popout", with(key_path, {{"title", {{"a", 1}}}}),
       "invalid args `title` for command `open_popout`: invalid type: map, expected a string"},
      {"set_popout_on_top",
       {{"key", "k"}, {"onTop", "true"}},
       "invalid args `onTop` for command `set_popout_on_top`: invalid type: string \"true\", expected a boolean"},
      {"set_popout_on_top",
       {{"key", "k"}, {"ontop", true}},
       "invalid args `onTop` for command `set_popout_on_top`: command set_popout_on_top missing required key onTop"},
      {"set_popout_on_top",
       {{"key", Json::array()}, {"ontop", true}},
       "invalid args `key` for command `set_popout_on_top`: invalid type: sequence, expected a string"},
      {"set_popout_on_top",
       {{"key", "k"}, {"onTop", 0.5}},
       "invalid args `onTop` for command `set_popout_on_top`: invalid type: floating point `0.5`, expected a boolean"},
      {"set_app_icon", Json::object(),
       "invalid args `variant` for command `set_app_icon`: command set_app_icon missing required key variant"},
      {"set_app_icon",
       {{"variant", 1.0}},
       "invalid args `variant` for command `set_app_icon`: invalid type: floating point `1.0`, expected a string"},
  };
  // With a window for key "k" open, a close or on-top call that slipped past its argument check
  // would have something to act on and could show up in the backend log.
  ASSERT_TRUE(add_window("popout-k"));
  for (const auto& c : cases) {
    // The mark is taken afresh for each case, so the log entries from adding the window do not
    // count.
    auto mark = backend_.log_size();
    auto answered = call(c.command, c.args);
    // The expected text goes through Json as well, so that quotes inside it, as in "520", are
    // escaped the same way on both sides.
    EXPECT_EQ(answered.dump(), "error " + Json(c.error).dump()) << c.command << " " << c.args.dump();
    // A call stopped at its arguments changes nothing.
    EXPECT_EQ(backend_.log_size(), mark) << c.command << " " << c.args.dump();
  }
  EXPECT_FALSE(store_text());
  // Not even the data directory may be created by a refused call.
  EXPECT_FALSE(std::filesystem::exists(data_dir_));
}

TEST_F(CommandTable, RawBytesFailAtTheFirstKeyedArgument) {
  // Each command is paired with the first argument it decodes, since that is the one its error
  // names.
  const std::pair<std::string, std::string> keyed[] = {
      {"open_popout", "key"}, {"close_popout", "key"}, {"set_popout_on_top", "key"}, {"set_app_icon", "variant"}};
  for (const auto& [command, key] : keyed) {
    CommandCall c = make_call(command, std::nullopt);
    // These bytes would read as an empty JSON object if they were parsed; the error must speak of
    // the bytes payload instead of a missing key.
    c.bytes = std::vector<std::uint8_t>{'{', '}'};
    auto outcome = deliver(std::move(c));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.value, "invalid args `" + key + "` for command `" + command + "`: command " + command +
                                 " expected a value for key " + key + " but the IPC call used a bytes payload");
  }
  // Commands without arguments never look at the payload.
  for (const std::string command : {"list_popouts", "restore_popouts", "get_app_icon"}) {
    CommandCall c = make_call(command, std::nullopt);
    // 0xFF can begin neither JSON nor UTF-8 text, so any attempt to decode it would fail the call.
    c.bytes = std::vector<std::uint8_t>{0xFF};
    auto outcome = deliver(std::move(c));
    EXPECT_TRUE(outcome.ok) << command << " " << outcome.value.dump();
  }
}

TEST_F(CommandTable, UnreadableArgumentsFailAtTheFirstArgumentAfterTheAccessCheck) {
  const std::string words = "the arguments are nested more than 128 levels deep";
  // The helper stands for a call whose arguments could not be parsed: there are no arguments, only
  // the reason in args_error, which must reach the caller word for word after the usual "invalid
  // args" prefix.
  auto unreadable = [&](const std::string& command, const std::string& url) {
    CommandCall c = make_call(command, std::nullopt);
    c.args_error = words;
    c.page_url = url;
    return deliver(std::move(c));
  };
  const std::string site = std::string(SITE) + "/terminal";
  const std::pair<std::string, std::string> keyed[] = {
      {"open_popout", "key"}, {"close_popout", "key"}, {"set_popout_on_top", "key"}, {"set_app_icon", "variant"}};
  for (const auto& [command, key] : keyed) {
    auto mark = backend_.log_size();
    auto outcome = unreadable(command, site);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.value, "invalid args `" + key + "` for command `" + command + "`: " + words);
    EXPECT_EQ(backend_.log_size(), mark) << command;
    // A page the policy does not admit learns nothing about its arguments.
    EXPECT_EQ(unreadable(command, "https://evil.example/").value, "Command " + command + " not allowed by ACL");
  }
  // Commands that take no arguments succeed even when args_error is set, because the error is
  // raised on reading an argument and not on arrival of the call.
  for (const std::string command : {"list_popouts", "restore_popouts", "get_app_icon"}) {
    auto outcome = unreadable(command, site);
    EXPECT_TRUE(outcome.ok) << command << " " << outcome.value.dump();
  }
  EXPECT_FALSE(store_text());
}

TEST_F(CommandTable, NamesMatchWholeAndAreShownEscaped) {
  struct Case {
    std::string name;
    std::string error;
  };
  // The explicit lengths keep the NUL byte in the name: 12 letters, the NUL and "anything" make
  // 21, and 12 plus the NUL make 13. Without them the string would end at the NUL and become a
  // valid command name. The bytes ED A0 80 encode a lone surrogate, which is not valid UTF-8, so
  // it is shown as an escape.
  const Case cases[] = {
      {std::string("set_app_icon\0anything", 21), R"(Command set_app_icon\0anything not allowed by ACL)"},
      {std::string("get_app_icon\0", 13), R"(Command get_app_icon\0 not allowed by ACL)"},
      {"set_app_icon\xED\xA0\x80", R"(Command set_app_icon\u{d800} not allowed by ACL)"},
      {"get_app_icon\n", R"(Command get_app_icon\n not allowed by ACL)"},
  };
  for (const auto& c : cases) {
    // The payload is a valid one for set_app_icon, so a name cut at the NUL would really switch
    // the icon; the check after the loop would then read "dark".
    auto outcome = deliver(make_call(c.name, Json{{"variant", "dark"}}));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.value, c.error);
  }
  EXPECT_EQ(call("get_app_icon").dump(), R"(ok "light")") << "no variant was set by a near name";
}

// The steps build on each other: the popout opened first is the target of the on-top and close
// calls, and each icon read depends on the last accepted write.
TEST_F(CommandTable, SuccessValues) {
  open("k");
  EXPECT_EQ(call("set_popout_on_top", {{"key", "k"}, {"onTop", true}}).dump(), "ok true");
  EXPECT_EQ(call("set_popout_on_top", {{"key", "k"}, {"onTop", false}}).dump(), "ok false");
  // Arguments a command does not know are ignored, here and in the get_app_icon call with a
  // variant below.
  EXPECT_EQ(call("restore_popouts", {{"unused", 1}}).dump(), "ok 1");
  EXPECT_EQ(call("get_app_icon").dump(), R"(ok "light")");
  EXPECT_EQ(call("set_app_icon", {{"variant", "dark"}}).dump(), R"(ok "dark")");
  EXPECT_EQ(call("get_app_icon", {{"variant", "light"}}).dump(), R"(ok "dark")");
  // Variants are case-sensitive. This error comes from the command itself, after its argument was
  // decoded as a string, so it lacks the "invalid args" prefix; the next read shows the earlier
  // value was kept.
  EXPECT_EQ(call("set_app_icon", {{"variant", "Dark"}}).dump(), R"(error "variant must be light or dark")");
  EXPECT_EQ(call("get_app_icon").dump(), R"(ok "dark")");
  EXPECT_EQ(call("close_popout", {{"key", "k"}}).dump(), "ok null");
}

TEST_F(CommandTable, NamesOutsideTheTableAreRefusedAsByTheAccessCheck) {
  // These are near misses of real names by capital letter, trailing space or extra letter, along
  // with an empty name and a plugin-style one.
  for (const std::string name : {"Open_popout", "list_popouts ", "plugin:window|set_position", "", "get_app_icons"}) {
    EXPECT_EQ(call(name).dump(), "error " + Json("Command " + name + " not allowed by ACL").dump());
    // The table itself answers the same way should such a call reach it.
    auto reply = std::make_shared<CapturingReply>();
    // Calling handle_command directly bypasses the access check. The reply object is shared with
    // the Answer so that its outcome can be read here afterwards.
    handle_command(*app_, make_call(name, Json::object()), Answer(reply));
    EXPECT_EQ(reply->outcome().value, "Command " + name + " not allowed by ACL");
    EXPECT_FALSE(reply->outcome().ok);
  }
}

TEST_F(CommandTable, PagesOfOtherOriginsAreRefused) {
  CommandCall c = make_call("get_app_icon", Json::object());
  // The path matches the one used on the admitted site and the command needs no arguments, so only
  // the origin can cause the refusal.
  c.page_url = "https://evil.example/terminal";
  auto outcome = deliver(std::move(c));
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.value, "Command get_app_icon not allowed by ACL");
}

TEST_F(CommandTable, CallsFromAPopoutWorkLikeCallsFromTheMainWindow) {
  open("k");
  // The last argument is the label of the calling window; open("k") has to come first so that
  // "popout-k" exists.
  auto answered = call("open_popout", {{"key", "j"}, {"path", "/terminal/popout"}, {"title", "J"}}, "popout-k");
  EXPECT_EQ(answered.dump(), "ok null");
  EXPECT_TRUE(backend_.window("popout-j"));
}

TEST_F(CommandTable, OpenPopoutRunsAndAnswersOnAWorker) {
  // The test's own thread plays the part of the event loop, so its id is what the answering
  // threads are compared with.
  const auto loop = std::this_thread::get_id();
  auto good = deliver(make_call("open_popout", Json{{"key", "k"}, {"path", "/terminal/popout"}, {"title", "t"}}));
  EXPECT_TRUE(good.ok);
  EXPECT_NE(good.thread, loop);
  // The path and title are missing, so this call fails while decoding; even that answer has to
  // come from the worker.
  auto bad = deliver(make_call("open_popout", Json{{"key", "k"}}));
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.thread, loop);
  // As a contrast, list_popouts answers on the loop thread, which shows that the worker is not
  // used for every command.
  auto other = deliver(make_call("list_popouts", Json::object()));
  EXPECT_EQ(other.thread, loop);
}

}  // namespace
}  // namespace zorvan::testing
