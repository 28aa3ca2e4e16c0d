// SPDX-License-Identifier: LGPL-2.1-or-later
#include "plist_value.h"

#include <cmath>

namespace lumafex_vdevice::plist {

// ---- Value -----------------------------------------------------------------

Value Value::dict() { return Value(); }

Value Value::array() {
  Value v;
  v.type_ = Type::array;
  return v;
}

Value Value::string(std::string text) {
  Value v;
  v.type_ = Type::string;
  v.text_ = std::move(text);
  return v;
}

Value Value::integer(int64_t number) {
  Value v;
  v.type_ = Type::integer;
  v.integer_ = number;
  return v;
}

Value Value::boolean(bool flag) {
  Value v;
  v.type_ = Type::boolean;
  v.flag_ = flag;
  return v;
}

Value Value::data(std::string bytes) {
  Value v;
  v.type_ = Type::data;
  v.text_ = std::move(bytes);
  return v;
}

Value Value::real(double number) {
  Value v;
  v.type_ = Type::real;
  v.real_ = number;
  return v;
}

Value Value::date(double seconds) {
  Value v;
  v.type_ = Type::date;
  v.real_ = seconds;
  return v;
}

Value &Value::set(std::string key, Value value) {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) {
      items_[i] = std::move(value);
      return items_[i];
    }
  }
  keys_.push_back(std::move(key));
  items_.push_back(std::move(value));
  return items_.back();
}

const Value *Value::find(std::string_view key) const {
  if (type_ != Type::dict)
    return nullptr;
  for (std::size_t i = 0; i < keys_.size(); ++i)
    if (keys_[i] == key)
      return &items_[i];
  return nullptr;
}

const std::string *Value::find_string(std::string_view key) const {
  const Value *v = find(key);
  return v && v->is(Type::string) ? &v->text_ : nullptr;
}

std::optional<int64_t> Value::find_integer(std::string_view key) const {
  const Value *v = find(key);
  if (!v || !v->is(Type::integer))
    return std::nullopt;
  return v->integer_;
}

bool Value::erase(std::string_view key) {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) {
      keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(i));
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

Value &Value::push(Value value) {
  items_.push_back(std::move(value));
  return items_.back();
}

bool operator==(const Value &a, const Value &b) {
  if (a.type_ != b.type_)
    return false;
  switch (a.type_) {
  case Type::dict:
    return a.keys_ == b.keys_ && a.items_ == b.items_;
  case Type::array:
    return a.items_ == b.items_;
  case Type::string:
  case Type::data:
    return a.text_ == b.text_;
  case Type::integer:
    return a.integer_ == b.integer_;
  case Type::boolean:
    return a.flag_ == b.flag_;
  case Type::real:
  case Type::date:
    return a.real_ == b.real_ || (std::isnan(a.real_) && std::isnan(b.real_));
  }
  return false;
}

} // namespace lumafex_vdevice::plist
