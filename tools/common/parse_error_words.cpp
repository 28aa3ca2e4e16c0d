// SPDX-License-Identifier: LGPL-2.1-or-later
#include "parse_error_words.h"

namespace lumafex_common {

std::string parse_error_words(const CLI::ParseError &error) {
  std::string text = error.what();
  size_t colon = text.find(": ");
  bool extras = dynamic_cast<const CLI::ExtrasError *>(&error) != nullptr;
  bool mismatch =
      dynamic_cast<const CLI::ArgumentMismatch *>(&error) != nullptr;
  if (extras && colon != std::string::npos) {
    std::string words = text.substr(colon + 2);
    return (words[0] == '-' ? "unknown option " : "unexpected argument ") +
           words;
  }
  // "wifi was given a disallowed flag override": --wifi=VALUE.
  const std::string override_words = " was given a disallowed flag override";
  if (mismatch && text.size() > override_words.size() &&
      text.compare(text.size() - override_words.size(), override_words.size(),
                   override_words) == 0)
    return "--" + text.substr(0, text.size() - override_words.size()) +
           " takes no value";
  if (mismatch && colon != std::string::npos)
    return text.substr(0, colon) + " needs a value";
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

} // namespace lumafex_common
