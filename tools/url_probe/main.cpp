// url-probe: reads JSON lines on stdin and prints one compact JSON line per
// input line with the parsed URL's components (or the decoded form pairs).
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "url/json_escapes.h"
#include "url/url.h"

namespace {

using json = nlohmann::ordered_json;
namespace url = zorvan::url;

// Each input line is handled on its own: main() repairs its surrogate escapes, parses it, and
// passes it to probe_url() or probe_form() only if it is an object with a string "input". Both
// return a JSON value that dump() prints on one line. Only the exit status carries over between
// lines, and a bad line does not stop the loop.
constexpr std::string_view kHelp = R"(usage: url-probe [--form] [--help]

Reads JSON lines on stdin and writes one compact JSON line per input line.

URL mode (default): each line is {"input": "...", "base": "..."}, where "base"
is null or absent for an absolute parse. The output is
  {"href":...,"origin":...,"protocol":...,"username":...,"password":...,
   "host":...,"hostname":...,"port":...,"pathname":...,"search":...,"hash":...}
or {"failure":true} when the input (or the base) is not a valid URL.

--form: each line is {"input": "..."}; the input is decoded as
application/x-www-form-urlencoded and printed as a JSON array of [name, value].

A lone UTF-16 surrogate escape (\uD800..\uDFFF) in a line stands for U+FFFD.
Empty lines are skipped. A line that is not a JSON object with a string
"input" prints {"error":"..."} and makes the exit status 2; otherwise it is 0.
)";

// The indent of -1 keeps the output on one line. Bytes that are not valid UTF-8 come out as
// U+FFFD, where the default handler would throw.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

json probe_url(const json& line) {
  std::optional<url::Url> base;
  if (line.contains("base") && !line.at("base").is_null()) {
    if (!line.at("base").is_string()) return json{{"error", "\"base\" must be a string or null"}};
    base = url::parse(line.at("base").get<std::string>());
    // A bad base fails the line before the input is looked at, even if the input is an absolute
    // URL.
    if (!base) return json{{"failure", true}};
  }
  const auto parsed = url::parse(line.at("input").get<std::string>(), base ? &*base : nullptr);
  if (!parsed) return json{{"failure", true}};
  // ordered_json prints keys in the order they are added, so the order of these assignments is
  // part of the output format.
  json out = json::object();
  out["href"] = parsed->href();
  out["origin"] = parsed->origin();
  out["protocol"] = parsed->protocol();
  out["username"] = parsed->username();
  out["password"] = parsed->password();
  out["host"] = parsed->host();
  out["hostname"] = parsed->hostname();
  out["port"] = parsed->port();
  out["pathname"] = parsed->pathname();
  out["search"] = parsed->search();
  out["hash"] = parsed->hash();
  return out;
}

json probe_form(const json& line) {
  // Starting from an array makes an input without pairs print [] and not null.
  json out = json::array();
  // As out is an array, {name, value} is added as a two-element array. A list of pairs can hold
  // the same name twice, which an object could not.
  for (auto& [name, value] : url::form_parse(line.at("input").get<std::string>())) out.push_back({name, value});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bool form = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kHelp;
      return 0;
    }
    if (arg == "--form") {
      form = true;
    } else {
      std::cerr << "url-probe: unknown argument " << arg << "\n" << kHelp;
      return 2;
    }
  }
  int status = 0;
  std::string text;
  while (std::getline(std::cin, text)) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    // The repair must come before parsing, as the parser rejects a lone surrogate. With exceptions
    // turned off, bad JSON gives a discarded value that is tested below.
    const json line = json::parse(url::replace_lone_surrogate_escapes(text), nullptr, false);
    json result;
    // The order matters: at() throws on a missing key, so contains() has to be asked first.
    if (line.is_discarded() || !line.is_object() || !line.contains("input") || !line.at("input").is_string()) {
      result = json{{"error", "expected a JSON object with a string \"input\""}};
    } else {
      result = form ? probe_form(line) : probe_url(line);
    }
    // Once set, status 2 stays. {"failure":true} is a normal result and leaves it alone.
    if (result.is_object() && result.contains("error")) status = 2;
    std::cout << dump(result) << '\n';
  }
  return status;
}
