// SPDX-License-Identifier: LGPL-2.1-or-later
// com.apple.mobile.house_arrest: VendContainer of an app signed for
// development, or VendDocuments of an app that shares its documents
// ({Command, Identifier}), is answered {Status: Complete}, and the
// connection then speaks AFC on that app's container (or its Documents
// folder), confined to it as the main tree is to its root. Other apps are
// InstallationLookupFailed; an app the device does not have (or one
// without a container) is ApplicationLookupFailed.
#ifndef LUMAFEX_VDEVICE_SERVICES_HOUSE_ARREST_H
#define LUMAFEX_VDEVICE_SERVICES_HOUSE_ARREST_H

#include <filesystem>
#include <functional>

#include "services/app_catalog.h"

namespace lumafex_vdevice {

// Serves the request, then `serve_afc_at(container)` on the same
// connection. Does not close `fd`.
void serve_house_arrest(
    int fd, AppCatalog &catalog,
    const std::function<void(const std::filesystem::path &)> &serve_afc_at);

} // namespace lumafex_vdevice

#endif
