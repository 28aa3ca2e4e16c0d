/*
 * Reads and writes XML property lists by hand. parse_xml runs a recursive-descent Reader over the
 * text with a single cursor, pos_: each step starts where the last one stopped, and the first
 * error ends the whole parse with nullopt. to_xml walks a Value tree and appends indented elements
 * to one string. Integers are held as a sign and a magnitude, so that both the signed and the
 * unsigned 64-bit range fit, and the base64 pair serves data elements in both directions.
 */
#include "plist_xml.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace vdevice::plist {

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
  v.negative_ = number < 0;
  // The subtraction is done unsigned because negating the smallest int64_t would overflow: -5
  // gives 5, and the minimum gives 2^63.
  v.magnitude_ = v.negative_ ? 0 - static_cast<uint64_t>(number)
                             : static_cast<uint64_t>(number);
  return v;
}

// Takes numbers above the int64_t maximum too; as_int64 gives nullopt for those.
Value Value::unsigned_integer(uint64_t number) {
  Value v;
  v.type_ = Type::integer;
  v.magnitude_ = number;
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

// The text is stored as given, neither parsed nor checked, so two dates are equal only when they
// are spelled alike.
Value Value::date(std::string iso_text) {
  Value v;
  v.type_ = Type::date;
  v.text_ = std::move(iso_text);
  return v;
}

// A repeated key keeps its first position and takes the new value. The returned reference points
// into items_ and can be invalidated by a later set, push or erase.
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
  // An integer outside the int64_t range looks to the caller just like an absent one.
  return v->as_int64();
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

std::optional<int64_t> Value::as_int64() const {
  if (type_ != Type::integer)
    return std::nullopt;
  constexpr auto max =
      static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (!negative_)
    return magnitude_ <= max
               ? std::optional<int64_t>(static_cast<int64_t>(magnitude_))
               : std::nullopt;
  // The negative side reaches one further than the positive: a magnitude of 2^63 is still the
  // smallest int64_t.
  if (magnitude_ > max + 1)
    return std::nullopt;
  // The unsigned subtraction wraps to the two's complement pattern: a magnitude of 5 becomes 2^64
  // - 5, which the cast turns into -5.
  return static_cast<int64_t>(0 - magnitude_);
}

bool operator==(const Value &a, const Value &b) {
  if (a.type_ != b.type_)
    return false;
  switch (a.type_) {
  case Type::dict:
    // Dicts with the same pairs in another insertion order are unequal.
    return a.keys_ == b.keys_ && a.items_ == b.items_;
  case Type::array:
    return a.items_ == b.items_;
  case Type::string:
  case Type::data:
  case Type::date:
    return a.text_ == b.text_;
  case Type::integer:
    // For a zero magnitude the sign flag is ignored.
    return a.magnitude_ == b.magnitude_ &&
           (a.negative_ == b.negative_ || a.magnitude_ == 0);
  case Type::boolean:
    return a.flag_ == b.flag_;
  case Type::real:
    // NaN counts as equal to NaN, so a value equals its own copy.
    return a.real_ == b.real_ || (std::isnan(a.real_) && std::isnan(b.real_));
  }
  return false;
}

// ---- base64 ----------------------------------------------------------------

namespace {
constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet. Padding and whitespace give -1 as well, so base64_decode has to handle
// them before it calls this.
int base64_digit(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
} // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // The exact output length, four characters for each started group of three bytes: 4 bytes give
  // (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts keep bytes from 0x80 up from being sign-extended over their neighbours. "Man"
    // makes 0x4D616E, whose 6-bit groups 19, 22, 5 and 46 encode as "TWFu".
    uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The leftover bytes sit at the top of the 24 bits, so the same shifts apply. "M" becomes
    // "TQ==" and "Ma" becomes "TWE=".
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2)
      n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int count = 0;
  int padding = 0;
  for (char c : text) {
    // Whitespace is skipped anywhere, since the text of a data element may be broken over indented
    // lines.
    if (is_space(c))
      continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    int digit = base64_digit(c);
    if (digit < 0 || padding > 0)
      return std::nullopt; // a stray character, or data after the padding
    bits = (bits << 6) | static_cast<uint32_t>(digit);
    if (++count == 4) {
      out += static_cast<char>((bits >> 16) & 0xff);
      out += static_cast<char>((bits >> 8) & 0xff);
      out += static_cast<char>(bits & 0xff);
      bits = 0;
      count = 0;
    }
  }
  // A single leftover digit carries only six bits, too few for a byte. Padding may be left out:
  // "TQ" and "TQ==" both decode to "M".
  if (count == 1 || padding > 2)
    return std::nullopt;
  if (count == 2) {
    // Two digits hold 12 bits, of which the low 4 are filler: "TQ" is 19 * 64 + 16 = 1232, and
    // 1232 >> 4 is 77, "M". Three digits hold 18 bits with 2 of filler, hence the shifts by 10 and
    // 2.
    out += static_cast<char>((bits >> 4) & 0xff);
  } else if (count == 3) {
    out += static_cast<char>((bits >> 10) & 0xff);
    out += static_cast<char>((bits >> 2) & 0xff);
  }
  return out;
}

// ---- XML reader ------------------------------------------------------------

namespace {

// The name is a view into the text being read, so a Tag must not outlive that text.
struct Tag {
  std::string_view name;
  bool closing = false;
  bool self_closing = false;
};

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '-' || c == '.';
}

// Writes one code point in one to four bytes: U+00E9 gives 0xC3 0xA9. It does no range check
// itself; read_entity has already refused surrogates and values above 0x10FFFF.
void append_utf8(std::string &out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && is_space(s.back()))
    s.remove_suffix(1);
  return s;
}

// Accepts decimal digits with an optional sign and surrounding whitespace. The result may lie
// anywhere from -2^63 to 2^64 - 1.
std::optional<Value> parse_integer(std::string_view text) {
  text = trim(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty())
    return std::nullopt;
  uint64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, as the product could wrap. With 1844674407370955161 read so far,
    // a next digit of 5 just reaches the maximum and a 6 is refused.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10)
      return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative)
    return Value::unsigned_integer(magnitude);
  constexpr auto limit =
      static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
  if (magnitude > limit)
    return std::nullopt;
  // The wrapped difference cast to int64_t is the negative number, even for 2^63. "-0" comes out
  // as plain zero.
  return Value::integer(static_cast<int64_t>(0 - magnitude));
}

std::optional<Value> parse_real(std::string_view text) {
  // strtod needs a terminated string, which a view does not promise.
  std::string copy(trim(text));
  if (copy.empty() || copy.size() > 64)
    return std::nullopt;
  char *end = nullptr;
  errno = 0;
  double number = std::strtod(copy.c_str(), &end);
  // The number must use up all the text, so "1.5x" is refused. strtod also reads the "inf" and
  // "nan" forms that write_value prints.
  if (end != copy.c_str() + copy.size())
    return std::nullopt;
  return Value::real(number);
}

// Holds only a view, so the text must outlive the Reader. One object reads one document, because
// pos_ moves forward and is not reset.
class Reader {
public:
  explicit Reader(std::string_view text) : s_(text) {}

  // The value may stand inside a plist element or be the root itself; both start at depth 1, so
  // the nesting limit is the same for either.
  std::optional<Value> document() {
    if (!skip_misc(true))
      return std::nullopt;
    auto tag = read_tag();
    if (!tag || tag->closing)
      return std::nullopt;
    std::optional<Value> value;
    if (tag->name == "plist") {
      // A self-closed plist element holds no value and is refused.
      if (tag->self_closing || !skip_misc(false))
        return std::nullopt;
      auto inner = read_tag();
      if (!inner)
        return std::nullopt;
      value = read_value(*inner, 1);
      if (!value || !skip_misc(false))
        return std::nullopt;
      auto close = read_tag();
      // A plist holds exactly one value: a second one would be read here as the closing tag and
      // fail.
      if (!close || !close->closing || close->name != "plist")
        return std::nullopt;
    } else {
      value = read_value(*tag, 1);
      if (!value)
        return std::nullopt;
    }
    // Only whitespace and comments may follow; any other byte left over refuses the document.
    if (!skip_misc(false) || pos_ != s_.size())
      return std::nullopt;
    return value;
  }

private:
  bool starts_with(std::string_view prefix) const {
    // pos_ stays within s_.size(), which substr needs in order not to throw. At the very end the
    // view is empty and matches none of the prefixes.
    return s_.substr(pos_, prefix.size()) == prefix;
  }

  // Whitespace and comments; in the prolog also the declaration and the
  // document type (without an internal subset, which nobody sends).
  bool skip_misc(bool prolog) {
    // Loops because whitespace, comments and prolog items may follow one another in any order.
    // Other text is not an error here: the cursor stops at it and the caller decides.
    for (;;) {
      while (pos_ < s_.size() && is_space(s_[pos_]))
        ++pos_;
      if (starts_with("<!--")) {
        // The search starts after the opening mark, so the dashes of "<!-->" do not also serve as
        // its end.
        auto end = s_.find("-->", pos_ + 4);
        if (end == std::string_view::npos)
          return false;
        pos_ = end + 3;
      } else if (prolog && starts_with("<?")) {
        auto end = s_.find("?>", pos_ + 2);
        if (end == std::string_view::npos)
          return false;
        pos_ = end + 2;
      } else if (prolog && starts_with("<!DOCTYPE")) {
        // Whichever comes first decides: a '[' before the '>' opens an internal subset and is
        // refused.
        auto end = s_.find_first_of("[>", pos_);
        if (end == std::string_view::npos || s_[end] == '[')
          return false;
        pos_ = end + 1;
      } else {
        return true;
      }
    }
  }

  // Expects pos_ on '<' and leaves it just after '>'. A failure can leave the cursor inside the
  // tag, so callers give up and do not retry.
  std::optional<Tag> read_tag() {
    if (pos_ >= s_.size() || s_[pos_] != '<')
      return std::nullopt;
    ++pos_;
    Tag tag;
    if (pos_ < s_.size() && s_[pos_] == '/') {
      tag.closing = true;
      ++pos_;
    }
    std::size_t start = pos_;
    while (pos_ < s_.size() && is_name_char(s_[pos_]))
      ++pos_;
    // An empty name also refuses "<!" and "<?", so a comment has to be skipped by skip_misc before
    // a tag is read.
    if (pos_ == start)
      return std::nullopt;
    tag.name = s_.substr(start, pos_ - start);
    // Attributes (only <plist version="1.0"> has any) are skipped whole.
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '>') {
        ++pos_;
        return tag;
      }
      if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '>') {
        // A tag cannot both close and self-close, as in "</dict/>".
        if (tag.closing)
          return std::nullopt;
        tag.self_closing = true;
        pos_ += 2;
        return tag;
      }
      if (c == '"' || c == '\'') {
        // A quoted value is jumped over in one step, so a '>' inside it does not end the tag.
        auto end = s_.find(c, pos_ + 1);
        if (end == std::string_view::npos)
          return std::nullopt;
        pos_ = end + 1;
        continue;
      }
      if (c == '<' || (tag.closing && !is_space(c)))
        return std::nullopt;
      ++pos_;
    }
    return std::nullopt;
  }

  // Expects pos_ on '&', leaves it after ';' and appends the decoded character to out.
  bool read_entity(std::string &out) {
    auto end = s_.find(';', pos_);
    // The limit leaves at most 11 characters for the name, enough for "#x10FFFF", and keeps a
    // stray '&' from pairing with a distant ';'.
    if (end == std::string_view::npos || end - pos_ > 12)
      return false;
    std::string_view name = s_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    if (name == "lt")
      out += '<';
    else if (name == "gt")
      out += '>';
    else if (name == "amp")
      out += '&';
    else if (name == "quot")
      out += '"';
    else if (name == "apos")
      out += '\'';
    else if (name.size() >= 2 && name[0] == '#') {
      bool hex = name[1] == 'x' || name[1] == 'X';
      // Skips "#" or "#x": "#65" and "#x41" both lead to 65, the letter A.
      std::string_view digits = name.substr(hex ? 2 : 1);
      if (digits.empty())
        return false;
      uint32_t cp = 0;
      for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
          d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
          d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
          d = c - 'A' + 10;
        else
          return false;
        cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        // Tested after each digit, so cp cannot wrap: the largest value carried on, times 16 plus
        // 15, still fits in 32 bits.
        if (cp > 0x10FFFF)
          return false;
      }
      // Zero and the surrogate halves are not characters that XML text can hold.
      if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
      append_utf8(out, cp);
    } else {
      return false;
    }
    return true;
  }

  // Character data up to the closing tag `name`, with entities and CDATA
  // sections decoded. Any other markup inside is an error.
  std::optional<std::string> read_text(std::string_view name) {
    std::string out;
    while (pos_ < s_.size()) {
      auto next = s_.find_first_of("<&", pos_);
      if (next == std::string_view::npos)
        return std::nullopt;
      out.append(s_.substr(pos_, next - pos_));
      pos_ = next;
      if (s_[pos_] == '&') {
        if (!read_entity(out))
          return std::nullopt;
      } else if (starts_with("<![CDATA[")) {
        auto end = s_.find("]]>", pos_ + 9);
        if (end == std::string_view::npos)
          return std::nullopt;
        // Copied as it stands, so "&amp;" inside a CDATA section remains five characters.
        out.append(s_.substr(pos_ + 9, end - pos_ - 9));
        pos_ = end + 3;
      } else if (starts_with("<!--")) {
        auto end = s_.find("-->", pos_ + 4);
        if (end == std::string_view::npos)
          return std::nullopt;
        // A comment is dropped and the text around it joined: "a<!--x-->b" reads as "ab".
        pos_ = end + 3;
      } else {
        auto tag = read_tag();
        if (!tag || !tag->closing || tag->name != name)
          return std::nullopt;
        return out;
      }
    }
    return std::nullopt;
  }

  // The text of an element whose opening tag was just read.
  std::optional<std::string> element_text(const Tag &tag) {
    // Makes a self-closed element equal to an empty one, without looking for a closing tag that
    // does not exist.
    if (tag.self_closing)
      return std::string();
    return read_text(tag.name);
  }

  // Calls read_value for each child, which calls back here for nested containers. The opening tag
  // has been consumed already; the loop ends at the closing one.
  std::optional<Value> read_container(const Tag &tag, int depth, bool is_dict) {
    Value container = is_dict ? Value::dict() : Value::array();
    if (tag.self_closing)
      return container;
    for (;;) {
      if (!skip_misc(false))
        return std::nullopt;
      auto next = read_tag();
      if (!next)
        return std::nullopt;
      if (next->closing) {
        // Catches crossed elements such as "<dict></array>".
        if (next->name != tag.name)
          return std::nullopt;
        return container;
      }
      if (!is_dict) {
        auto item = read_value(*next, depth + 1);
        if (!item)
          return std::nullopt;
        container.push(std::move(*item));
        continue;
      }
      if (next->name != "key")
        return std::nullopt;
      auto key = element_text(*next);
      if (!key || !skip_misc(false))
        return std::nullopt;
      auto value_tag = read_tag();
      // A key with no value fails in read_value, which is handed the closing tag of the dict and
      // refuses it.
      if (!value_tag)
        return std::nullopt;
      auto item = read_value(*value_tag, depth + 1);
      if (!item)
        return std::nullopt;
      // When a key occurs twice, the later value replaces the earlier one at its first position.
      container.set(std::move(*key), std::move(*item));
    }
  }

  std::optional<Value> read_value(const Tag &tag, int depth) {
    // The depth test bounds the recursion between read_value and read_container, and with it the
    // stack a deeply nested document can use. A value at exactly kMaxDepth is still read.
    if (tag.closing || depth > kMaxDepth)
      return std::nullopt;
    if (tag.name == "dict" || tag.name == "array")
      return read_container(tag, depth, tag.name == "dict");
    if (tag.name == "true" || tag.name == "false") {
      auto text = element_text(tag);
      // "<true> </true>" is accepted like "<true/>", but any other content is refused.
      if (!text || !trim(*text).empty())
        return std::nullopt;
      return Value::boolean(tag.name == "true");
    }
    auto text = element_text(tag);
    if (!text)
      return std::nullopt;
    // A string keeps its leading and trailing whitespace, whereas integers, reals and dates are
    // trimmed.
    if (tag.name == "string")
      return Value::string(std::move(*text));
    if (tag.name == "integer")
      return parse_integer(*text);
    if (tag.name == "real")
      return parse_real(*text);
    if (tag.name == "date")
      return Value::date(std::string(trim(*text)));
    if (tag.name == "data") {
      auto bytes = base64_decode(*text);
      if (!bytes)
        return std::nullopt;
      return Value::data(std::move(*bytes));
    }
    // An unknown element is not skipped: it fails the whole document.
    return std::nullopt;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// ---- XML writer ------------------------------------------------------------

void append_escaped(std::string &out, std::string_view text) {
  // Quotes need no escape because the text goes between tags, not into attributes. Escaping '>'
  // also keeps "]]>" out of the character data, where XML forbids it.
  for (char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    default:
      out += c;
    }
  }
}

// Writes one value with its own indent and line end. Text goes on the same line as its tags, since
// whitespace added there would become part of a string when read back.
void write_value(std::string &out, const Value &value, int depth) {
  std::string indent(static_cast<std::size_t>(depth), '\t');
  out += indent;
  switch (value.type()) {
  case Type::dict:
    if (value.keys().empty()) {
      out += "<dict/>\n";
      return;
    }
    out += "<dict>\n";
    for (std::size_t i = 0; i < value.keys().size(); ++i) {
      out += indent;
      out += "\t<key>";
      append_escaped(out, value.keys()[i]);
      out += "</key>\n";
      // Keys and items are parallel, so index i gives both halves of a pair; the order written is
      // the insertion order.
      write_value(out, value.items()[i], depth + 1);
    }
    out += indent + "</dict>\n";
    return;
  case Type::array:
    if (value.items().empty()) {
      out += "<array/>\n";
      return;
    }
    out += "<array>\n";
    for (const Value &item : value.items())
      write_value(out, item, depth + 1);
    out += indent + "</array>\n";
    return;
  case Type::string:
    out += "<string>";
    append_escaped(out, value.text());
    out += "</string>\n";
    return;
  case Type::integer: {
    out += "<integer>";
    // Printing the sign and the magnitude apart covers both -2^63 and values up to 2^64 - 1, which
    // no single 64-bit type holds.
    if (value.is_negative())
      out += '-';
    out += std::to_string(value.magnitude());
    out += "</integer>\n";
    return;
  }
  case Type::real: {
    char buffer[64];
    // 17 significant digits are enough to read back exactly the same double: 0.1 is written as
    // 0.10000000000000001.
    std::snprintf(buffer, sizeof buffer, "%.17g", value.as_real());
    out += "<real>";
    out += buffer;
    out += "</real>\n";
    return;
  }
  case Type::boolean:
    out += value.as_bool() ? "<true/>\n" : "<false/>\n";
    return;
  case Type::data:
    out += "<data>";
    out += base64_encode(value.text());
    out += "</data>\n";
    return;
  case Type::date:
    out += "<date>";
    // The date text was not checked when it was stored, so it is escaped like a string.
    append_escaped(out, value.text());
    out += "</date>\n";
    return;
  }
}

} // namespace

std::optional<Value> parse_xml(std::string_view text) {
  return Reader(text).document();
}

std::string to_xml(const Value &value) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                    "<plist version=\"1.0\">\n";
  // Depth 0 puts the top value at the left margin, level with the plist tags; its children start
  // at one tab.
  write_value(out, value, 0);
  out += "</plist>\n";
  return out;
}

} // namespace vdevice::plist
