// SPDX-License-Identifier: LGPL-2.1-or-later
// Multibyte text of the environment's locale to wide characters.
#include "Lumafex.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The character-type locale the environment names, as setlocale(LC_CTYPE,
// "") would choose it: the first of LC_ALL, LC_CTYPE and LANG that is set
// and not empty, else "C".
std::string environment_ctype_name() {
  for (const char *variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char *value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0')
      return value;
  }
  return "C";
}

// The locale of that name, made once and kept for the life of the process
// (a host names few), or null when the system has none of that name. Made
// and first used under the lock, so that the conversion data glibc loads
// lazily into it is complete before any other thread uses it; never freed,
// so that no thread can be converting with it while it goes away.
locale_t ctype_locale(const std::string &name) {
  static std::mutex *mutex = new std::mutex;
  static auto *made = new std::map<std::string, locale_t>;
  std::lock_guard<std::mutex> lock(*mutex);
  auto found = made->find(name);
  if (found != made->end())
    return found->second;
  locale_t locale =
      newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(0));
  if (locale != static_cast<locale_t>(0)) {
    const locale_t previous = uselocale(locale);
    std::mbstowcs(nullptr, "", 0);
    uselocale(previous);
  }
  made->emplace(name, locale);
  return locale;
}

// Puts a locale into force on the calling thread alone for its lifetime.
// setlocale would change it for the whole process, behind every other
// thread's back (and glibc's locale data races when threads set it at
// once).
class ThreadLocale {
public:
  explicit ThreadLocale(locale_t locale)
      : previous_(locale != static_cast<locale_t>(0)
                      ? uselocale(locale)
                      : static_cast<locale_t>(0)) {}
  ~ThreadLocale() {
    if (previous_ != static_cast<locale_t>(0))
      uselocale(previous_);
  }
  ThreadLocale(const ThreadLocale &) = delete;
  ThreadLocale &operator=(const ThreadLocale &) = delete;

private:
  locale_t previous_;
};

} // namespace

std::wstring A_TO_W(char const *text) {
  if (text == nullptr)
    return std::wstring();
  try {
    const size_t length = std::strlen(text);
    // One element more than mbstowcs may write keeps the result terminated;
    // an unconvertible sequence ends the text where the conversion stopped.
    std::vector<wchar_t> wide(length + 1, L'\0');
    {
      // An environment naming no locale this system has converts in the
      // thread's locale as it is.
      ThreadLocale ctype(ctype_locale(environment_ctype_name()));
      std::mbstowcs(wide.data(), text, length);
    }
    return std::wstring(wide.data());
  } catch (...) {
    // Out of memory: no exception may reach a host written in C.
    return std::wstring();
  }
}
