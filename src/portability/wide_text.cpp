// Multibyte text of the environment's locale to wide characters.
#include "Lumafex.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

std::wstring A_TO_W(char const *text) {
  if (text == nullptr)
    return std::wstring();
  try {
    // The host's text is in the encoding its environment names.
    std::setlocale(LC_CTYPE, "");
    const size_t length = std::strlen(text);
    // One element more than mbstowcs may write keeps the result terminated;
    // an unconvertible sequence ends the text where the conversion stopped.
    std::vector<wchar_t> wide(length + 1, L'\0');
    std::mbstowcs(wide.data(), text, length);
    return std::wstring(wide.data());
  } catch (...) {
    // Out of memory: no exception may reach a host written in C.
    return std::wstring();
  }
}
