#include "popout/policy.h"

#include <algorithm>
#include <cmath>

#include "config.h"
#include "popout/store.h"

namespace zorvan {

namespace {

// A member that is a JSON number with a finite value; a number that is not
// finite is no usable size or position, so it counts as not a number.
std::optional<double> finite_number(const Json& record, std::string_view name) {
  auto it = record.find(name);
  if (it == record.end() || !it->is_number()) return std::nullopt;
  double value = it->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

const std::string* string_member(const Json& record, std::string_view name) {
  auto it = record.find(name);
  if (it == record.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

std::optional<url::Url> resolve_popout_url(std::string_view site_origin, std::string_view path) {
  if (!path.starts_with(POPOUT_PATH_PREFIX)) return std::nullopt;
  if (path.size() > POPOUT_PATH_MAX) return std::nullopt;
  std::string candidate_text(site_origin);
  candidate_text += path;
  auto candidate = url::parse(candidate_text);
  if (!candidate) return std::nullopt;
  auto site = url::parse(site_origin);
  if (!site || !url::same_origin(*candidate, *site)) return std::nullopt;
  // The parser resolves dot segments ("..", "%2e%2e") and reads "\" as "/",
  // so the text's prefix alone can lead anywhere on the site; the page that
  // opens must be under the prefix too.
  if (!candidate->pathname().starts_with(POPOUT_PATH_PREFIX)) return std::nullopt;
  return candidate;
}

std::optional<url::Url> resolve_popout_url(App& app, std::string_view path) {
  return resolve_popout_url(app.config().site_origin, path);
}

Result<WindowOptions> popout_window_options(std::string_view site_origin, const std::string& key, const Json& record) {
  static const Json no_members = Json::object();
  const Json& members = record.is_object() ? record : no_members;

  const std::string* path = string_member(members, "path");
  auto url = resolve_popout_url(site_origin, path ? std::string_view(*path) : std::string_view());
  if (!url) return fail(std::string(POPOUT_REFUSED));

  WindowOptions options;
  options.label = popout_label(key);
  options.url = url->href();
  const std::string* title = string_member(members, "title");
  options.title = title ? *title : std::string(PRODUCT_NAME);
  options.user_agent = std::string(SHELL_USER_AGENT);
  auto w = finite_number(members, "w");
  auto h = finite_number(members, "h");
  options.size = {w ? std::max(*w, POPOUT_MIN_WIDTH) : POPOUT_DEFAULT_WIDTH,
                  h ? std::max(*h, POPOUT_MIN_HEIGHT) : POPOUT_DEFAULT_HEIGHT};
  options.min_size = {POPOUT_MIN_WIDTH, POPOUT_MIN_HEIGHT};
  auto x = finite_number(members, "x");
  auto y = finite_number(members, "y");
  if (x && y) {
    options.position = LogicalPoint{*x, *y};
    // What the window tracking recorded the position at; the backend makes
    // sense of it or passes it by.
    options.position_scale = finite_number(members, "scale");
  }
  options.resizable = true;
  auto on_top = members.find("onTop");
  options.always_on_top = on_top != members.end() && on_top->is_boolean() && on_top->get<bool>();
  return options;
}

namespace {

// Brings the pop-out's window forward when it is open (answering none);
// otherwise answers the options to create it with.
Result<std::optional<WindowOptions>> forward_or_options(App& app, const std::string& key, const Json& record) {
  const std::string label = popout_label(key);
  WindowService& windows = app.windows();
  if (windows.exists(label)) {
    (void)windows.unminimize(label);
    (void)windows.focus(label);
    return std::nullopt;
  }
  auto options = popout_window_options(app.config().site_origin, key, record);
  if (!options) return fail(options.error());
  return std::optional<WindowOptions>(std::move(*options));
}

}  // namespace

Status ensure_popout_window(App& app, const std::string& key, const Json& record) {
  auto options = forward_or_options(app, key, record);
  if (!options) return fail(options.error());
  if (!*options) return ok();
  return app.windows().create(**options);
}

void ensure_popout_window(App& app, const std::string& key, const Json& record, std::function<void(Status)> done) {
  auto options = forward_or_options(app, key, record);
  if (!options) return done(fail(options.error()));
  if (!*options) return done(ok());
  app.windows().create_async(**options, std::move(done));
}

}  // namespace zorvan
