// SPDX-License-Identifier: LGPL-2.1-or-later
/*
 * Lumafex: host-side servicing of Apple mobile devices.
 *
 * This is the whole public interface of libLumafex. The ABI is fixed: names,
 * argument types, record layout and result codes do not change.
 *
 * Ownership, in one place:
 *  - Device references (normal, recovery and DFU mode) belong to the platform;
 *    the host receives them through its DeviceEventCallback and never frees
 *    them.
 *  - A service connection handle returned by AFCCreateManager or
 *    CRASHCreateManager belongs to the host until it passes it to
 *    AFCDeleteManager.
 *  - Every AFCFileInfo_t, key list, value list, path and buffer passed in is
 *    allocated and owned by the host. The library keeps no pointer to any of
 *    them after a call returns.
 *  - Strings written into GetDeviceInfo's value list, and the texts returned
 *    by Utf8ToAnsi and AnsiToUtf8, are allocated with malloc and become the
 *    host's: release them with FreeDeviceInfo (value list) or free.
 *
 * Threads:
 *  - Any host thread may call any function. Events reach the callback on
 *    the thread that runs device_connect, one at a time.
 *  - The operations on one device are atomic with respect to each other:
 *    IOSConnect, GetDeviceInfo, intorecovery, AFCCreateManager and
 *    CRASHCreateManager (for a normal-mode reference) and outrecovery (for
 *    a recovery reference) each run whole before the next one on the same
 *    device begins; a second thread's call waits for the first to end.
 *    Operations on different devices run in parallel. IsWiFiConnect and
 *    GetOtherModeProductType only read and never wait.
 *  - A service connection handle is used by one thread at a time; different
 *    handles, of one device or of several, may be used in parallel.
 *  - The string, number, file-open and text routines keep no state and may
 *    run on any number of threads at once.
 *
 * The plain-named part can be included from C; the routines with
 * type-encoded (C++) symbols are declared only for C++.
 */
#ifndef LUMAFEX_H
#define LUMAFEX_H

#include <stddef.h>
#include <stdio.h>

#if defined(_WIN32)
#define LUMAFEX_API __declspec(dllexport)
#else
#define LUMAFEX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Shared types
 * ------------------------------------------------------------------------ */

/* Event codes delivered to the DeviceEventCallback. Codes 3 and 5 are also
 * the modes accepted by GetOtherModeProductType. */
enum {
  EVENT_DEVICE_CONNECT = 1,     /* normal-mode device attached */
  EVENT_DEVICE_DISCONNECT = 2,  /* normal-mode device detached */
  EVENT_DFU_CONNECT = 3,        /* DFU-mode device attached */
  EVENT_DFU_DISCONNECT = 4,     /* DFU-mode device detached */
  EVENT_RECOVERY_CONNECT = 5,   /* recovery-mode device attached */
  EVENT_RECOVERY_DISCONNECT = 6 /* recovery-mode device detached */
};

/* The host's event function: the event code and the platform's device
 * reference (normal-mode for codes 1 and 2, recovery/DFU for 3 to 6).
 * Its result is ignored. */
typedef int (*DeviceEventCallback)(int event, void *device);

/* The host's progress function: bytes done, total bytes, the host's context.
 * Return 0 to go on, anything else to cancel. May be null where accepted. */
typedef int (*ProgressCallback)(long long done, long long total, void *context);

/* File information of one device object, or the summary of a tree.
 * 624 bytes, native byte order; texts are NUL-terminated. */
typedef struct AFCFileInfo_t {
  char reserved_text[512]; /* cleared by AFCGetFileInfoEx; host's to use */
  long long size;          /* bytes of one object, or summed over a tree */
  unsigned int file_count; /* entries that are not directories (trees) */
  unsigned int dir_count;  /* directories below the start (trees) */
  char extra_text[40];     /* the object's "st_nlink" value, if it fits */
  char ifmt[20];           /* type as the device names it: "S_IFDIR", ... */
  char timestamp[32];      /* modification time, decimal nanoseconds */
  unsigned char padding[4];
} AFCFileInfo_t;

/* Hosts read the record by byte offset: the build stops if the layout
 * drifts. C99 has no static assertion, so there an array of negative size
 * does the job. */
#if defined(__cplusplus)
#define LUMAFEX_LAYOUT_CHECK(name, holds) static_assert(holds, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define LUMAFEX_LAYOUT_CHECK(name, holds) _Static_assert(holds, #name)
#else
#define LUMAFEX_LAYOUT_CHECK(name, holds)                                      \
  typedef char lumafex_layout_check_##name[(holds) ? 1 : -1]
#endif
LUMAFEX_LAYOUT_CHECK(record_size, sizeof(AFCFileInfo_t) == 624);
LUMAFEX_LAYOUT_CHECK(reserved_text,
                     offsetof(AFCFileInfo_t, reserved_text) == 0);
LUMAFEX_LAYOUT_CHECK(size, offsetof(AFCFileInfo_t, size) == 512);
LUMAFEX_LAYOUT_CHECK(file_count, offsetof(AFCFileInfo_t, file_count) == 520);
LUMAFEX_LAYOUT_CHECK(dir_count, offsetof(AFCFileInfo_t, dir_count) == 524);
LUMAFEX_LAYOUT_CHECK(extra_text, offsetof(AFCFileInfo_t, extra_text) == 528);
LUMAFEX_LAYOUT_CHECK(ifmt, offsetof(AFCFileInfo_t, ifmt) == 568);
LUMAFEX_LAYOUT_CHECK(timestamp, offsetof(AFCFileInfo_t, timestamp) == 588);
LUMAFEX_LAYOUT_CHECK(padding, offsetof(AFCFileInfo_t, padding) == 620);
#undef LUMAFEX_LAYOUT_CHECK

/* One row of the recovery/DFU product-code table. */
typedef struct irecv_device_row {
  unsigned int product_code; /* (board id << 24) | chip id */
  const char *product_type;  /* "iPhone9,1" and the like */
} irecv_device_row;

/* Opaque platform records handed to the exported notification handlers. */
struct am_recovery_device;
struct am_device_notification_callback_info;

/* ------------------------------------------------------------------------
 * Exported data
 * ------------------------------------------------------------------------ */

/* The host's event function, as last stored by device_connect. */
LUMAFEX_API extern DeviceEventCallback callback;

/* 83 product rows followed by a row {0, NULL}. Read-only. */
LUMAFEX_API extern const irecv_device_row irecv_devices[];

/* ------------------------------------------------------------------------
 * Device access
 * ------------------------------------------------------------------------ */

/* Stores cb in `callback`, registers for recovery/DFU and normal-mode device
 * notifications and runs the calling thread's run loop. Returns 1 when a
 * registration fails, 0 once the run loop has been stopped (see
 * LumafexRunLoop.h on systems other than macOS). A callback that throws
 * ends the run loop too: the exception goes no further, and device_connect
 * returns 0 with both registrations in place, as after a stop. A second
 * call, from any thread, stores its callback for the handlers of both calls
 * (the last one stored wins) and registers both families once more. */
LUMAFEX_API int device_connect(DeviceEventCallback cb);

/* Connects, checks pairing, validates, starts a session and probes for a
 * passcode lock. 0 ready (session open); -1 a step failed or the device was
 * not paired (pairing attempted); -2 pairing refused, passcode locked;
 * -3 session open but the device is passcode locked. */
LUMAFEX_API int IOSConnect(void *device);

/* 1 when the device is attached over Wi-Fi, else 0. */
LUMAFEX_API int IsWiFiConnect(void *device);

/* Reads the values of `keys` (a list ended by a null pointer) into `values`
 * (one entry per key plus a final entry the host sets to null). Each entry
 * becomes a malloc'ed UTF-8 string owned by the host, or null when the
 * device has no value. Numbers come back in decimal, booleans as "true" or
 * "false", data as base64, dates as decimal seconds since 2001-01-01 (the
 * platform's reference date), and any other kind of value as null.
 * Always returns 0; the device is left disconnected without a session. */
LUMAFEX_API int GetDeviceInfo(void *device, const char *const *keys,
                              char **values);

/* Frees the strings GetDeviceInfo wrote into `values`, including those after
 * a missing (null) entry. Entries up to the first null one are not reset;
 * those after it are set to null as they are freed. The array is not freed.
 *
 * Release a list in one of two ways, never both:
 *  - FreeDeviceInfo first; afterwards the host may still free() the entries
 *    after a gap (they are null) and reuse the array;
 *  - or free() every string itself and never pass the list here: passing
 *    a list whose strings were already freed frees them twice.
 * An entry after a gap is freed only while it still holds the string
 * GetDeviceInfo wrote there, at the same address and with the same text;
 * one the host replaced with a string of its own is left to the host.
 * The strings after a gap are remembered, by the list's address, for the
 * 256 lists filled most recently; for a list filled before those, only the
 * entries up to its first null one are freed, and the rest are the host's
 * to free. */
LUMAFEX_API void FreeDeviceInfo(char **values);

/* Sends a normal-mode device into recovery mode; the platform's status. */
LUMAFEX_API int intorecovery(void *device);

/* Makes a recovery-mode device boot normally; the platform's status. */
LUMAFEX_API int outrecovery(void *recovery_device);

/* Copies the product type of a DFU (mode 3) or recovery (mode 5) device into
 * product_type (at least 11 bytes). 0 done; -1 null argument; -2 unknown. */
LUMAFEX_API int GetOtherModeProductType(void *recovery_device, int mode,
                                        char *product_type);

/* ------------------------------------------------------------------------
 * File service (plain names)
 * ------------------------------------------------------------------------ */

/* Opens the "com.apple.afc" / "com.apple.crashreportcopymobile" service.
 * Returns the service connection handle, or null; on some failures the
 * platform status is stored through `status` (may be null). */
LUMAFEX_API void *AFCCreateManager(void *device, int *status);
LUMAFEX_API void *CRASHCreateManager(void *device, int *status);

/* Closes a service connection handle. */
LUMAFEX_API void AFCDeleteManager(void *connection);

/* Fills `info` (cleared first) for one device object. 0, or the platform's
 * status with the record all zeros. */
LUMAFEX_API int AFCGetFileInfoEx(void *connection, const char *path,
                                 AFCFileInfo_t *info);

/* Single-file copies in 131072-byte chunks, progress after every chunk.
 * 0 done; -1 local file unusable, or for a download no "st_size" (a value
 * that is not decimal digits, such as "-1", "12abc" or "", counts as none:
 * nothing is opened), or fewer bytes than that size, or more where the last
 * read shows it (it asks for one byte more than is left when that is less
 * than a chunk); the bytes that came within the size are kept, as after any
 * failure part-way; -22 cancelled, destination deleted; otherwise the
 * platform's status, including a refused close of the uploaded device file
 * (the data may not all be there). A download is not failed by a refused
 * close of the device file it has read in full. An upload of a regular file
 * whose length seeking cannot tell (/proc files: the seek fails, or finds
 * 0) sends what reading it gives, to its end, each report's total being
 * the bytes read so far; other sources that cannot seek (pipes) are sent
 * empty. */
LUMAFEX_API int AFCPutFile(void *connection, const char *local_path,
                           const char *device_path, ProgressCallback progress,
                           void *context);
LUMAFEX_API int AFCGetFile(void *connection, const char *device_path,
                           const char *local_path, ProgressCallback progress,
                           void *context);

/* Removes a device path; the platform's status. */
LUMAFEX_API int AFCDeleteFile(void *connection, const char *path);

/* Adds the totals of a device tree to `info`: size, file_count, dir_count.
 * 0, or the status of the first failing request. */
LUMAFEX_API int AFCGetDirectoryInfoEx(void *connection, const char *path,
                                      AFCFileInfo_t *info);

/* As AFCGetDirectoryInfoEx over the crash-report service (`info` may be
 * null); -3 when a "stacks+backboardd" report is less than seven days old. */
LUMAFEX_API int CRASHGetDirectoryInfoEx(void *connection, const char *path,
                                        AFCFileInfo_t *info);

#ifdef __cplusplus
} /* extern "C" */

/* ------------------------------------------------------------------------
 * Routines exported under type-encoded (C++) symbols
 * ------------------------------------------------------------------------ */

/* Notification handlers; the platform calls them, hosts normally do not.
 * A null record given to notification reports nothing. */
LUMAFEX_API void notification(am_device_notification_callback_info *info);
LUMAFEX_API void am_dfuconnect(am_recovery_device *device);
LUMAFEX_API void am_dfudisconnect(am_recovery_device *device);
LUMAFEX_API void am_recoveryconnect(am_recovery_device *device);
LUMAFEX_API void am_recoverydisconnect(am_recovery_device *device);

/* Adds the totals of a local tree to `info`. 0; -1 a path is missing,
 * unreadable or too long (also a link loop), or the root is empty or only
 * separators ("/", "\\"); -2 a directory can't be listed. */
LUMAFEX_API int AFCGetLocalDirectoryInfoEx(char const *path,
                                           AFCFileInfo_t *info);

/* Creates a device directory; the platform's status. */
LUMAFEX_API int AFCMkdir(void *connection, char const *path);

/* Whole-tree copies with one progress report per file. 0 done; -1 / -2 local
 * failures (see the documentation); -22 cancelled; else the platform's.
 * A local root that is empty or only separators ("", "/", "\\", "//") is
 * refused with -1 before anything is done: its children would be named
 * from the file system's root. A device root of "" or "/" is the top of
 * the service's tree. Nothing is written outside the local root: names a
 * device lists that are not one path component end the download with -1,
 * and no local link below the root is followed. The local root is opened
 * by its path (a link there, the host's own, is followed once, at the
 * start); every entry below it is made inside its parent directory, held
 * open, and nothing found where an entry goes, already there or put there
 * while the copy runs, is written through. A file is written under a new
 * hidden name (".NAME.lumafex-XXXXXX") beside its entry and renamed over
 * it once complete: a regular file there is replaced (its permission bits
 * kept; other hard links to it keep the old contents), and so is a link
 * (the link, not what it points to); a directory, named pipe, socket or
 * device node there ends the download with -1 and is not opened. A file
 * that fails or is cancelled leaves its entry as it was. A directory
 * replaces a link at its name; a file there ends the download with -1.
 * A directory the copy holds keeps receiving its files
 * when it is moved meanwhile. A symbolic link on the device is made again
 * as a local link (counted like a file) when its target is relative and
 * has no ".." component, and left out otherwise; it is never followed on
 * the device. A device root that is itself a link is refused with -1
 * before anything is made. A file whose "st_size" is missing or not a
 * number ends the download with -1 (see AFCGetFile). An upload
 * follows local links, and refuses with -1, before it sends anything, a
 * tree in which a path below either root would need more than 511 bytes.
 * The device follows its own links, so an upload looks first at what the
 * device has where its entries go (the device root, and the names each
 * directory it made lists already) and ends with -1, before anything is
 * written through it, at a device link there; the link stays. */
LUMAFEX_API int AFCDownloadDir(void *connection, char const *device_path,
                               char const *local_path,
                               int (*progress)(long long, long long, void *),
                               void *context);
LUMAFEX_API int AFCUploadDir(void *connection, char const *local_path,
                             char const *device_path,
                             int (*progress)(long long, long long, void *),
                             void *context);

/* Bounded string, memory and number routines. Result codes: 0 success,
 * 1 destination too small (fopen_s: path of 256 bytes or more), 2 open
 * failed, 3 null pointer. A failing routine leaves its destination as it
 * was; fopen_s, as on Windows, stores a null stream when the open fails
 * (2) or the path is too long (1), and leaves it as it was only for a null
 * argument (3). Sizes and counts of 0 or less never let a routine write: a
 * negative size is "too small" (1); a negative memcpy_s count is refused
 * with 1. memcpy_s copies overlapping regions correctly, as memmove. */
LUMAFEX_API int strcpy_s(char *dest, int size, char const *src);
LUMAFEX_API int strcat_s(char *dest, int size, char const *src);
LUMAFEX_API int memcpy_s(void *dest, int size, void const *src, int count);
/* Radix 2 to 36 (digits past 9 are lower-case letters); any other radix
 * gives 1 without writing. Negative values are written as the unsigned
 * number of the same bits, without a sign. */
LUMAFEX_API int _itoa_s(int value, char *dest, int size, int radix);
LUMAFEX_API int _i64toa_s(long long value, char *dest, int size, int radix);
/* Unsigned decimal digits only; saturates at 9223372036854775807; any other
 * character gives 0; a null pointer gives 0. */
LUMAFEX_API long long _atoi64(char const *text);
LUMAFEX_API int fopen_s(FILE **stream, char const *path, char const *mode);
/* 1 if bit `bit` (0 to 31) of value is set, else 0; 0 for other bits. */
LUMAFEX_API int bittest(unsigned int value, int bit);

/* Text conversion through iconv: 0 or -1. code_convert clears `out` and
 * leaves its last byte for the terminator, so a text it converts is always
 * NUL-terminated: one that would fill all out_size bytes fails with -1 (the
 * part converted stays, terminated); out_size must be at least 1.
 * Utf8ToAnsi and AnsiToUtf8 store a malloc'ed NUL-terminated text through
 * `result` on success (free it); on failure `result` is left as it was.
 * All may run on any number of threads at once. */
LUMAFEX_API int code_convert(char *from_charset, char *to_charset, char *in,
                             int in_length, char *out, int out_size);
LUMAFEX_API int Utf8ToAnsi(char const *utf8, char *&result);
LUMAFEX_API int AnsiToUtf8(char const *ansi, char *&result);
/* Multibyte text to wide characters, in the character encoding the
 * environment names (LC_ALL, LC_CTYPE, LANG), read afresh on each call.
 * Safe from any thread: the process's locale, and the calling thread's, are
 * left as they were. Conversion stops at the first invalid sequence. Null
 * gives an empty string. */
LUMAFEX_API std::wstring A_TO_W(char const *text);

#endif /* __cplusplus */

#endif /* LUMAFEX_H */
