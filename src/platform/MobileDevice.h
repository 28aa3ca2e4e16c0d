// SPDX-License-Identifier: LGPL-2.1-or-later
// The device platform the library's logic is written against.
//
// These are the MobileDevice operations, with the names, argument orders and
// meanings the logic relies on. On macOS the private MobileDevice framework
// provides them; elsewhere exactly one back end linked in by CMake does:
//   - src/platform/imobiledevice: libimobiledevice, libusbmuxd, libplist and
//     libirecovery (production on Linux);
//   - src/platform/fake: a scriptable in-process device model (unit tests).
// No type of a back end appears in this header or above src/platform/.
//
// Every status is a 32-bit integer, 0 for success. The only status the logic
// tells apart is kAMDPasswordProtectedError.
//
// Besides the framework's own operations, two Platform* helpers release what
// the framework leaves to the caller; each back end (Apple included) defines
// them.
#ifndef LUMAFEX_PLATFORM_MOBILEDEVICE_H
#define LUMAFEX_PLATFORM_MOBILEDEVICE_H

#include <stdint.h>

#include "CoreFoundation.h"

#ifdef __cplusplus
extern "C" {
#endif

// 0xe800001a: pairing or service start refused because of a passcode lock.
#define kAMDPasswordProtectedError ((int32_t)0xe800001a)

// Opaque references; the platform owns them for the life of the process.
struct am_device;
struct am_recovery_device;
struct am_device_notification;
typedef struct am_device *AMDeviceRef;
typedef struct am_recovery_device *AMRecoveryDeviceRef;
typedef struct am_device_notification *AMDeviceNotificationRef;
typedef struct am_service_connection *AMDServiceConnectionRef;

// Message numbers in am_device_notification_callback_info::msg.
enum {
  ADNCI_MSG_CONNECTED = 1,
  ADNCI_MSG_DISCONNECTED = 2,
  ADNCI_MSG_UNKNOWN = 3,
  ADNCI_MSG_PAIRED = 4 // the library reports this one as "connected" too
};

// The record a normal-mode notification carries: the device at offset 0,
// the message number at offset 8.
struct am_device_notification_callback_info {
  struct am_device *dev;
  uint32_t msg;
};

typedef void (*am_device_notification_callback)(
    struct am_device_notification_callback_info *info);
typedef void (*am_restore_device_notification_callback)(
    struct am_recovery_device *device);

// AFC objects.
typedef struct afc_connection *AFCConnectionRef;
typedef struct afc_dictionary *AFCDictionaryRef; // file information handle
typedef struct afc_directory *AFCDirectoryRef;
typedef uint64_t AFCFileRef;

// AFCFileRefOpen modes.
enum { kAFCModeRead = 2, kAFCModeWrite = 3 };

// ---- Notifications: delivered on the run loop of the subscribing thread.
int32_t AMRestoreRegisterForDeviceNotifications(
    am_restore_device_notification_callback dfu_connect,
    am_restore_device_notification_callback recovery_connect,
    am_restore_device_notification_callback dfu_disconnect,
    am_restore_device_notification_callback recovery_disconnect,
    uint32_t unused, void *context);
int32_t AMDeviceNotificationSubscribe(am_device_notification_callback handler,
                                      uint32_t unused0, uint32_t unused1,
                                      void *context,
                                      AMDeviceNotificationRef *subscription);

// ---- Normal-mode device.
int32_t AMDeviceConnect(AMDeviceRef device);
int32_t AMDeviceDisconnect(AMDeviceRef device);
int32_t AMDeviceIsPaired(AMDeviceRef device); // non-zero when paired
int32_t AMDevicePair(AMDeviceRef device);
int32_t AMDeviceValidatePairing(AMDeviceRef device);
int32_t AMDeviceStartSession(AMDeviceRef device);
int32_t AMDeviceStopSession(AMDeviceRef device);
int32_t AMDeviceEnterRecovery(AMDeviceRef device);
// Plain service start; *handle receives the service's socket.
int32_t AMDeviceStartService(AMDeviceRef device, CFStringRef service_name,
                             int *handle, uint32_t *unknown);
int32_t AMDeviceSecureStartService(AMDeviceRef device,
                                   CFStringRef service_name,
                                   CFDictionaryRef options,
                                   AMDServiceConnectionRef *connection);
int AMDServiceConnectionGetSocket(AMDServiceConnectionRef connection);
void *AMDServiceConnectionGetSecureIOContext(AMDServiceConnectionRef connection);
// A value of the domain (0: the default domain), or null. The caller
// releases it. Strings, numbers, booleans, data and dates may come back.
CFTypeRef AMDeviceCopyValue(AMDeviceRef device, CFStringRef domain,
                            CFStringRef key);
int32_t AMDeviceGetInterfaceType(AMDeviceRef device); // 1 USB, 2 Wi-Fi

// ---- Recovery and DFU mode.
int32_t AMRecoveryModeDeviceSetAutoBoot(AMRecoveryDeviceRef device,
                                        Boolean enable);
int32_t AMRecoveryModeDeviceReboot(AMRecoveryDeviceRef device);
// (board id << 24) | chip id, or 0 when unknown.
uint32_t AMRecoveryModeDeviceGetProductType(AMRecoveryDeviceRef device);
uint32_t AMDFUModeDeviceGetProductType(AMRecoveryDeviceRef device);

// ---- AFC client over a started service's socket.
int32_t AFCConnectionOpen(int socket, uint32_t io_timeout,
                          AFCConnectionRef *connection);
int32_t AFCConnectionClose(AFCConnectionRef connection);
int32_t AFCFileRefOpen(AFCConnectionRef connection, const char *path,
                       uint64_t mode, uint32_t flags, AFCFileRef *file);
// *length: bytes wanted in, bytes delivered out (0 at the end of the file).
int32_t AFCFileRefRead(AFCConnectionRef connection, AFCFileRef file,
                       void *buffer, uint32_t *length);
int32_t AFCFileRefWrite(AFCConnectionRef connection, AFCFileRef file,
                        const void *buffer, uint32_t length);
int32_t AFCFileRefClose(AFCConnectionRef connection, AFCFileRef file);
int32_t AFCFileInfoOpen(AFCConnectionRef connection, const char *path,
                        AFCDictionaryRef *info);
// The next text pair; *key and *value are null past the end. The texts
// belong to the handle and stay valid until AFCKeyValueClose.
int32_t AFCKeyValueRead(AFCDictionaryRef info, char **key, char **value);
int32_t AFCKeyValueClose(AFCDictionaryRef info);
int32_t AFCDirectoryOpen(AFCConnectionRef connection, const char *path,
                         AFCDirectoryRef *directory);
// The next name ("." and ".." included); *name is null past the end. The
// name belongs to the handle and is valid until the next call on it.
int32_t AFCDirectoryRead(AFCConnectionRef connection, AFCDirectoryRef directory,
                         char **name);
int32_t AFCDirectoryClose(AFCConnectionRef connection,
                          AFCDirectoryRef directory);
int32_t AFCDirectoryCreate(AFCConnectionRef connection, const char *path);
int32_t AFCRemovePath(AFCConnectionRef connection, const char *path);

// ---- Releases the framework leaves to its caller.
// Closes the socket AMDeviceStartService returned.
void PlatformServiceHandleClose(int handle);
// Invalidates and releases a service connection the library will not use.
void PlatformServiceConnectionRelease(AMDServiceConnectionRef connection);

#ifdef __cplusplus
} // extern "C"
#endif

#endif // LUMAFEX_PLATFORM_MOBILEDEVICE_H
