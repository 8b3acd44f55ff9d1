// Texts of the command bridge that come from the page: reading the command
// name the page sent, and showing page-supplied text back inside an error
// without letting it hide, forge or bloat anything. No dependencies beyond
// the standard library, so the web-process extension compiles it too.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorvan {

// The largest call a page may send: the command name's JSON text, the
// arguments' JSON text and a raw payload, together.
inline constexpr std::size_t MAX_CALL_BYTES = 1 << 20;
// Why a larger call is refused, before it is read.
std::string too_large_text();

// Decodes one JSON string literal (quotes included) into bytes: UTF-8, except
// that a UTF-16 surrogate without its partner becomes the three bytes its
// code point would take (ED A0 80 to ED BF BF), which are not UTF-8, so such
// a name equals no valid name. None when the literal is malformed.
std::optional<std::string> decode_json_string(std::string_view literal);

// The text as a reader may see it: valid UTF-8 characters as they are;
// backslash, NUL, tab, line feed and carriage return as \\ \0 \t \n \r;
// other control characters and lone surrogates as \u{hex}; any other byte
// that is not UTF-8 as \x{hex}. With quote_marks, " is written \" too. At
// most max_bytes of the text are shown (never cutting a character), followed
// by "…" when more was left out.
std::string escape_text(std::string_view text, bool quote_marks, std::size_t max_bytes);

// "Command <name> not allowed by ACL", the name escaped and bounded.
std::string refused_text(std::string_view command);

// JSON text with every \u escape of a lone UTF-16 surrogate replaced by
// \ufffd (the replacement character), which JSON.stringify writes for a
// string cut inside a surrogate pair; none when the text holds no such escape.
std::optional<std::string> replace_lone_surrogates(std::string_view json);

}  // namespace zorvan
