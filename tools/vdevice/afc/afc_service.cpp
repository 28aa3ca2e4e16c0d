#include "afc_service.h"

#include "afc_session.h"
#include "net/unique_fd.h"

#include <cstdio>
#include <exception>

namespace lumafex_vdevice {

namespace {
constexpr const char *kDefaultModel = "iPhone10,3";
}

std::uint64_t afc_requests_served() { return afc::AfcSession::served(); }

void serve_afc(int fd, const std::filesystem::path &root,
               const AfcFaults &faults) {
  serve_afc(fd, root, faults, kDefaultModel);
}

void serve_afc(int fd, const std::filesystem::path &root,
               const AfcFaults &faults, const std::string &model) {
  UniqueFd socket(fd);
  // Nothing below should throw but allocation; a connection that cannot be
  // served is closed rather than taking the device down with it.
  try {
    afc::AfcSession session(fd, root, faults, model);
    session.run();
  } catch (const std::exception &error) {
    std::fprintf(stderr, "lumafex-vdevice: AFC connection ended: %s\n",
                 error.what());
  }
}

} // namespace lumafex_vdevice
