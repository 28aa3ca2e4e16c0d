// Multibyte text of the environment's locale to wide characters.
#include "Lumafex.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>
#include <vector>

namespace {

// The character-type locale the environment names, made for one call and
// put into force on the calling thread alone. setlocale would change it for
// the whole process, behind every other thread's back (and glibc's locale
// data races when threads set it at once).
class EnvironmentCtype {
public:
  EnvironmentCtype()
      : locale_(newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
    if (locale_ != static_cast<locale_t>(0))
      previous_ = uselocale(locale_);
  }
  ~EnvironmentCtype() {
    if (locale_ == static_cast<locale_t>(0))
      return;
    uselocale(previous_);
    freelocale(locale_);
  }
  EnvironmentCtype(const EnvironmentCtype &) = delete;
  EnvironmentCtype &operator=(const EnvironmentCtype &) = delete;

private:
  locale_t locale_;
  locale_t previous_ = static_cast<locale_t>(0);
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
      EnvironmentCtype ctype;
      std::mbstowcs(wide.data(), text, length);
    }
    return std::wstring(wide.data());
  } catch (...) {
    // Out of memory: no exception may reach a host written in C.
    return std::wstring();
  }
}
