// SPDX-License-Identifier: LGPL-2.1-or-later
// com.apple.mobile.mobile_image_mounter of a phone without a developer
// image: LookupImage finds none (an empty ImageSignature list), an image
// sent with ReceiveBytes is taken, and MountImage refuses it
// (ImageMountFailed); UnmountImage finds nothing mounted. The
// developer-image services stay InvalidService accordingly.
#ifndef LUMAFEX_VDEVICE_SERVICES_IMAGE_MOUNTER_H
#define LUMAFEX_VDEVICE_SERVICES_IMAGE_MOUNTER_H

namespace lumafex_vdevice {

// Serves requests until the client closes or hangs up. Does not close
// `fd`.
void serve_image_mounter(int fd);

} // namespace lumafex_vdevice

#endif
