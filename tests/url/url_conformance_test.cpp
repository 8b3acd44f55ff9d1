// Runs every case of the URL conformance data against the parser and the form
// decoder. The data files are part of the tests (tests/url/wpt); a missing or
// unreadable file fails the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "url/json_escapes.h"
#include "url/url.h"

namespace {

using nlohmann::json;
namespace url = zorvan::url;

// ZORVAN_WPT_DIR is a macro that has to be defined when this is compiled; both data files are
// looked up directly in that folder.
std::filesystem::path data_dir() { return ZORVAN_WPT_DIR; }

// Gives nullopt both when the file cannot be opened and when its text is not JSON, so a caller
// needs a single ASSERT before using the data. Binary mode keeps the bytes as they are on
// platforms that translate line ends.
std::optional<json> load(const std::string& name) {
  std::ifstream in(data_dir() / name, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  // The JSON parser refuses an escape for an unpaired surrogate, and a single one would cost the
  // whole file, so the text is rewritten first. The last argument turns a parse error into a
  // discarded value instead of an exception.
  json j = json::parse(url::replace_lone_surrogate_escapes(ss.str()), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// Compares one parsed case; returns the mismatches as text (empty when it passes).
std::string check_case(const json& c) {
  const std::string input = c.at("input").get<std::string>();
  std::optional<url::Url> base_url;
  // An absent or null base means the input is parsed alone. A base that does not parse is reported
  // before "failure" is looked at, so it cannot pass for an expected failure.
  if (c.contains("base") && c.at("base").is_string()) {
    base_url = url::parse(c.at("base").get<std::string>());
    if (!base_url) return "base failed to parse";
  }
  const auto parsed = url::parse(input, base_url ? &*base_url : nullptr);
  if (c.value("failure", false)) return parsed ? "expected failure, got " + parsed->href() : "";
  if (!parsed) return "unexpected failure";
  std::string diff;
  // A member the case does not list is not compared. Mismatches add up in diff, so one run shows
  // every wrong part of a URL.
  const auto expect = [&](const char* key, const std::string& actual) {
    if (!c.contains(key)) return;
    const std::string want = c.at(key).get<std::string>();
    if (want != actual) diff += std::string(key) + ": want \"" + want + "\" got \"" + actual + "\"; ";
  };
  expect("href", parsed->href());
  expect("origin", parsed->origin());
  expect("protocol", parsed->protocol());
  expect("username", parsed->username());
  expect("password", parsed->password());
  expect("host", parsed->host());
  expect("hostname", parsed->hostname());
  expect("port", parsed->port());
  expect("pathname", parsed->pathname());
  expect("search", parsed->search());
  expect("hash", parsed->hash());
  return diff;
}

TEST(UrlConformance, EveryUrlTestDataCasePasses) {
  const auto data = load("urltestdata.json");
  ASSERT_TRUE(data) << "no readable conformance data at " << data_dir() / "urltestdata.json";
  ASSERT_TRUE(data->is_array());
  int cases = 0;
  int passed = 0;
  for (const auto& c : *data) {
    if (!c.is_object()) continue;  // comments
    ++cases;
    const std::string input = c.at("input").get<std::string>();
    const std::string diff = check_case(c);
    if (diff.empty()) {
      ++passed;
    } else {
      ADD_FAILURE() << "input \"" << input << "\" base " << c.value("base", json()).dump() << ": " << diff;
    }
  }
  // Without this, an array holding no objects would pass with nothing checked.
  EXPECT_GT(cases, 0);
  std::cout << "[ conformance ] urltestdata: " << passed << " of " << cases << " cases passed\n";
}

TEST(UrlConformance, EveryFormDataCasePasses) {
  const auto data = load("urlencoded-parser-data.json");
  ASSERT_TRUE(data) << "no readable conformance data at " << data_dir() / "urlencoded-parser-data.json";
  ASSERT_TRUE(data->is_array());
  int cases = 0;
  for (const auto& c : *data) {
    if (!c.is_object()) continue;
    ++cases;
    const std::string input = c.at("input").get<std::string>();
    // The pairs keep the order of the data, so the comparison also covers order and repeated
    // names.
    url::FormPairs want;
    for (const auto& pair : c.at("output"))
      want.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    EXPECT_EQ(url::form_parse(input), want) << "input \"" << input << "\"";
  }
  EXPECT_GT(cases, 0);
}

}  // namespace
