// SPDX-License-Identifier: LGPL-2.1-or-later
// Property lists as the usbmux and lockdown protocols carry them: a small
// value type that the protocol code builds and reads. plist_codec turns it
// into bytes and back.
#ifndef LUMAFEX_VDEVICE_PLIST_VALUE_H
#define LUMAFEX_VDEVICE_PLIST_VALUE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumafex_vdevice::plist {

enum class Type { dict, array, string, integer, real, boolean, data, date };

class Value {
public:
  Value() = default; // an empty dict

  static Value dict();
  static Value array();
  static Value string(std::string text);
  static Value integer(int64_t number);
  static Value boolean(bool flag);
  static Value data(std::string bytes);
  static Value real(double number);
  // Seconds since 2001-01-01 00:00:00 UTC, the epoch of property lists.
  static Value date(double seconds);

  Type type() const { return type_; }
  bool is(Type type) const { return type_ == type; }

  // Dicts keep their keys in insertion order, as a device sends them.
  // Setting an existing key replaces its value in place.
  Value &set(std::string key, Value value);
  const Value *find(std::string_view key) const;
  // The string under `key`, or null when it is absent or not a string.
  const std::string *find_string(std::string_view key) const;
  std::optional<int64_t> find_integer(std::string_view key) const;
  bool erase(std::string_view key);
  const std::vector<std::string> &keys() const { return keys_; }

  // Array elements (for an array) or dict values (for a dict).
  const std::vector<Value> &items() const { return items_; }
  Value &push(Value value);

  // Text of a string, or the bytes of data.
  const std::string &text() const { return text_; }
  // Integers are 64-bit two's complement, as libplist keeps them.
  int64_t as_int64() const { return integer_; }
  bool as_bool() const { return flag_; }
  // A real, or a date's seconds since 2001.
  double as_real() const { return real_; }

  friend bool operator==(const Value &a, const Value &b);
  friend bool operator!=(const Value &a, const Value &b) { return !(a == b); }

private:
  Type type_ = Type::dict;
  std::string text_;
  int64_t integer_ = 0;
  bool flag_ = false;
  double real_ = 0;
  std::vector<std::string> keys_; // dict only, parallel to items_
  std::vector<Value> items_;
};

} // namespace lumafex_vdevice::plist

#endif
