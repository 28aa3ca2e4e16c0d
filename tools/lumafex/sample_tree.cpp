// SPDX-License-Identifier: LGPL-2.1-or-later
#include "sample_tree.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tool_failure.h"

namespace fs = std::filesystem;

namespace lumafex_tool {
namespace {

// A small deterministic generator, so every demo serves the same bytes.
class Pattern {
public:
  explicit Pattern(uint64_t seed) : state_(seed * 0x9e3779b97f4a7c15ULL + 1) {}
  uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

private:
  uint64_t state_;
};

void write_bytes(const fs::path &path, const std::string &bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file)
    throw ToolFailure("cannot write " + path.string());
}

std::string binary_content(uint64_t seed, size_t size) {
  Pattern pattern(seed);
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    uint64_t word = pattern.next();
    for (size_t j = 0; j < 8 && i + j < size; ++j)
      bytes[i + j] = static_cast<char>(word >> (8 * j));
  }
  return bytes;
}

std::string text_content(uint64_t seed, const std::string &title,
                         size_t lines) {
  static const char *const kWords[] = {
      "device", "fichier", "Gerät",   "данные", "ファイル", "λόγος",
      "backup", "café",    "niño",    "über",   "データ",   "naïve",
      "report", "📱",       "archive", "señal",  "résumé",   "дерево"};
  Pattern pattern(seed);
  std::string text = title + "\n\n";
  for (size_t line = 0; line < lines; ++line) {
    size_t words = 6 + pattern.next() % 8;
    for (size_t w = 0; w < words; ++w) {
      if (w > 0)
        text += ' ';
      text += kWords[pattern.next() % (sizeof kWords / sizeof *kWords)];
    }
    text += ".\n";
  }
  return text;
}

std::string numbered(const char *format, int number) {
  char text[128];
  snprintf(text, sizeof text, format, number);
  return text;
}

class TreeWriter {
public:
  explicit TreeWriter(const fs::path &root) : root_(root) {}

  void directory(const std::string &relative) {
    fs::path path = root_ / fs::u8path(relative);
    std::error_code error;
    fs::create_directories(path, error);
    if (error)
      throw ToolFailure("cannot make " + path.string() + ": " +
                        error.message());
    // Count every directory level once, however it came to be.
    fs::path walk = fs::u8path(relative);
    fs::path prefix;
    for (const fs::path &part : walk) {
      prefix /= part;
      if (made_.insert(prefix.string()).second)
        ++totals_.directories;
    }
  }

  void file(const std::string &relative, const std::string &bytes) {
    fs::path path = fs::u8path(relative);
    if (path.has_parent_path())
      directory(path.parent_path().u8string());
    write_bytes(root_ / path, bytes);
    ++totals_.files;
    totals_.bytes += static_cast<long long>(bytes.size());
  }

  // Sets a file's modification time to `seconds_ago` before now.
  void age(const std::string &relative, long long seconds_ago) {
    fs::path path = root_ / fs::u8path(relative);
    struct timespec times[2];
    times[0].tv_sec = time(nullptr) - seconds_ago;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
      throw ToolFailure("cannot date " + path.string() + ": " +
                        strerror(errno));
  }

  const SampleTotals &totals() const { return totals_; }

private:
  fs::path root_;
  SampleTotals totals_;
  std::set<std::string> made_;
};

std::string report_name(const char *kind, long long seconds_ago) {
  time_t when = time(nullptr) - seconds_ago;
  struct tm parts {};
  localtime_r(&when, &parts);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &parts);
  return std::string(kind) + "-" + stamp + ".ips";
}

std::string report_text(const char *kind, uint64_t seed) {
  return text_content(seed, std::string("{\"bug_type\":\"") + kind + "\"}", 60);
}

// Sorted names of a directory, for a stable comparison.
std::vector<std::string> names_in(const fs::path &directory) {
  std::vector<std::string> names;
  for (const fs::directory_entry &entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool same_bytes(const fs::path &a, const fs::path &b) {
  std::error_code error_a;
  std::error_code error_b;
  if (fs::file_size(a, error_a) != fs::file_size(b, error_b) || error_a ||
      error_b)
    return false;
  std::ifstream first(a, std::ios::binary);
  std::ifstream second(b, std::ios::binary);
  if (!first || !second)
    return false;
  std::vector<char> one(65536);
  std::vector<char> two(65536);
  while (true) {
    first.read(one.data(), static_cast<std::streamsize>(one.size()));
    second.read(two.data(), static_cast<std::streamsize>(two.size()));
    std::streamsize got = first.gcount();
    if (got != second.gcount() ||
        memcmp(one.data(), two.data(), static_cast<size_t>(got)) != 0)
      return false;
    if (got == 0)
      return true;
  }
}

} // namespace

SampleTotals write_sample_tree(const fs::path &root) {
  TreeWriter tree(root);
  // Camera roll: the bulk of the bytes.
  for (int i = 1; i <= 120; ++i)
    tree.file(
        numbered("DCIM/100APPLE/IMG_%04d.JPG", i),
        binary_content(static_cast<uint64_t>(i), 12000 + (i * 7919) % 20000));
  for (int i = 121; i <= 160; ++i)
    tree.file(
        numbered("DCIM/101APPLE/IMG_%04d.HEIC", i),
        binary_content(static_cast<uint64_t>(i), 9000 + (i * 104729) % 15000));
  tree.file("DCIM/.MISC/Info.plist", text_content(1, "<plist/>", 5));

  // Documents with names in several scripts.
  for (int i = 1; i <= 24; ++i)
    tree.file(
        numbered("Documents/Réunions 2024/Compte-rendu n°%02d.txt", i),
        text_content(100 + static_cast<uint64_t>(i), "Compte-rendu", 20 + i));
  for (int i = 1; i <= 20; ++i)
    tree.file(numbered("Documents/Заметки/заметка_%02d.md", i),
              text_content(200 + static_cast<uint64_t>(i), "# Заметка", 15));
  for (int i = 1; i <= 15; ++i)
    tree.file(numbered("Documents/日本語のフォルダ/メモ%02d.txt", i),
              text_content(300 + static_cast<uint64_t>(i), "メモ", 12));
  for (int i = 1; i <= 8; ++i)
    tree.file(numbered("Books/Ελληνικά/κεφάλαιο_%d.epub", i),
              binary_content(400 + static_cast<uint64_t>(i), 30000 + i * 1111));

  // Music: a few larger files, so that single copies take several chunks.
  for (int i = 1; i <= 10; ++i)
    tree.file(
        numbered("Music/Café del Mar/Track %02d – Été.m4a", i),
        binary_content(500 + static_cast<uint64_t>(i), 140000 + i * 9973));

  // Odd corners: emoji, spaces, dots, deep nesting, empty files and folders.
  for (int i = 1; i <= 40; ++i)
    tree.file(numbered("Downloads/Boîte 📦/pièce.%03d.bin", i),
              binary_content(600 + static_cast<uint64_t>(i),
                             static_cast<size_t>(i) * 97));
  for (int i = 1; i <= 30; ++i)
    tree.file(numbered("Notes/niño/über/%02d. ...idée.txt", i),
              text_content(700 + static_cast<uint64_t>(i), "idée", 3));
  tree.file("Downloads/deep/a/b/c/d/e/f/g/h/nested.txt",
            text_content(800, "nested", 4));
  tree.file("Downloads/empty.txt", "");
  tree.file(".hidden/settings.plist", text_content(801, "<plist/>", 2));
  tree.directory("Empty Folder");
  tree.directory("Downloads/Пустая папка");
  return tree.totals();
}

SampleTotals write_sample_crash_reports(const fs::path &root) {
  TreeWriter tree(root);
  const long long hour = 3600;
  const long long day = 24 * hour;
  struct Report {
    const char *folder;
    const char *kind;
    long long age;
  };
  const Report reports[] = {
      {"", "stacks+backboardd", 2 * hour},
      {"", "JetsamEvent", 3 * day},
      {"", "ExcUserFault_SpringBoard", 12 * day},
      {"Retired/", "stacks+backboardd", 30 * day},
      {"Panics/", "panic-full", 45 * day},
  };
  uint64_t seed = 900;
  for (const Report &report : reports) {
    std::string name =
        std::string(report.folder) + report_name(report.kind, report.age);
    tree.file(name, report_text(report.kind, ++seed));
    tree.age(name, report.age);
  }
  return tree.totals();
}

std::string compare_trees(const fs::path &expected, const fs::path &actual) {
  std::vector<std::pair<fs::path, fs::path>> work = {{expected, actual}};
  while (!work.empty()) {
    auto [want, have] = work.back();
    work.pop_back();
    std::error_code error;
    fs::file_status want_status = fs::symlink_status(want, error);
    fs::file_status have_status = fs::symlink_status(have, error);
    if (!fs::exists(have_status))
      return have.string() + " is missing";
    if (fs::is_directory(want_status) != fs::is_directory(have_status))
      return have.string() + " is not of the same type";
    if (!fs::is_directory(want_status)) {
      if (!same_bytes(want, have))
        return have.string() + " differs from " + want.string();
      continue;
    }
    std::vector<std::string> want_names = names_in(want);
    std::vector<std::string> have_names = names_in(have);
    if (want_names != have_names)
      return have.string() + " does not hold the same names as " +
             want.string();
    for (const std::string &name : want_names)
      work.push_back({want / name, have / name});
  }
  return "";
}

} // namespace lumafex_tool
