#include "browser/shell_page.h"

namespace zorvan {

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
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

std::string seconds_text(int n) { return std::to_string(n) + (n == 1 ? " second" : " seconds"); }

}  // namespace

std::string shell_page_html(const ShellPage& page) {
  std::string html =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + html_escape(page.title) +
      "</title><style>"
      "body{margin:0;font-family:-apple-system,Segoe UI,Inter,sans-serif;background:#0B1220;color:#fff;"
      "display:grid;place-items:center;height:100vh}div{max-width:640px;padding:0 24px}p{color:#AEB8C8}"
      "p.detail{font-size:12px;color:#6B778A}"
      "a{display:inline-block;margin-top:8px;padding:8px 20px;border-radius:6px;background:#2F6FED;color:#fff;"
      "text-decoration:none}</style></head><body><div><h1>" +
      html_escape(page.heading) + "</h1>";
  for (const auto& line : page.lines) html += "<p>" + html_escape(line) + "</p>";
  if (page.countdown_seconds) {
    int n = *page.countdown_seconds > 0 ? *page.countdown_seconds : 0;
    html += "<p>" + html_escape(page.countdown_lead) + " <span id=\"countdown\">" + seconds_text(n) + "</span>.</p>";
  }
  html += "<a id=\"" + html_escape(page.button_id) + "\" href=\"" + html_escape(page.button_href) + "\">" +
          html_escape(page.button_label) + "</a>";
  if (!page.detail.empty()) html += "<p class=\"detail\">" + html_escape(page.detail) + "</p>";
  html += "</div>";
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
