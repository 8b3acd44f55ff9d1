/*
 * Converts between URL-encoded form text and name/value pairs. Parsing splits the raw bytes first
 * and decodes each name and value afterwards, so an escaped '&' or '=' stays inside its field.
 * Serializing encodes the pairs in their given order, and both directions turn invalid UTF-8 into
 * U+FFFD.
 */
#include "url/text.h"
#include "url/url.h"

namespace zorvan::url {
namespace {

// '+' becomes a space, then percent-decoding, then UTF-8 decoding with U+FFFD
// for invalid sequences.
std::string decode_form_component(std::string_view raw) {
  // The '+' signs go first; after decoding, a real plus from "%2B" would be turned into a space
  // too.
  std::string plus_replaced(raw);
  for (char& c : plus_replaced) {
    if (c == '+') c = ' ';
  }
  const std::string bytes = text::percent_decode(plus_replaced);
  if (text::is_valid_utf8(bytes)) return bytes;
  std::string out;
  out.reserve(bytes.size() + 8);
  text::append_utf8_replacing_invalid(out, bytes);
  return out;
}

void append_form_encoded(std::string& out, std::string_view value) {
  std::string storage;
  if (!text::is_valid_utf8(value)) {
    text::append_utf8_replacing_invalid(storage, value);
    // The view now points into storage, which must therefore live as long as the loop below.
    value = storage;
  }
  for (const char c : value) {
    if (text::is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      text::append_percent_encoded(out, static_cast<unsigned char>(c));
    }
  }
}

}  // namespace

FormPairs form_parse(std::string_view bytes) {
  FormPairs pairs;
  std::size_t start = 0;
  // "a&" gives one last empty piece at start == size, which is skipped like the one in "a&&b".
  while (start <= bytes.size()) {
    auto end = bytes.find('&', start);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view piece = bytes.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    // Only the first '=' splits: "a=b=c" gives "b=c", and a bare "a" gives an empty value.
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    pairs.emplace_back(decode_form_component(name), decode_form_component(value));
  }
  return pairs;
}

std::string form_serialize(const FormPairs& pairs) {
  std::string out;
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (!first) out.push_back('&');
    first = false;
    append_form_encoded(out, name);
    out.push_back('=');
    append_form_encoded(out, value);
  }
  return out;
}

}  // namespace zorvan::url
