// SPDX-License-Identifier: LGPL-2.1-or-later
#include "json_output.h"

#include <errno.h>
#include <stdlib.h>

#include <cmath>

#include "file_info_text.h"
#include "whole_number.h"

namespace lumafex_tool {

void print_json(FILE *out, const Json &value) {
  std::string text =
      value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  fputs(text.c_str(), out);
  fputc('\n', out);
}

void print_json_line(FILE *out, const Json &value) {
  std::string text =
      value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  fputs(text.c_str(), out);
  fputc('\n', out);
}

Json optional_text(const std::optional<std::string> &text) {
  if (!text)
    return nullptr;
  return *text;
}

namespace {

enum class Kind { boolean, integer, real };

struct KnownProperty {
  const char *key;
  Kind kind;
};

// Properties of the default lockdown domain that a device keeps as
// booleans or numbers (the rest are strings, or data given as base64).
constexpr KnownProperty kKnownProperties[] = {
    {"ActivationStateAcknowledged", Kind::boolean},
    {"BasebandCertId", Kind::integer},
    {"BoardId", Kind::integer},
    {"BrickState", Kind::boolean},
    {"CertificateProductionStatus", Kind::boolean},
    {"CertificateSecurityMode", Kind::boolean},
    {"ChipID", Kind::integer},
    {"DieID", Kind::integer},
    {"HasSiDP", Kind::boolean},
    {"HostAttached", Kind::boolean},
    {"PasswordProtected", Kind::boolean},
    {"ProductionSOC", Kind::boolean},
    {"TelephonyCapability", Kind::boolean},
    {"TimeIntervalSince1970", Kind::real},
    {"TimeZoneOffsetFromUTC", Kind::real},
    {"TrustedHostAttached", Kind::boolean},
    {"UniqueChipID", Kind::integer},
    {"UseRaptorCerts", Kind::boolean},
    {"Uses24HourClock", Kind::boolean},
};

} // namespace

Json property_json(const std::string &key,
                   const std::optional<std::string> &value) {
  if (!value)
    return nullptr;
  for (const KnownProperty &known : kKnownProperties) {
    if (key != known.key)
      continue;
    if (known.kind == Kind::boolean && (*value == "true" || *value == "false"))
      return *value == "true";
    if (known.kind == Kind::integer) {
      if (std::optional<long long> number = whole_number(*value))
        return *number;
      // Larger than a signed 64-bit number, as a 64-bit chip ID may be.
      errno = 0;
      char *end = nullptr;
      unsigned long long big = strtoull(value->c_str(), &end, 10);
      if (!value->empty() && (*value)[0] != '-' && errno == 0 && *end == '\0')
        return big;
    }
    if (known.kind == Kind::real && !value->empty()) {
      errno = 0;
      char *end = nullptr;
      double number = strtod(value->c_str(), &end);
      if (errno == 0 && *end == '\0' && std::isfinite(number))
        return number;
    }
  }
  return *value;
}

void add_modified(Json &object, std::optional<long long> nanoseconds) {
  if (nanoseconds) {
    object["modified_ns"] = *nanoseconds;
    object["modified"] = utc_time_text(*nanoseconds);
  } else {
    object["modified_ns"] = nullptr;
    object["modified"] = nullptr;
  }
}

Json file_info_json(const std::string &path, const AFCFileInfo_t &info) {
  std::string ifmt = field_text(info.ifmt);
  Json object = {
      {"path", path},
      {"type", type_words(ifmt)},
      {"ifmt", ifmt},
      {"size", info.size},
  };
  std::optional<long long> links = whole_number(field_text(info.extra_text));
  object["links"] = links ? Json(*links) : Json(nullptr);
  add_modified(object, modified_nanoseconds(info));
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
