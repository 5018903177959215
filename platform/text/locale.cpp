/*
 * Picks the locale from environment variables and converts its POSIX name to a language tag
 * through ICU, falling back to kDefaultLocale when the name gives none.
 */
#include "text/locale.hpp"

#include <unicode/uloc.h>

#include <cstdlib>

namespace text {

std::optional<std::string> locale_tag(std::string_view name) {
  // LANGUAGE is a colon-separated list of preferences.
  name = name.substr(0, name.find(':'));
  if (name.empty() || name == "C" || name == "POSIX" || name.starts_with("C.")) return std::nullopt;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.' || c == '@';
    if (!ok) return std::nullopt;
  }
  // ICU gets the name without codeset or modifier: "sr_RS@latin" is passed as "sr_RS".
  std::string id(name.substr(0, name.find_first_of(".@")));
  UErrorCode status = U_ZERO_ERROR;
  char tag[ULOC_FULLNAME_CAPACITY] = {};
  const int32_t length = uloc_toLanguageTag(id.c_str(), tag, sizeof tag, /*strict=*/true, &status);
  // A tag that fills the buffer exactly is only a warning to ICU, so it is tested apart from the
  // failures.
  if (U_FAILURE(status) || length <= 0 || status == U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
  std::string out(tag, static_cast<std::size_t>(length));
  if (out == "und" || out.starts_with("und-")) return std::nullopt;
  return out;
}

std::string locale_from(const std::function<const char*(const char*)>& lookup) {
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = lookup(variable);
    if (!value || !*value) continue;
    auto tag = locale_tag(value);
    // The first variable with a value decides, even if it names no language: LANGUAGE "C" gives
    // the default although LANG holds "de_DE".
    return tag ? *tag : std::string(kDefaultLocale);
  }
  return std::string(kDefaultLocale);
}

const std::string& user_locale() {
  static const std::string locale = locale_from([](const char* name) { return std::getenv(name); });
  return locale;
}

}  // namespace text
