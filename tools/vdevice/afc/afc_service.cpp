// SPDX-License-Identifier: LGPL-2.1-or-later
#include "afc_service.h"

#include "afc_session.h"
#include "net/unique_fd.h"

#include <cstdio>
#include <exception>

namespace lumafex_vdevice {

std::uint64_t afc_requests_served() { return afc::AfcSession::served(); }

void serve_afc(int fd, const std::filesystem::path &root,
               const AfcFaults &faults, const AfcIdentity &identity) {
  UniqueFd socket(fd);
  // Nothing below should throw but allocation; a connection that cannot be
  // served is closed rather than taking the device down with it.
  try {
    afc::AfcSession session(fd, root, faults, identity);
    session.run();
  } catch (const std::exception &error) {
    std::fprintf(stderr, "lumafex-vdevice: AFC connection ended: %s\n",
                 error.what());
  }
}

} // namespace lumafex_vdevice
