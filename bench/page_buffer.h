// SPDX-License-Identifier: LGPL-2.1-or-later
// A buffer that starts on a page boundary. On this machine where a 128 KiB
// chunk buffer sits within its page changes the throughput of a copy by up
// to a third (the heap's usual place, 16 bytes into a page, was among the
// slow ones), so the baselines use one fixed, aligned place rather than be
// slow by accident.
#ifndef LUMAFEX_BENCH_PAGE_BUFFER_H
#define LUMAFEX_BENCH_PAGE_BUFFER_H

#include <cstdlib>
#include <new>

namespace lumafex_bench {

class PageBuffer {
public:
  explicit PageBuffer(size_t size)
      : size_(size),
        data_(static_cast<char *>(std::aligned_alloc(kPage, rounded(size)))) {
    if (data_ == nullptr)
      throw std::bad_alloc();
  }
  ~PageBuffer() { std::free(data_); }
  PageBuffer(const PageBuffer &) = delete;
  PageBuffer &operator=(const PageBuffer &) = delete;

  char *data() const { return data_; }
  size_t size() const { return size_; }

private:
  static constexpr size_t kPage = 4096;
  static size_t rounded(size_t size) {
    return (size + kPage - 1) / kPage * kPage;
  }

  size_t size_;
  char *data_;
};

} // namespace lumafex_bench

#endif
