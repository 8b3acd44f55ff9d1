// The pages the shell shows in a window of its own making (a page whose
// process died, a site that cannot be reached): the fallback page's colours
// and font, a heading, a few lines, an optional countdown and one button.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvan {

struct ShellPage {
  std::string title;
  std::string heading;
  std::vector<std::string> lines;  // plain text, one paragraph each
  // Shown last in small print, for the curious (an engine's error text).
  std::string detail;
  // "<lead> <N> seconds." counted down once a second in the page.
  std::optional<int> countdown_seconds;
  std::string countdown_lead;
  std::string button_id;
  std::string button_label;
  std::string button_href;  // the address the button loads
  // A second, plainer link beside the button; none when back_href is empty.
  std::string back_id;
  std::string back_label;
  std::string back_href;
};

// Text made safe to stand in HTML text and in double-quoted attributes.
std::string html_escape(std::string_view text);

// The page as one HTML document; every text in it is escaped.
std::string shell_page_html(const ShellPage& page);

}  // namespace zorvan
