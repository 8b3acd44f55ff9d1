// UTS #46 processing with ICU.
#include <unicode/uidna.h>

#include <cstdint>

#include "url/idna.h"

namespace zorvan::url::host {
namespace {

const UIDNA* uts46() {
  // Opened once on first use and kept for the life of the process. If opening fails, the null is
  // kept too, and each later conversion returns nullopt.
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// The URL Standard runs ToASCII with CheckHyphens and VerifyDnsLength off;
// ICU always checks them, so those error bits are ignored.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                             UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                             UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

}  // namespace

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  std::string result;
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > 0x7FFFFFFF) return std::nullopt;
  result.resize(domain.size() * 4 + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), result.data(),
                                             static_cast<int32_t>(result.size()), &info, &status);
    // ICU reports the needed length in n when the buffer is too small, so the second attempt runs
    // with exactly that size. The missing room for a terminating NUL is then a warning, which
    // U_FAILURE lets pass.
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      result.resize(static_cast<std::size_t>(n));
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    // Errors in the domain itself come back in info while status still reports success, so both
    // need a check.
    if ((info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    result.resize(static_cast<std::size_t>(n));
    break;
  }
  return result;
}

}  // namespace zorvan::url::host
