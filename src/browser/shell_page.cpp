/*
 * Renders a ShellPage as one self-contained HTML document, with its style and script inline. The
 * caller's strings all pass through html_escape on their way in, so callers supply plain text.
 * Optional parts are left out when their field is empty or unset, and a small script keeps the
 * countdown text moving.
 */
#include "browser/shell_page.h"

namespace zorvan {

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the ampersands of entities already written are not escaped again:
  // a<b&c becomes a&lt;b&amp;c. Bytes of multi-byte UTF-8 characters match no case and are copied
  // unchanged.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

// The script below repeats this singular rule for later ticks; change both together.
std::string seconds_text(int n) { return std::to_string(n) + (n == 1 ? " second" : " seconds"); }

}  // namespace

std::string shell_page_html(const ShellPage& page) {
  std::string html =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + html_escape(page.title) +
      "</title><style>"
      "html{height:100%}body{margin:0;min-height:100%;font-family:-apple-system,Segoe "
      "UI,Inter,sans-serif;background:#0B1220;"
      "color:#fff;display:flex;box-sizing:border-box;padding:12px 0}"
      // Centred while it fits; from the top, and scrolling, once it does not.
      "div{margin:auto;max-width:640px;padding:0 24px;overflow-wrap:anywhere}p{color:#AEB8C8}"
      "p.detail{font-size:12px;color:#6B778A}"
      "a{display:inline-block;margin:8px 12px 0 0;padding:8px 20px;border-radius:6px;background:#2F6FED;color:#fff;"
      "text-decoration:none}a.plain{background:none;border:1px solid #3A4A63}"
      // A small pop-out keeps its buttons in sight.
      "@media (max-width:560px),(max-height:440px){body{font-size:14px;padding:8px 0}div{padding:0 14px}"
      "h1{font-size:20px;margin:0 0 6px}p{margin:4px 0}p.detail{display:none}a{padding:6px 14px}}"
      "</style></head><body><div><h1>" +
      html_escape(page.heading) + "</h1>";
  for (const auto& line : page.lines) html += "<p>" + html_escape(line) + "</p>";
  if (page.countdown_seconds) {
    // A negative count is shown as 0 seconds.
    int n = *page.countdown_seconds > 0 ? *page.countdown_seconds : 0;
    html += "<p>" + html_escape(page.countdown_lead) + " <span id=\"countdown\">" + seconds_text(n) + "</span>.</p>";
  }
  html += "<a id=\"" + html_escape(page.button_id) + "\" href=\"" + html_escape(page.button_href) + "\">" +
          html_escape(page.button_label) + "</a>";
  if (!page.back_href.empty()) {
    html += "<a class=\"plain\" id=\"" + html_escape(page.back_id) + "\" href=\"" + html_escape(page.back_href) +
            "\">" + html_escape(page.back_label) + "</a>";
  }
  if (!page.detail.empty()) html += "<p class=\"detail\">" + html_escape(page.detail) + "</p>";
  html += "</div>";
  // A count of zero or less gets the line but no script, so its text stays as written. From 2 the
  // text goes "2 seconds", "1 second", "a moment", and then the timer stops. The script only
  // rewrites the text; it loads nothing.
  if (page.countdown_seconds && *page.countdown_seconds > 0) {
    html += "<script>(() => { let n = " + std::to_string(*page.countdown_seconds) +
            "; const el = document.getElementById('countdown');"
            " const t = setInterval(() => { n -= 1; if (n <= 0) { clearInterval(t); el.textContent = 'a moment'; }"
            " else { el.textContent = n + (n === 1 ? ' second' : ' seconds'); } }, 1000); })();</script>";
  }
  html += "</body></html>";
  return html;
}

}  // namespace zorvan
