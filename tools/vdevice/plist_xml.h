// Property lists as the usbmux and lockdown protocols carry them: a small
// value type, an XML reader that refuses anything odd instead of trusting
// it, and an XML writer whose output libplist reads back.
#ifndef LUMAFEX_VDEVICE_PLIST_XML_H
#define LUMAFEX_VDEVICE_PLIST_XML_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vdevice::plist {

enum class Type { dict, array, string, integer, real, boolean, data, date };

class Value {
public:
  Value() = default; // an empty dict

  static Value dict();
  static Value array();
  static Value string(std::string text);
  static Value integer(int64_t number);
  static Value unsigned_integer(uint64_t number);
  static Value boolean(bool flag);
  static Value data(std::string bytes);
  static Value real(double number);
  static Value date(std::string iso_text);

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

  // Text of a string, a date's text, or the bytes of data.
  const std::string &text() const { return text_; }
  // An integer as signed; nullopt when it does not fit.
  std::optional<int64_t> as_int64() const;
  // An integer as sign and magnitude, which covers the unsigned range too.
  bool is_negative() const { return negative_ && magnitude_ != 0; }
  uint64_t magnitude() const { return magnitude_; }
  bool as_bool() const { return flag_; }
  double as_real() const { return real_; }

  friend bool operator==(const Value &a, const Value &b);
  friend bool operator!=(const Value &a, const Value &b) { return !(a == b); }

private:
  Type type_ = Type::dict;
  std::string text_;
  uint64_t magnitude_ = 0;
  bool negative_ = false;
  bool flag_ = false;
  double real_ = 0;
  std::vector<std::string> keys_; // dict only, parallel to items_
  std::vector<Value> items_;
};

// Nesting deeper than this is refused; real messages use three levels.
constexpr int kMaxDepth = 32;

// Parses one XML property list. Returns nullopt for anything that is not
// a well-formed plist of the supported element types.
std::optional<Value> parse_xml(std::string_view text);

// Writes an XML property list with the usual header and tab indentation.
std::string to_xml(const Value &value);

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

} // namespace vdevice::plist

#endif
