// SPDX-License-Identifier: LGPL-2.1-or-later
// What the lumafex tool needs beyond the library's interface: directory
// listings, renames and the file system's figures on a connection handle;
// device values of every kind and domain; pairing, validation, unpairing
// and this computer's pair records; usbmuxd's list of attached devices; and
// what identifies a recovery- or DFU-mode device.
//
// The tool links the library's own objects statically (lumafex_internal),
// so the device references and connection handles that the interface
// hands it are the ones these functions take: one instance of the
// library's code, one registry of devices. libLumafex.so exports none of
// this. Only plain C++ types cross this header; no type of
// libimobiledevice or libplist.
//
// Statuses are the back end's (status_map.h): 0, an AFC status from 1 to
// 33, or 0xe80nnnnn.
#ifndef LUMAFEX_PLATFORM_IMOBILEDEVICE_TOOL_EXTRAS_TOOL_EXTRAS_H
#define LUMAFEX_PLATFORM_IMOBILEDEVICE_TOOL_EXTRAS_TOOL_EXTRAS_H

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumafex::tool_extras {

using TextPairs = std::vector<std::pair<std::string, std::string>>;

// ---- On a connection handle from AFCCreateManager or CRASHCreateManager.

// The names in the directory `path`, in the device's order, "." and ".."
// left out.
int32_t list_directory(void *connection, const std::string &path,
                       std::vector<std::string> *names);

// The file information of `path` as the device gives it: st_ifmt, st_size,
// st_nlink, st_mtime, LinkTarget, ..., in the device's order.
int32_t file_information(void *connection, const std::string &path,
                         TextPairs *pairs);

// The file information of each of `paths`, in their order, asked many at a
// time: the device answers requests in the order they come, so the round
// trips overlap. One that fails is asked again alone before its failure
// counts (a device may refuse requests in flight).
struct InformationRead {
  int32_t status = 0;
  TextPairs pairs;
};
std::vector<InformationRead>
file_informations(void *connection, const std::vector<std::string> &paths);

// Renames `from` to `to` on the device (the device's own rename: a
// directory moves with all it holds, and an existing file at `to` is
// replaced).
int32_t rename_path(void *connection, const std::string &from,
                    const std::string &to);

// Removes `path` with everything in it in one request, the device walking
// the tree itself. A device without that operation answers 6 or 15; one
// that refuses part of the tree may have removed the rest already.
int32_t remove_path_and_contents(void *connection, const std::string &path);

// Sets the modification time of the device file or directory `path`, in
// nanoseconds since the epoch, as a phone lets its computer do.
int32_t set_modification_time(void *connection, const std::string &path,
                              long long nanoseconds);

// The file system's figures: Model, FSTotalBytes, FSFreeBytes,
// FSBlockSize.
int32_t file_system_information(void *connection, TextPairs *pairs);

// AFCGetFile and AFCDownloadDir into a file or directory the tool holds
// open (its temporary one beside the destination), which is written
// through that descriptor and never looked up by name: with the same
// progress reports and results. The descriptor stays the caller's. The tree
// download keeps the device's modification times of the files and
// directories it makes. With the context it calls `measured` (when given)
// once its measuring walk is over, before the first file, and
// `time_not_kept` for each file or directory whose modification time the
// local file system would not set (its device path, the errno); the copy
// goes on.
using CopyProgress = int (*)(long long done, long long total, void *context);
using MeasuredNotice = void (*)(void *context);
using TimeNotKeptNotice = void (*)(const char *device_path, int error,
                                   void *context);

// The device files a run of downloads comes to next, in order: their
// information and opening go out while the current one is copied (as a
// tree download asks ahead). forget_expected_downloads drops what was not
// taken; call it once the run ends, whichever way.
void expect_downloads(void *connection, const std::vector<std::string> &paths);
void forget_expected_downloads(void *connection);
int32_t download_file_into(void *connection, const std::string &device_path,
                           int local_file, CopyProgress progress,
                           void *context);
int32_t download_tree_into(void *connection, const std::string &device_path,
                           int local_directory, CopyProgress progress,
                           void *context, MeasuredNotice measured = nullptr,
                           TimeNotKeptNotice time_not_kept = nullptr);

// AFCUploadDir, telling `stopped_at` (with the context) the local and
// device paths of the file whose copy failed, where one did: a full
// device's cut file is named by the walk itself, never guessed.
using StoppedAtNotice = void (*)(const char *local_path,
                                 const char *device_path, void *context);
int32_t upload_tree_from(void *connection, const std::string &local_path,
                         const std::string &device_path, CopyProgress progress,
                         void *context, StoppedAtNotice stopped_at);

// ---- Device values, of every kind the device keeps.

struct DeviceValue {
  enum class Kind {
    string,
    integer,
    real,
    boolean,
    data,
    date,
    array,
    dictionary,
    other
  };
  Kind kind = Kind::other;
  std::string text;      // string; data as base64; date as ISO 8601 UTC
  long long integer = 0; // integer; boolean as 0 or 1
  double real = 0;
  std::vector<DeviceValue> items;                           // array
  std::vector<std::pair<std::string, DeviceValue>> members; // dictionary
};

struct ValuesRead {
  bool paired = true; // false: not brought up, for want of a pairing
  int bring_up = 0;   // what IOSConnect would return: 0, -1, -2 or -3
  int32_t status = 0; // of the value request, once the device was up
  DeviceValue value;
};

// Brings the device up as GetDeviceInfo does, reads `key` of `domain` (""
// for the default domain; an empty key for every value of the domain, as
// a dictionary), and leaves the device disconnected. A device this
// computer is not paired with is not asked to pair (reading is no reason
// to put the trust alert on its screen): it is only connected, and
// bring_up is -1. A device that could not be brought up is still asked,
// and answers what it tells anyone.
ValuesRead read_device_values(void *device, const std::string &domain,
                              const std::string &key);

// Whether this computer holds a pairing the device has not refused (what
// decides whether a bring-up pairs); no device I/O beyond usbmuxd.
bool is_paired(void *device);

// Whether a paired device that refuses its services with PasswordProtected
// does so because it has not been unlocked since it restarted (rather than
// for a locked screen): brought up, it is asked to start the file service
// with this computer's escrow bag, which a phone refuses then (MissingValue)
// and only then. Leaves the device disconnected.
bool locked_since_restart(void *device);

// ---- Services beyond files. Each brings the device up as IOSConnect
// does, without pairing it (bring_up says how far it got when it failed,
// and then nothing else is asked), and leaves lockdown disconnected. Each
// request and reply is bounded in time (kIoTimeoutSeconds) and size.

struct ServiceResult {
  bool paired = true; // false: not brought up, for want of a pairing
  int bring_up = 0;   // what IOSConnect would return: 0, -1, -2 or -3
  int32_t status = 0; // of the service's requests, once the device was up
};

// Sets the device's name (lockdown's DeviceName).
ServiceResult set_device_name(void *device, const std::string &name);

// The first IORegistry entry of class `entry_class` (IOPMPowerSource for
// the battery), as diagnostics_relay gives it.
ServiceResult io_registry_entry(void *device, const std::string &entry_class,
                                DeviceValue *entry);

// Asks the device to restart, or to shut down, as soon as this computer
// has closed its diagnostics_relay connection (which this does).
ServiceResult power_off_device(void *device, bool restart);

// The installed apps of `type` ("User", "System" or "Any"), each a
// dictionary of installation_proxy's attributes (CFBundleIdentifier,
// CFBundleDisplayName, CFBundleShortVersionString, CFBundleVersion,
// ApplicationType).
ServiceResult installed_apps(void *device, const std::string &type,
                             std::vector<DeviceValue> *apps);

// The device's live log (syslog_relay), as it comes.
class LogStream {
public:
  static ServiceResult open(void *device, std::unique_ptr<LogStream> *stream);
  ~LogStream();
  LogStream(const LogStream &) = delete;
  LogStream &operator=(const LogStream &) = delete;
  // Appends what arrives within `wait_ms` to *bytes (nothing is no
  // failure); a non-zero status once the device has closed the log.
  int32_t read(std::string *bytes, unsigned wait_ms);

  struct Stream;

private:
  explicit LogStream(std::unique_ptr<Stream> stream);
  std::unique_ptr<Stream> stream_;
};

// ---- Pairing.

// The UDID the device attached with; no device I/O.
std::string device_udid(void *device);

// Asks the device to pair with this computer. 0, or the status: 0xe8010013
// the trust alert is waiting for an answer, 0xe8010012 the user chose
// "Don't Trust", 0xe800001a locked with a passcode, ...
int32_t pair_device(void *device);

struct Validation {
  bool has_record = false; // this computer holds a pair record
  int32_t validation = 0;  // the device's check of the pairing
  int32_t session = 0;     // a session start with the record
};

// Checks the pairing without changing it (no trust alert): the record, the
// device's validation, a session start and stop.
Validation validate_pairing(void *device);

struct Unpairing {
  bool had_record = false;     // this computer held a pair record before
  int32_t device_status = 0;   // the device's answer to the request to forget
  bool record_removed = false; // this computer's record is gone
  int32_t record_status = 0;   // why it could not be removed
};

// Asks the device to forget this computer, and removes this computer's pair
// record for it, also when the device has forgotten it already.
Unpairing unpair_device(void *device);

struct PairRecord {
  std::string udid;
  std::string host_id;       // "" when the record has none
  std::string system_buid;   // the same
  bool has_wifi_mac = false; // the record lets the device sync over Wi-Fi
};

// This computer's pair record for `udid`, as usbmuxd gives it; false when
// there is none. The record's keys are never read out.
bool read_pair_record(const std::string &udid, PairRecord *record);

// The UDIDs of the records in usbmuxd's own directory (/var/lib/lockdown),
// sorted; false when that directory cannot be read (it is usbmuxd's, and
// usually readable only by it and root).
bool stored_pair_record_udids(std::vector<std::string> *udids,
                              std::string *directory);

// ---- usbmuxd.

struct AttachedDevice {
  std::string udid;
  bool wifi = false;
};

// The normal-mode devices usbmuxd reports attached at this moment; a
// status when it cannot be asked.
int32_t usbmuxd_devices(std::vector<AttachedDevice> *devices);

// ---- Recovery and DFU mode.

struct RestoreDevice {
  bool dfu = false;
  unsigned long long ecid = 0; // 0 when unknown
  uint32_t chip_id = 0;
  uint32_t board_id = 0;
  std::string identity; // the ECID's text, or the USB serial text
};

// What identifies a recovery- or DFU-mode reference from the device events.
RestoreDevice restore_device(void *device);

// How many devices in recovery or DFU mode are on USB at this moment, of
// the kinds the device events report; -1 when the bus cannot be asked.
int restore_devices_on_usb();

} // namespace lumafex::tool_extras

#endif
