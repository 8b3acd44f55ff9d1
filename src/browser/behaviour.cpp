#include "browser/behaviour.h"

#include <algorithm>
#include <atomic>

#include "browser/shell_page.h"
#include "config.h"
#include "url/url.h"

namespace zorvan {

namespace {

bool is_site_page(std::string_view site_origin, const url::Url& page) {
  auto site = url::parse(site_origin);
  return site && url::same_origin(*site, page);
}

}  // namespace

NewWindowRoute route_new_window(std::string_view site_origin, std::string_view text, bool user_gesture) {
  if (!user_gesture) return NewWindowRoute::refuse;
  auto target = url::parse(text);
  if (!target) return NewWindowRoute::refuse;
  std::string scheme = target->scheme();
  if (scheme == "https" || scheme == "http") {
    if (!target->has_host()) return NewWindowRoute::refuse;
    return is_site_page(site_origin, *target) ? NewWindowRoute::shell_window : NewWindowRoute::default_browser;
  }
  if (scheme == "mailto") return NewWindowRoute::default_browser;
  return NewWindowRoute::refuse;
}

NewWindowRoute route_new_window(std::string_view site_origin, const NewWindowRequest& request) {
  if (!request.activation_unused) return NewWindowRoute::refuse;
  NewWindowRoute route = route_new_window(site_origin, request.url, request.user_gesture);
  if (route != NewWindowRoute::shell_window) return route;
  if (!request.from_site_frame) return NewWindowRoute::default_browser;
  return request.open_page_windows < MAX_PAGE_WINDOWS ? NewWindowRoute::shell_window : NewWindowRoute::refuse;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A field name of a mailto: query as a mail program may read it:
// percent-decoded, '+' read as a blank, without the blanks and control
// characters around it, ASCII-lowercased.
std::string field_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '%' && i + 2 < name.size() && hex_value(name[i + 1]) >= 0 && hex_value(name[i + 2]) >= 0) {
      c = static_cast<char>(hex_value(name[i + 1]) * 16 + hex_value(name[i + 2]));
      i += 2;
    } else if (c == '+') {
      c = ' ';
    }
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; };
  while (!out.empty() && blank(out.back())) out.pop_back();
  std::size_t first = 0;
  while (first < out.size() && blank(out[first])) ++first;
  return out.substr(first);
}

bool is_attachment_field(std::string_view field) {
  const std::string name = field_name(field.substr(0, field.find('=')));
  return name == "attach" || name == "attachment";
}

}  // namespace

// Everything after the first '?' is read as fields, a '#' included: a mail
// program need not take it for the start of a fragment. Fields are split at
// '&' and ';', as mail programs do, and each kept field keeps the separator
// that stood before it.
std::string desktop_address(std::string_view text) {
  auto target = url::parse(text);
  if (!target || target->scheme() != "mailto") return std::string(text);
  const std::size_t query = text.find('?');
  if (query == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, query));
  bool first = true;
  std::size_t start = query + 1;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("&;", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view field = text.substr(start, end - start);
    if (!field.empty() && !is_attachment_field(field)) {
      out += first ? '?' : text[start - 1];
      out += field;
      first = false;
    }
    start = end + 1;
  }
  return out;
}

bool mail_navigation_opens(std::string_view site_origin, const MailNavigation& navigation) {
  if (!navigation.user_gesture || !navigation.input_in_top_document) return false;
  auto origin = url::parse(navigation.top_origin);
  return origin && is_site_page(site_origin, *origin);
}

std::string next_page_window_label() {
  static std::atomic<unsigned long> counter{0};
  return "page-" + std::to_string(++counter);
}

bool is_page_window_label(std::string_view label) {
  constexpr std::string_view PREFIX = "page-";
  if (!label.starts_with(PREFIX) || label.size() == PREFIX.size()) return false;
  return std::all_of(label.begin() + PREFIX.size(), label.end(), [](char c) { return c >= '0' && c <= '9'; });
}

WindowOptions page_window_options(std::string label, std::string url) {
  WindowOptions o;
  o.label = std::move(label);
  o.url = std::move(url);
  o.title = std::string(PRODUCT_NAME);
  o.user_agent = std::string(SHELL_USER_AGENT);
  o.size = {1100, 750};
  o.min_size = {400, 300};
  return o;
}

bool permission_granted(std::string_view site_origin, PermissionKind kind, std::string_view requesting_origin) {
  if (kind != PermissionKind::notifications) return false;
  auto origin = url::parse(requesting_origin);
  return origin && is_site_page(site_origin, *origin);
}

bool reload_after_crash(std::optional<std::chrono::steady_clock::time_point> last_automatic_reload,
                        std::chrono::steady_clock::time_point now) {
  return !last_automatic_reload || now - *last_automatic_reload >= CRASH_STABLE_TIME;
}

std::string crash_page_html(std::string_view url, std::optional<std::chrono::milliseconds> reload_in) {
  // The page is named by its host, which the page itself cannot dress up
  // (a title could claim to be the exchange's).
  auto parsed = url::parse(url);
  std::string host = parsed && parsed->has_host() ? parsed->host() : std::string(url);
  ShellPage page;
  page.title = std::string(PRODUCT_NAME);
  page.heading = std::string(PRODUCT_NAME);
  page.lines.push_back("The page from " + host + " stopped working.");
  if (reload_in) {
    // Pages in one engine process end together, and each of their windows
    // reloads on its own.
    page.lines.emplace_back("Every window that showed a page with it is coming back by itself.");
    // Whole seconds, rounded up: the page never promises a reload sooner than it comes.
    auto seconds = std::chrono::ceil<std::chrono::seconds>(*reload_in);
    page.countdown_seconds = static_cast<int>(seconds.count());
    page.countdown_lead = "It reloads by itself in";
  } else {
    page.lines.emplace_back(
        "It stopped again soon after it was reloaded, so it is not reloaded by itself. "
        "Reload to open it again.");
  }
  page.button_id = "reload";
  page.button_label = "Reload";
  page.button_href = std::string(url);
  return shell_page_html(page);
}

bool page_may_close_window(std::string_view label) { return label != MAIN_WINDOW_LABEL; }

bool download_may_start(std::string_view site_origin, std::string_view request_url, std::string_view starter,
                        bool user_gesture) {
  if (user_gesture) return true;
  auto request = url::parse(request_url);
  if (request && request->scheme() == "blob") return is_site_page(site_origin, *request);
  auto from = url::parse(starter);
  return from && is_site_page(site_origin, *from);
}

namespace {

// Length of the UTF-8 sequence that starts with byte b (1 for a stray byte).
std::size_t sequence_length(unsigned char b) {
  if (b >= 0xF0) return 4;
  if (b >= 0xE0) return 3;
  if (b >= 0xC0) return 2;
  return 1;
}

// The longest prefix of text of at most bytes bytes that ends on a character boundary.
std::string cut_utf8(std::string_view text, std::size_t bytes) {
  std::size_t cut = 0;
  while (cut < text.size()) {
    std::size_t next = cut + sequence_length(static_cast<unsigned char>(text[cut]));
    if (next > bytes) break;
    cut = next;
  }
  return std::string(text.substr(0, std::min(cut, text.size())));
}

}  // namespace

std::string download_file_name(std::string_view suggested) {
  if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
    suggested.remove_prefix(slash + 1);
  }
  std::string name;
  for (unsigned char c : suggested) {
    if (c < 0x20 || c == 0x7F) continue;
    if (name.empty() && (c == '.' || c == ' ')) continue;
    name += static_cast<char>(c);
  }
  name = cut_utf8(name, 200);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name.empty() ? "download" : name;
}

std::string partial_file_name(std::string_view name, std::string_view unique) {
  std::string out = ".";
  out += cut_utf8(name, 200);
  out += '.';
  out += unique;
  out += ".part";
  return out;
}

}  // namespace zorvan
