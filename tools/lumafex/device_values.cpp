// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device_values.h"

#include <cmath>

namespace lumafex_tool {
namespace {

using Kind = DeviceValue::Kind;

std::string scalar_text(const DeviceValue &value) {
  switch (value.kind) {
  case Kind::string:
  case Kind::date:
    return value.text;
  case Kind::data:
    return "<" + value.text + ">";
  case Kind::integer:
    return std::to_string(value.integer);
  case Kind::real: {
    char text[32];
    snprintf(text, sizeof text, "%.17g", value.real);
    return text;
  }
  case Kind::boolean:
    return value.integer ? "true" : "false";
  case Kind::array:
    return "[]";
  case Kind::dictionary:
    return "{}";
  case Kind::other:
    break;
  }
  return "(a value of another kind)";
}

void print_line(FILE *out, int depth, const std::string &text) {
  fprintf(out, "%s%s\n",
          std::string(static_cast<size_t>(depth) * 2, ' ').c_str(),
          text.c_str());
}

bool has_children(const DeviceValue &value) {
  return (value.kind == Kind::array && !value.items.empty()) ||
         (value.kind == Kind::dictionary && !value.members.empty());
}

void print_children(FILE *out, const DeviceValue &value, int depth) {
  if (value.kind == Kind::dictionary) {
    for (const auto &[name, member] : value.members)
      print_device_value(out, name, member, depth);
    return;
  }
  for (const DeviceValue &item : value.items) {
    if (has_children(item)) {
      print_line(out, depth, "-");
      print_children(out, item, depth + 1);
    } else {
      print_line(out, depth, "- " + scalar_text(item));
    }
  }
}

} // namespace

Json device_value_json(const DeviceValue &value) {
  switch (value.kind) {
  case Kind::string:
  case Kind::date:
  case Kind::data:
    return value.text;
  case Kind::integer:
    return value.integer;
  case Kind::real:
    return std::isfinite(value.real) ? Json(value.real) : Json(nullptr);
  case Kind::boolean:
    return value.integer != 0;
  case Kind::array: {
    Json array = Json::array();
    for (const DeviceValue &item : value.items)
      array.push_back(device_value_json(item));
    return array;
  }
  case Kind::dictionary: {
    Json object = Json::object();
    for (const auto &[name, member] : value.members)
      object[name] = device_value_json(member);
    return object;
  }
  case Kind::other:
    break;
  }
  return nullptr;
}

void print_device_value(FILE *out, const std::string &key,
                        const DeviceValue &value, int depth) {
  if (!has_children(value)) {
    print_line(out, depth, key + ": " + scalar_text(value));
    return;
  }
  print_line(out, depth, key + ":");
  print_children(out, value, depth + 1);
}

const DeviceValue *member_of(const DeviceValue &dictionary,
                             const std::string &key) {
  if (dictionary.kind != Kind::dictionary)
    return nullptr;
  for (const auto &[name, member] : dictionary.members)
    if (name == key)
      return &member;
  return nullptr;
}

} // namespace lumafex_tool
