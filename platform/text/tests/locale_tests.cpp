/*
 * Feeds made-up environments to locale_from through a lookup callback, so the process's own
 * variables play no part in the table, and checks the tag that comes out. The rows fix the
 * precedence LANGUAGE, LC_ALL, LC_MESSAGES, LANG, with an empty LANGUAGE passed over and malformed
 * names falling back to en-US.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "text/locale.hpp"

namespace text {
namespace {

TEST(Locale, PosixNamesBecomeLanguageTags) {
  const struct {
    std::map<std::string, std::string> env;
    const char* want;
  } cases[] = {
      {{}, "en-US"},
      {{{"LANG", "de_CH.UTF-8"}}, "de-CH"},
      {{{"LANG", "fr_FR"}}, "fr-FR"},
      {{{"LANG", "sr_RS@latin"}}, "sr-RS"},
      {{{"LANG", "pt_BR.utf8"}, {"LC_MESSAGES", "ja_JP.UTF-8"}}, "ja-JP"},
      {{{"LANG", "pt_BR.utf8"}, {"LC_ALL", "es_ES"}, {"LC_MESSAGES", "ja_JP"}}, "es-ES"},
      {{{"LANGUAGE", "nb_NO:en_GB"}, {"LC_ALL", "es_ES"}}, "nb-NO"},
      {{{"LANGUAGE", ""}, {"LANG", "ar_EG.UTF-8"}}, "ar-EG"},
      {{{"LANG", "C"}}, "en-US"},
      {{{"LANG", "C.UTF-8"}}, "en-US"},
      {{{"LC_ALL", "POSIX"}, {"LANG", "de_DE"}}, "en-US"},
      {{{"LANG", "de"}}, "de"},
      {{{"LANG", "!!"}}, "en-US"},
      {{{"LANG", "de_DE\xff"}}, "en-US"},
      {{{"LANG", "123_456"}}, "en-US"},
  };
  for (const auto& c : cases) {
    const std::string got = locale_from([&](const char* name) -> const char* {
      // An unset variable gives nullptr, one set to nothing an empty string.
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    std::string env;
    for (const auto& [k, v] : c.env) env += k + "=" + v + " ";
    EXPECT_EQ(got, c.want) << env;
  }
}

TEST(Locale, TheUserLocaleIsReadOnce) {
  const std::string& first = user_locale();
  EXPECT_FALSE(first.empty());
  // Compares addresses, not text: a second call must hand back the same string object.
  EXPECT_EQ(&user_locale(), &first);
}

}  // namespace
}  // namespace text
