// SPDX-License-Identifier: LGPL-2.1-or-later
// Runs a fuzz target's entry point over the files of its corpus folders, so
// that an ordinary build (no clang, no libFuzzer) compiles and links every
// target with the sources it lists and replays its corpus as a test: a
// sanitizer build then checks each stored input as well.
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

bool replay_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                          std::istreambuf_iterator<char>()};
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()),
                         bytes.size());
  return true;
}

// Replays every regular file directly inside `folder`; returns how many.
int replay_folder(const std::string &folder, bool *failed) {
  DIR *dir = opendir(folder.c_str());
  if (dir == nullptr) {
    std::fprintf(stderr, "cannot open corpus folder %s\n", folder.c_str());
    *failed = true;
    return 0;
  }
  int count = 0;
  while (const dirent *entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    if (!replay_file(folder + "/" + name)) {
      std::fprintf(stderr, "cannot read %s/%s\n", folder.c_str(), name.c_str());
      *failed = true;
      continue;
    }
    ++count;
  }
  closedir(dir);
  return count;
}

} // namespace

int main(int argc, char **argv) {
  if (LLVMFuzzerInitialize != nullptr)
    LLVMFuzzerInitialize(&argc, &argv);
  bool failed = false;
  int count = 0;
  for (int i = 1; i < argc; ++i)
    count += replay_folder(argv[i], &failed);
  std::printf("replayed %d inputs\n", count);
  return failed || count == 0 ? 1 : 0;
}
