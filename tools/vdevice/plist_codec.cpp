// SPDX-License-Identifier: LGPL-2.1-or-later
#include "plist_codec.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include <plist/plist.h>

namespace lumafex_vdevice::plist {

namespace {

struct NodeFree {
  void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, NodeFree>;

struct MallocFree {
  void operator()(void *memory) const { std::free(memory); }
};

// Well-formed UTF-8 without NULs: a device reads nothing else as text (no
// protocol string holds a NUL), and only such text survives being written
// again in either form.
bool plain_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = c < 0x80                 ? 0
                        : c >= 0xC2 && c <= 0xDF ? 1
                        : c >= 0xE0 && c <= 0xEF ? 2
                        : c >= 0xF0 && c <= 0xF4 ? 3
                                                 : 4;
    if (c == 0 || extra == 4 || text.size() - i <= extra)
      return false;
    uint32_t code = extra == 0 ? c : c & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80)
        return false;
      code = (code << 6) | (next & 0x3F);
    }
    static const uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[extra] || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

std::optional<Value> from_node(plist_t node, int depth) {
  if (depth > kMaxDepth)
    return std::nullopt;
  switch (plist_get_node_type(node)) {
  case PLIST_DICT: {
    Value dict = Value::dict();
    plist_dict_iter raw_iter = nullptr;
    plist_dict_new_iter(node, &raw_iter);
    std::unique_ptr<void, MallocFree> iter(raw_iter);
    for (;;) {
      char *raw_key = nullptr;
      plist_t item = nullptr;
      plist_dict_next_item(node, raw_iter, &raw_key, &item);
      std::unique_ptr<char, MallocFree> key(raw_key);
      if (!item)
        break;
      if (!key || !plain_text(key.get()))
        return std::nullopt;
      auto value = from_node(item, depth + 1);
      if (!value)
        return std::nullopt;
      dict.set(key.get(), std::move(*value));
    }
    return dict;
  }
  case PLIST_ARRAY: {
    Value array = Value::array();
    uint32_t size = plist_array_get_size(node);
    for (uint32_t i = 0; i < size; ++i) {
      auto value = from_node(plist_array_get_item(node, i), depth + 1);
      if (!value)
        return std::nullopt;
      array.push(std::move(*value));
    }
    return array;
  }
  case PLIST_STRING: {
    uint64_t length = 0;
    const char *text = plist_get_string_ptr(node, &length);
    std::string copy = text ? std::string(text, length) : std::string();
    if (!plain_text(copy))
      return std::nullopt;
    return Value::string(std::move(copy));
  }
  case PLIST_DATA: {
    uint64_t length = 0;
    const char *bytes = plist_get_data_ptr(node, &length);
    return Value::data(bytes ? std::string(bytes, length) : std::string());
  }
  case PLIST_UINT: {
    uint64_t number = 0;
    plist_get_uint_val(node, &number);
    return Value::integer(static_cast<int64_t>(number));
  }
  case PLIST_REAL: {
    double number = 0;
    plist_get_real_val(node, &number);
    return Value::real(number);
  }
  case PLIST_BOOLEAN: {
    uint8_t flag = 0;
    plist_get_bool_val(node, &flag);
    return Value::boolean(flag != 0);
  }
  case PLIST_DATE: {
    int32_t seconds = 0, microseconds = 0;
    // Deprecated in libplist 2.7 for a call that drops the fraction; the
    // 2001-based one is in every version.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    plist_get_date_val(node, &seconds, &microseconds);
#pragma GCC diagnostic pop
    return Value::date(seconds + microseconds / 1e6);
  }
  default:
    return std::nullopt;
  }
}

plist_t to_node(const Value &value) {
  switch (value.type()) {
  case Type::dict: {
    plist_t dict = plist_new_dict();
    for (std::size_t i = 0; i < value.keys().size(); ++i)
      plist_dict_set_item(dict, value.keys()[i].c_str(),
                          to_node(value.items()[i]));
    return dict;
  }
  case Type::array: {
    plist_t array = plist_new_array();
    for (const Value &item : value.items())
      plist_array_append_item(array, to_node(item));
    return array;
  }
  case Type::string:
    return plist_new_string(value.text().c_str());
  case Type::data:
    return plist_new_data(value.text().data(), value.text().size());
  case Type::integer:
    // libplist keeps integers as 64-bit patterns and writes them signed.
    return plist_new_uint(static_cast<uint64_t>(value.as_int64()));
  case Type::real:
    return plist_new_real(value.as_real());
  case Type::boolean:
    return plist_new_bool(value.as_bool() ? 1 : 0);
  case Type::date: {
    double whole = std::floor(value.as_real());
    auto microseconds =
        static_cast<int32_t>(std::lround((value.as_real() - whole) * 1e6));
    auto seconds = static_cast<int32_t>(whole);
    if (microseconds >= 1000000) {
      ++seconds;
      microseconds -= 1000000;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return plist_new_date(seconds, microseconds);
#pragma GCC diagnostic pop
  }
  }
  return plist_new_dict();
}

// libplist builds its tree recursively, so a hostile message of nested
// arrays could exhaust the stack before the depth check on the finished
// tree runs. Nesting cannot exceed the number of arrays and dicts, and
// real messages hold a few dozen.
constexpr std::size_t kMaxContainers = 4096;

std::size_t count_of(std::string_view text, std::string_view word) {
  std::size_t count = 0;
  for (auto at = text.find(word); at != std::string_view::npos;
       at = text.find(word, at + word.size()))
    ++count;
  return count;
}

bool few_xml_containers(std::string_view text) {
  return count_of(text, "<array") + count_of(text, "<dict") <= kMaxContainers;
}

// Looks at the objects of a binary plist before libplist builds a tree of
// them: too many arrays, sets and dicts are refused, and so are strings
// holding a NUL, which no protocol string has and which libplist 2.2 stops
// on with an assertion when one is a dict key. A trailer or object that
// does not add up is left to libplist to refuse.
bool acceptable_binary_objects(std::string_view bytes) {
  constexpr std::size_t kTrailer = 32;
  if (bytes.size() < 8 + kTrailer)
    return true;
  auto big_endian = [&](std::size_t at, std::size_t width) {
    uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
      value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  std::size_t trailer = bytes.size() - kTrailer;
  std::size_t offset_width = static_cast<unsigned char>(bytes[trailer + 6]);
  uint64_t objects = big_endian(trailer + 8, 8);
  uint64_t table = big_endian(trailer + 24, 8);
  if (offset_width == 0 || offset_width > 8 || table > trailer ||
      objects > (trailer - table) / offset_width)
    return true;
  std::size_t containers = 0;
  for (uint64_t i = 0; i < objects; ++i) {
    uint64_t offset = big_endian(table + i * offset_width, offset_width);
    if (offset >= trailer)
      continue;
    auto marker = static_cast<unsigned char>(bytes[offset]);
    unsigned kind = marker >> 4;
    if (kind == 0xA || kind == 0xC || kind == 0xD) {
      if (++containers > kMaxContainers)
        return false;
      continue;
    }
    if (kind != 0x5 && kind != 0x6) // ASCII and UTF-16 strings
      continue;
    uint64_t count = marker & 0xF;
    std::size_t at = offset + 1;
    if (count == 0xF) { // the length follows as an integer object
      if (at >= trailer || static_cast<unsigned char>(bytes[at]) >> 4 != 1)
        continue;
      std::size_t width = std::size_t{1} << (bytes[at] & 0xF);
      if (width > 8 || at + 1 + width > trailer)
        continue;
      count = big_endian(at + 1, width);
      at += 1 + width;
    }
    std::size_t unit = kind == 0x5 ? 1 : 2;
    if (count > (trailer - at) / unit)
      continue;
    for (std::size_t c = 0; c < count; ++c) {
      bool zero = true;
      for (std::size_t b = 0; b < unit; ++b)
        zero = zero && bytes[at + c * unit + b] == '\0';
      if (zero)
        return false;
    }
  }
  return true;
}

std::optional<Value> read_node(plist_t raw) {
  Node root(raw);
  if (!root)
    return std::nullopt;
  return from_node(root.get(), 0);
}

} // namespace

std::optional<Parsed> parse(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max())
    return std::nullopt;
  auto size = static_cast<uint32_t>(bytes.size());
  if (!plist_is_binary(bytes.data(), size)) {
    auto value = parse_xml(bytes);
    if (!value)
      return std::nullopt;
    return Parsed{std::move(*value), Format::xml};
  }
  if (!acceptable_binary_objects(bytes))
    return std::nullopt;
  plist_t root = nullptr;
  plist_from_bin(bytes.data(), size, &root);
  auto value = read_node(root);
  if (!value)
    return std::nullopt;
  return Parsed{std::move(*value), Format::binary};
}

std::optional<Value> parse_xml(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max() ||
      !few_xml_containers(bytes))
    return std::nullopt;
  plist_t root = nullptr;
  plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  return read_node(root);
}

std::string write(const Value &value, Format format) {
  Node root(to_node(value));
  char *bytes = nullptr;
  uint32_t length = 0;
  std::string out;
  if (format == Format::binary) {
    plist_to_bin(static_cast<plist_t>(root.get()), &bytes, &length);
  } else {
    plist_to_xml(static_cast<plist_t>(root.get()), &bytes, &length);
  }
  // libplist allocates with malloc; the functions it once had to free its
  // output are gone from 2.7.
  std::unique_ptr<char, MallocFree> owned(bytes);
  if (bytes)
    out.assign(bytes, length);
  return out;
}

} // namespace lumafex_vdevice::plist
