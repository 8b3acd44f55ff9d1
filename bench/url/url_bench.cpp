// Benchmarks of the URL layer: parsing every conformance input, parsing a
// typical exchange URL, and the form codec on a sign-in query.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "url/json_escapes.h"
#include "url/url.h"

namespace {

namespace url = zorvan::url;

// base is empty both when the entry names no base and when its base fails to parse; has_base tells
// the two apart.
struct DataCase {
  std::string input;
  std::optional<url::Url> base;
  bool has_base = false;
};

// Conformance inputs with their parsed bases; empty when the data is absent.
const std::vector<DataCase>& data_cases() {
  // Built once, on the first call. The caller makes that call before its timing loop, so reading
  // and decoding the file stay out of the measured time.
  static const std::vector<DataCase> cases = [] {
    std::vector<DataCase> out;
    std::filesystem::path dir = ZORVAN_WPT_DIR;
    // A non-empty environment variable overrides the directory compiled in; an empty one is
    // ignored.
    if (const char* env = std::getenv("ZORVAN_WPT_DIR"); env != nullptr && *env != '\0') dir = env;
    std::ifstream in(dir / "urltestdata.json", std::ios::binary);
    if (!in) return out;
    std::stringstream ss;
    ss << in.rdbuf();
    // The JSON parser rejects a lone surrogate escape, and one would lose the whole file, so they
    // are replaced first. With exceptions off, malformed text yields a discarded value, which the
    // array check turns into an empty list.
    const auto data = nlohmann::json::parse(url::replace_lone_surrogate_escapes(ss.str()), nullptr, false);
    if (!data.is_array()) return out;
    for (const auto& c : data) {
      if (!c.is_object()) continue;
      DataCase d;
      d.input = c.at("input").get<std::string>();
      if (c.contains("base") && c.at("base").is_string()) {
        d.has_base = true;
        d.base = url::parse(c.at("base").get<std::string>());
      }
      out.push_back(std::move(d));
    }
    return out;
  }();
  return cases;
}

void BM_ParseConformanceInputs(benchmark::State& state) {
  const auto& cases = data_cases();
  if (cases.empty()) {
    state.SkipWithError("urltestdata.json not found");
    return;
  }
  for (auto _ : state) {
    for (const auto& c : cases) {
      // Passing nullptr for a base that failed to parse would measure a different case, a parse
      // without a base.
      if (c.has_base && !c.base) continue;
      auto u = url::parse(c.input, c.base ? &*c.base : nullptr);
      benchmark::DoNotOptimize(u);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cases.size()));
}
BENCHMARK(BM_ParseConformanceInputs);

constexpr const char* kTypicalUrl = "https://exchange.zorvan.example/terminal/popout?id=42&view=chart#top";

void BM_ParseTypicalHttpsUrl(benchmark::State& state) {
  for (auto _ : state) {
    auto u = url::parse(kTypicalUrl);
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_ParseTypicalHttpsUrl);

void BM_ParseAndSerializeTypicalHttpsUrl(benchmark::State& state) {
  for (auto _ : state) {
    // The result is dereferenced directly, so kTypicalUrl must remain a URL that parses.
    auto href = url::parse(kTypicalUrl)->href();
    benchmark::DoNotOptimize(href);
  }
}
BENCHMARK(BM_ParseAndSerializeTypicalHttpsUrl);

void BM_ParseInternationalDomainUrl(benchmark::State& state) {
  for (auto _ : state) {
    // The two escaped bytes are UTF-8 for one non-ASCII letter, so the host needs conversion to
    // its ASCII form.
    auto u = url::parse("https://b\xC3\xB6rse.zorvan.example/terminal");
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_ParseInternationalDomainUrl);

// Covers both escape styles: "w%26rd" decodes to "w&rd" without splitting the pair, and '+'
// becomes a space.
constexpr const char* kSignInQuery =
    "login=trader%40zorvan.example&password=p%C3%A4ss+w%26rd%21&remember=on&next=%2Fterminal%2Fpopout%3Fview%3Dchart";

void BM_FormDecodeSignIn(benchmark::State& state) {
  for (auto _ : state) {
    auto pairs = url::form_parse(kSignInQuery);
    benchmark::DoNotOptimize(pairs);
  }
}
BENCHMARK(BM_FormDecodeSignIn);

void BM_FormEncodeSignIn(benchmark::State& state) {
  // Decoded outside the loop, so only serialization is timed.
  const url::FormPairs pairs = url::form_parse(kSignInQuery);
  for (auto _ : state) {
    auto text = url::form_serialize(pairs);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FormEncodeSignIn);

}  // namespace

// Defines main, so it stays outside the unnamed namespace.
BENCHMARK_MAIN();
