#include "commands.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "platform/bridge_text.h"
#include "popout/commands.h"
#include "prefs/icon.h"

namespace zorvan {

namespace {

// A string as the reader shows it in a wrong-type reason: quoted, escaped,
// and cut after its first 128 bytes, so a huge argument is never echoed whole.
std::string quoted(const std::string& text) { return "\"" + escape_text(text, true, 128) + "\""; }

// Shortest round-trip digits without an exponent, with ".0" for whole numbers.
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text = ec == std::errc() ? std::string(buffer, end) : std::to_string(value);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

enum class ArgType { string, number, boolean };

std::string_view expected_text(ArgType type) {
  switch (type) {
    case ArgType::string:
      return "a string";
    case ArgType::number:
      return "f64";
    case ArgType::boolean:
      return "a boolean";
  }
  return "";
}

// Reads the named arguments of one call in table order. The first failure
// is kept and every later read answers nothing.
class ArgReader {
 public:
  explicit ArgReader(const CommandCall& call) : call_(call) {}

  std::optional<std::string> text(std::string_view key) {
    auto value = read(key, ArgType::string, true);
    if (!value) return std::nullopt;
    return value->get<std::string>();
  }
  std::optional<bool> boolean(std::string_view key) {
    auto value = read(key, ArgType::boolean, true);
    if (!value) return std::nullopt;
    return value->get<bool>();
  }
  // Optional arguments: absent or null is "not given", which is not a failure.
  std::optional<double> optional_number(std::string_view key) {
    auto value = read(key, ArgType::number, false);
    if (!value) return std::nullopt;
    return value->get<double>();
  }
  std::optional<bool> optional_boolean(std::string_view key) {
    auto value = read(key, ArgType::boolean, false);
    if (!value) return std::nullopt;
    return value->get<bool>();
  }

  // The error text of the first failed argument, when one failed.
  const std::optional<std::string>& error() const { return error_; }

 private:
  std::optional<Json> read(std::string_view key, ArgType type, bool required) {
    if (error_) return std::nullopt;
    if (!call_.args && call_.bytes) {
      return failed(key, "command " + call_.command + " expected a value for key " + std::string(key) +
                             " but the IPC call used a bytes payload");
    }
    // Arguments that could not be read fail at the first argument, in the
    // reader's words; commands without arguments never get here.
    if (call_.args_error) return failed(key, *call_.args_error);
    const Json* found = nullptr;
    if (call_.args && call_.args->is_object()) {
      auto it = call_.args->find(key);
      if (it != call_.args->end()) found = &*it;
    }
    if (!required && (!found || found->is_null())) return std::nullopt;
    if (!found) return failed(key, "command " + call_.command + " missing required key " + std::string(key));
    bool fits = (type == ArgType::string && found->is_string()) || (type == ArgType::number && found->is_number()) ||
                (type == ArgType::boolean && found->is_boolean());
    if (!fits) {
      return failed(key,
                    "invalid type: " + describe_unexpected(*found) + ", expected " + std::string(expected_text(type)));
    }
    return *found;
  }

  std::nullopt_t failed(std::string_view key, const std::string& reason) {
    error_ = "invalid args `" + std::string(key) + "` for command `" + call_.command + "`: " + reason;
    return std::nullopt;
  }

  const CommandCall& call_;
  std::optional<std::string> error_;
};

void answer_with(Answer& answer, const Result<Json>& outcome) {
  if (outcome) {
    answer.ok(*outcome);
  } else {
    answer.error(outcome.error());
  }
}

void run_open_popout(App& app, const CommandCall& call, Answer& answer) {
  ArgReader args(call);
  OpenPopoutArgs decoded;
  auto key = args.text("key");
  auto path = args.text("path");
  auto title = args.text("title");
  decoded.w = args.optional_number("w");
  decoded.h = args.optional_number("h");
  decoded.on_top = args.optional_boolean("onTop");
  if (args.error()) return answer.error(*args.error());
  decoded.key = std::move(*key);
  decoded.path = std::move(*path);
  decoded.title = std::move(*title);
  answer_with(answer, open_popout(app, decoded));
}

}  // namespace

std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return "string " + quoted(value.get_ref<const std::string&>());
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::null:
      return "null";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "unknown value";
}

void handle_command(App& app, const CommandCall& call, Answer answer) {
  const std::string& name = call.command;
  if (name == "open_popout") {
    // Decoding too runs in the task, so argument errors are answered from it.
    auto shared = std::make_shared<Answer>(std::move(answer));
    app.spawn([&app, call, shared] { run_open_popout(app, call, *shared); });
    return;
  }
  ArgReader args(call);
  if (name == "close_popout") {
    auto key = args.text("key");
    if (args.error()) return answer.error(*args.error());
    return answer_with(answer, close_popout(app, *key));
  }
  if (name == "list_popouts") return answer_with(answer, list_popouts(app));
  if (name == "restore_popouts") {
    auto shared = std::make_shared<Answer>(std::move(answer));
    return restore_popouts(app, [shared](const Result<Json>& outcome) { answer_with(*shared, outcome); });
  }
  if (name == "set_popout_on_top") {
    auto key = args.text("key");
    auto on_top = args.boolean("onTop");
    if (args.error()) return answer.error(*args.error());
    return answer_with(answer, set_popout_on_top(app, *key, *on_top));
  }
  if (name == "get_app_icon") return answer.ok(Json(get_app_icon(app)));
  if (name == "set_app_icon") {
    auto variant = args.text("variant");
    if (args.error()) return answer.error(*args.error());
    auto applied = set_app_icon(app, *variant);
    if (!applied) return answer.error(applied.error());
    return answer.ok(Json(*applied));
  }
  // The grant table names only the commands above; answer any other name as
  // the access check would.
  answer.error(refused_text(name));
}

}  // namespace zorvan
