#include "json_output.h"

#include "file_info_text.h"

namespace lumafex_tool {

void print_json(FILE *out, const Json &value) {
  std::string text =
      value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  fputs(text.c_str(), out);
  fputc('\n', out);
}

Json optional_text(const std::optional<std::string> &text) {
  if (!text)
    return nullptr;
  return *text;
}

Json file_info_json(const std::string &path, const AFCFileInfo_t &info) {
  std::string ifmt = field_text(info.ifmt);
  Json object = {
      {"path", path},
      {"type", type_words(ifmt)},
      {"ifmt", ifmt},
      {"size", info.size},
  };
  std::string links = field_text(info.extra_text);
  object["links"] = links.empty() ? Json(nullptr) : Json(links);
  std::optional<long long> modified = modified_nanoseconds(info);
  if (modified) {
    object["modified_ns"] = *modified;
    object["modified"] = utc_time_text(*modified);
  } else {
    object["modified_ns"] = nullptr;
    object["modified"] = nullptr;
  }
  return object;
}

Json tree_totals_json(const std::string &path, const AFCFileInfo_t &totals) {
  return {
      {"path", path},
      {"bytes", totals.size},
      {"files", totals.file_count},
      {"directories", totals.dir_count},
  };
}

} // namespace lumafex_tool
