// SPDX-License-Identifier: LGPL-2.1-or-later
// The library's handling of what a device answers, fuzzed over the fake
// back end: the tree it serves (names, kinds, depth), the information pairs
// of each entry, the names its listings give (anything, "..", "a/b", names
// listed twice), the byte counts its reads claim, and failures part-way.
// The listings, the file record, single-file and tree downloads run on it.
//
// Besides not crashing and not hanging, nothing may be written outside the
// local destinations: they sit three levels down in a scratch directory,
// and after every input the scratch directory must hold the destinations
// and nothing else; every link a download made must point inside its tree.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Lumafex.h"
#include "fake/fake_platform.h"

namespace {

namespace fake = lumafex::fake;
namespace fs = std::filesystem;

struct Scratch {
  fs::path root;
  fs::path nest;      // root/a/b/c, where the destinations go
  fs::path tree_copy; // nest/dest
  fs::path file_copy; // nest/file
};

const Scratch &scratch() {
  static const Scratch made = [] {
    char pattern[] = "/tmp/lumafex-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
      abort();
    Scratch s;
    s.root = pattern;
    s.nest = s.root / "a" / "b" / "c";
    s.tree_copy = s.nest / "dest";
    s.file_copy = s.nest / "file";
    fs::create_directories(s.nest);
    return s;
  }();
  return made;
}

void remove_scratch() {
  std::error_code ignored;
  fs::remove_all(scratch().root, ignored);
}

// Names as a device might list them: ordinary, dots, separators, empty.
std::string device_name(FuzzedDataProvider &input) {
  static const char *const kOdd[] = {".",    "..", "",  "/", "a/b",
                                     "../x", "x",  "d", "f"};
  if (input.ConsumeBool())
    return kOdd[input.ConsumeIntegralInRange<size_t>(
        0, sizeof kOdd / sizeof *kOdd - 1)];
  return input.ConsumeRandomLengthString(24);
}

std::string pair_key(FuzzedDataProvider &input) {
  static const char *const kKeys[] = {"st_size",  "st_ifmt",    "st_mtime",
                                      "st_nlink", "LinkTarget", "st_blocks"};
  if (input.ConsumeIntegralInRange(0, 7) == 0)
    return input.ConsumeRandomLengthString(12);
  return kKeys[input.ConsumeIntegralInRange<size_t>(
      0, sizeof kKeys / sizeof *kKeys - 1)];
}

std::string pair_value(FuzzedDataProvider &input) {
  // Types, sizes, and link targets near and beyond the tree's edge.
  static const char *const kValues[] = {"S_IFDIR",
                                        "S_IFREG",
                                        "S_IFLNK",
                                        "0",
                                        "1",
                                        "131072",
                                        "9223372036854775807",
                                        "d",
                                        ".",
                                        "..",
                                        "../x",
                                        "/tmp",
                                        "d/../.."};
  if (input.ConsumeBool())
    return kValues[input.ConsumeIntegralInRange<size_t>(
        0, sizeof kValues / sizeof *kValues - 1)];
  return input.ConsumeRandomLengthString(24);
}

// Builds the device's tree under /r from the input.
void serve_tree(FuzzedDataProvider &input, fake::FileTree &tree) {
  tree.add_dir("/r");
  std::vector<std::string> directories = {"/r"};
  std::vector<std::string> entries = {"/r"};
  const int count = input.ConsumeIntegralInRange(0, 24);
  for (int i = 0; i < count && input.remaining_bytes() > 0; ++i) {
    const std::string parent = directories[input.ConsumeIntegralInRange<size_t>(
        0, directories.size() - 1)];
    const std::string path = parent + "/" + device_name(input);
    switch (input.ConsumeIntegralInRange(0, 6)) {
    case 0:
      tree.add_dir(path);
      directories.push_back(path);
      break;
    case 1: { // deep: towards and past the longest device path (4095)
      std::string deep = path;
      const int levels = input.ConsumeIntegralInRange(1, 25);
      const size_t name_length = input.ConsumeIntegralInRange(1, 200);
      for (int level = 0; level < levels; ++level)
        deep += "/" + std::string(name_length, 'n');
      tree.add_dir(deep);
      directories.push_back(path);
      break;
    }
    case 2:
      tree.add_special(path, pair_value(input),
                       input.ConsumeIntegral<int64_t>());
      break;
    case 3: // a link, as a device describes one
      tree.add_special(path, "S_IFLNK");
      tree.set_info(path, {{"st_size", pair_value(input)},
                           {"st_ifmt", "S_IFLNK"},
                           {"LinkTarget", pair_value(input)}});
      break;
    default:
      tree.add_file(path, input.ConsumeRandomLengthString(300000));
      break;
    }
    entries.push_back(path);
    const std::string &target =
        entries[input.ConsumeIntegralInRange<size_t>(0, entries.size() - 1)];
    switch (input.ConsumeIntegralInRange(0, 6)) {
    case 0: {
      fake::FileTree::Pairs pairs;
      const int pair_count = input.ConsumeIntegralInRange(0, 8);
      for (int p = 0; p < pair_count; ++p)
        pairs.emplace_back(pair_key(input), pair_value(input));
      tree.set_info(target, pairs);
      break;
    }
    case 1: {
      std::vector<std::string> names;
      const int name_count = input.ConsumeIntegralInRange(0, 6);
      for (int n = 0; n < name_count; ++n) {
        names.push_back(device_name(input));
        // A hostile device also answers for what the name would reach
        // ("/r/../x" included), so a walk that joined it would go on.
        if (input.ConsumeBool())
          tree.add_file(target + "/" + names.back(), "x");
      }
      tree.set_listing(target, names);
      break;
    }
    case 2: {
      std::vector<uint32_t> lengths;
      const int read_count = input.ConsumeIntegralInRange(1, 4);
      for (int r = 0; r < read_count; ++r)
        lengths.push_back(input.ConsumeIntegral<uint32_t>());
      tree.script_read_lengths(target, lengths);
      break;
    }
    case 3:
      tree.fail_listing_read(target, input.ConsumeIntegralInRange(1, 8),
                             input.ConsumeIntegral<int32_t>());
      break;
    case 4:
      tree.fail_file_read(target, input.ConsumeIntegralInRange(1, 4),
                          input.ConsumeIntegral<int32_t>());
      break;
    default:
      break;
    }
  }
}

int cancel_sometimes(long long done, long long, void *context) {
  return done > *static_cast<long long *>(context) ? 1 : 0;
}

bool target_stays_inside(const fs::path &target) {
  if (target.empty() || target.is_absolute())
    return false;
  for (const fs::path &part : target)
    if (part == "..")
      return false;
  return true;
}

// Aborts unless the scratch directory holds the destinations and nothing
// else, and every link made in the tree copy stays inside it.
void check_scratch(const Scratch &s) {
  for (const fs::directory_entry &entry :
       fs::recursive_directory_iterator(s.root)) {
    const fs::path &path = entry.path();
    const bool allowed =
        path == s.root / "a" || path == s.root / "a" / "b" || path == s.nest ||
        path == s.file_copy || path == s.tree_copy ||
        path.native().rfind(s.tree_copy.native() + "/", 0) == 0;
    if (!allowed) {
      fprintf(stderr, "written outside the destinations: %s\n", path.c_str());
      abort();
    }
    if (entry.is_symlink() && !target_stays_inside(fs::read_symlink(path))) {
      fprintf(stderr, "a link made that leads outside: %s\n", path.c_str());
      abort();
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  scratch();
  atexit(remove_scratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Scratch &s = scratch();
  FuzzedDataProvider input(data, size);
  fake::reset();
  fake::FileTree &tree = fake::afc_tree();
  serve_tree(input, tree);
  AFCConnectionRef connection = fake::open_afc(tree);

  AFCFileInfo_t record;
  AFCGetDirectoryInfoEx(connection, "/r", &record);
  CRASHGetDirectoryInfoEx(connection, "/r", &record);
  const std::string file = "/r/" + device_name(input);
  AFCGetFileInfoEx(connection, file.c_str(), &record);
  AFCGetFile(connection, file.c_str(), s.file_copy.c_str(), nullptr, nullptr);
  long long cancel_after = input.ConsumeIntegral<long long>();
  AFCDownloadDir(connection, "/r", s.tree_copy.c_str(),
                 input.ConsumeBool() ? cancel_sometimes : nullptr,
                 &cancel_after);
  AFCConnectionClose(connection);

  check_scratch(s);
  std::error_code ignored;
  fs::remove_all(s.tree_copy, ignored);
  fs::remove(s.file_copy, ignored);
  return 0;
}
