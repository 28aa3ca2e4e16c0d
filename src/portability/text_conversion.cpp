// SPDX-License-Identifier: LGPL-2.1-or-later
// Conversions between UTF-8 and the Simplified Chinese code pages through
// the system's iconv.
#include "Lumafex.h"
#include "result_codes.h"

#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <limits>
#include <memory>

using namespace lumafex::portability;

namespace {

// Owns one converter for the length of a call.
class Converter {
public:
  Converter(const char *from, const char *to) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (is_open())
      iconv_close(cd_);
  }
  Converter(const Converter &) = delete;
  Converter &operator=(const Converter &) = delete;

  // iconv_open reports failure as (iconv_t)-1.
  bool is_open() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

private:
  iconv_t cd_;
};

struct FreeDeleter {
  void operator()(char *p) const { std::free(p); }
};
using MallocText = std::unique_ptr<char, FreeDeleter>;

// A copy of `text` (length bytes and a terminator), or null when memory is
// short. iconv takes a non-const input pointer; converting from a private
// copy keeps the caller's text out of its reach.
MallocText copy_text(const char *text, size_t length) {
  MallocText copy(static_cast<char *>(std::malloc(length + 1)));
  if (copy != nullptr) {
    std::memcpy(copy.get(), text, length);
    copy.get()[length] = '\0';
  }
  return copy;
}

// A buffer for a converted text of up to `capacity` bytes and its
// terminator.
MallocText text_buffer(size_t capacity) {
  return MallocText(static_cast<char *>(std::calloc(capacity + 1, 1)));
}

// Both conversions take a NUL-terminated text and return a malloc'ed one;
// the room is `growth` output bytes per input byte. Lengths that do not fit
// the int sizes of code_convert are refused rather than truncated.
int convert_text(const char *text, char *&result, const char *const *from,
                 size_t from_count, const char *to, size_t growth) {
  if (text == nullptr)
    return kFailed;
  const size_t length = std::strlen(text);
  constexpr size_t kIntMax =
      static_cast<size_t>(std::numeric_limits<int>::max());
  if (length > (kIntMax - 1) / growth)
    return kFailed;
  const size_t capacity = length * growth;

  MallocText work = copy_text(text, length);
  MallocText out = text_buffer(capacity);
  if (work == nullptr || out == nullptr)
    return kFailed;

  int status = kFailed;
  for (size_t i = 0; i < from_count && status != kDone; ++i)
    status = code_convert(const_cast<char *>(from[i]), const_cast<char *>(to),
                          work.get(), static_cast<int>(length), out.get(),
                          static_cast<int>(capacity + 1));
  if (status == kDone)
    result = out.release();
  return status;
}

} // namespace

int code_convert(char *from_charset, char *to_charset, char *in, int in_length,
                 char *out, int out_size) {
  // The room must hold at least the terminator.
  if (from_charset == nullptr || to_charset == nullptr || in_length < 0 ||
      out_size < 1 || (in == nullptr && in_length > 0) || out == nullptr)
    return kFailed;

  Converter converter(from_charset, to_charset);
  if (!converter.is_open())
    return kFailed;

  std::memset(out, 0, static_cast<size_t>(out_size));
  char *in_cursor = in;
  size_t in_left = static_cast<size_t>(in_length);
  char *out_cursor = out;
  // The last byte is never handed to iconv, so the text is always
  // terminated: the caller learns its length from the terminator alone.
  size_t out_left = static_cast<size_t>(out_size) - 1;
  // One call over the whole input: an invalid or incomplete sequence, or no
  // room left, is a failure; what was converted before it stays in `out`.
  if (iconv(converter.get(), &in_cursor, &in_left, &out_cursor, &out_left) ==
      static_cast<size_t>(-1))
    return kFailed;
  return kDone;
}

int Utf8ToAnsi(char const *utf8, char *&result) {
  // Every character GB2312 holds takes no more bytes there than in UTF-8,
  // so two output bytes per input byte is ample.
  static const char *const kFrom[] = {"utf-8"};
  return convert_text(utf8, result, kFrom, 1, "gb2312", 2);
}

int AnsiToUtf8(char const *ansi, char *&result) {
  // Tried in order: the narrowest code page that accepts the whole text
  // wins. Room is three bytes per input byte: a one- or two-byte character
  // of these code pages lies in the Basic Multilingual Plane (at most three
  // UTF-8 bytes; GBK's single byte 0x80 is the euro sign, three), and a
  // four-byte GB18030 sequence becomes at most four. So no text fails for
  // lack of room, and a lack of room can never push an attempt over to a
  // code page that would read the bytes differently.
  static const char *const kFrom[] = {"gb2312", "gbk", "gb18030"};
  return convert_text(ansi, result, kFrom, 3, "utf-8", 3);
}
