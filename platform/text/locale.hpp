#pragma once
// The language text is shaped for: the first usable one of LANGUAGE (its first entry), LC_ALL,
// LC_MESSAGES and LANG, as a BCP-47 tag ("de_CH.UTF-8" gives "de-CH"). "C", "POSIX" or a name
// ICU cannot read give "en-US".
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace text {

inline constexpr std::string_view kDefaultLocale = "en-US";

// One POSIX locale name as a BCP-47 tag, or nullopt when it names no language.
std::optional<std::string> locale_tag(std::string_view posix_name);

// The locale from the variables `lookup` returns (null when unset).
std::string locale_from(const std::function<const char*(const char*)>& lookup);

// locale_from(getenv), read on the first call and kept for the life of the process.
const std::string& user_locale();

}  // namespace text
