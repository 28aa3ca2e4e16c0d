#include "copy_diagnosis.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device_listing.h"
#include "tool_failure.h"

namespace lumafex_tool {
namespace {

// The errno of writing one byte into `fd`, or 0.
int write_one_byte(int fd) {
  char byte = 0;
  ssize_t written = write(fd, &byte, 1);
  return written == 1 ? 0 : errno;
}

// A link target that could lead a copy out of its tree.
bool leads_outside(const std::string &target) {
  if (target.empty() || target[0] == '/')
    return true;
  size_t at = 0;
  while (at <= target.size()) {
    size_t slash = target.find('/', at);
    if (slash == std::string::npos)
      slash = target.size();
    if (target.compare(at, slash - at, "..") == 0 && slash - at == 2)
      return true;
    at = slash + 1;
  }
  return false;
}

} // namespace

std::optional<std::string> local_write_problem(const std::string &local_path) {
  struct stat status {};
  int error = 0;
  if (stat(local_path.c_str(), &status) == 0 && S_ISCHR(status.st_mode)) {
    int fd = open(local_path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
      return std::string(strerror(errno));
    error = write_one_byte(fd);
    close(fd);
  } else {
    std::string directory = local_path;
    if (stat(local_path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
      size_t slash = local_path.rfind('/');
      directory = slash == std::string::npos ? "."
                  : slash == 0               ? "/"
                                             : local_path.substr(0, slash);
    }
    std::string probe = directory + "/.lumafex-probe-XXXXXX";
    int fd = mkstemp(probe.data());
    if (fd < 0)
      return std::string(strerror(errno));
    error = write_one_byte(fd);
    if (error == 0 && fsync(fd) != 0)
      error = errno;
    close(fd);
    unlink(probe.c_str());
  }
  if (error == 0)
    return std::nullopt;
  return std::string(strerror(error));
}

std::optional<std::string> hostile_name_below(void *connection,
                                              const std::string &root) {
  std::optional<std::string> found;
  try {
    walk_device_tree(connection, root,
                     [&](const std::string &directory,
                         const std::vector<DeviceEntry> &entries) {
                       for (const DeviceEntry &entry : entries)
                         if (!entry.plain_name && !found)
                           found = "the device listed " +
                                   shown_name(entry.name) + " in " + directory +
                                   ", which is not one plain name";
                       if (found)
                         throw ToolFailure(*found); // stop the walk
                     });
  } catch (const ToolFailure &) {
  }
  return found;
}

std::vector<LeftOutLink> links_left_out(void *connection,
                                        const std::string &root) {
  std::vector<LeftOutLink> links;
  try {
    walk_device_tree(
        connection, root,
        [&](const std::string &, const std::vector<DeviceEntry> &entries) {
          for (const DeviceEntry &entry : entries)
            if (entry.plain_name && entry.ifmt == "S_IFLNK" &&
                leads_outside(entry.link_target))
              links.push_back({entry.path, entry.link_target});
        });
  } catch (const ToolFailure &) {
    // What could be read is what can be told.
  }
  return links;
}

} // namespace lumafex_tool
