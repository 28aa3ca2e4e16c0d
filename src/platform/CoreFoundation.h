// SPDX-License-Identifier: LGPL-2.1-or-later
// The CoreFoundation subset the library's logic and back ends use.
//
// On Apple systems this is the real framework. Elsewhere it is our own small
// implementation (src/platform/corefoundation/): reference-counted strings,
// numbers, booleans, data and dates, enough for device values, and a run loop
// per thread that blocks in CFRunLoopRun and runs work posted to it from other
// threads, in order. Only CFRunLoopGetCurrent and CFRunLoopStop are exported
// from the shared library; everything else stays internal.
#ifndef LUMAFEX_PLATFORM_COREFOUNDATION_H
#define LUMAFEX_PLATFORM_COREFOUNDATION_H

#if defined(__APPLE__)
#include <CoreFoundation/CoreFoundation.h>
#else

#include <stddef.h>
#include <stdint.h>

#include "LumafexRunLoop.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef const void *CFTypeRef;
typedef const struct __CFAllocator *CFAllocatorRef;
typedef const struct __CFString *CFStringRef;
typedef const struct __CFNumber *CFNumberRef;
typedef const struct __CFBoolean *CFBooleanRef;
typedef const struct __CFData *CFDataRef;
typedef const struct __CFDate *CFDateRef;
typedef const struct __CFDictionary *CFDictionaryRef;
typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef uint32_t CFStringEncoding;
typedef unsigned char Boolean;
typedef double CFAbsoluteTime; // seconds since 2001-01-01 00:00:00 UTC
typedef CFIndex CFNumberType;

#define kCFAllocatorDefault ((CFAllocatorRef)0)
enum { kCFStringEncodingUTF8 = 0x08000100 };
enum { kCFNumberSInt32Type = 3, kCFNumberSInt64Type = 4, kCFNumberDoubleType = 13 };

// Objects: every Create/Copy result is released with CFRelease.
CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);
CFTypeID CFGetTypeID(CFTypeRef object);
CFTypeID CFStringGetTypeID(void);
CFTypeID CFNumberGetTypeID(void);
CFTypeID CFBooleanGetTypeID(void);
CFTypeID CFDataGetTypeID(void);
CFTypeID CFDateGetTypeID(void);

// Strings hold UTF-8; their length counts UTF-16 code units, as Apple's do.
// Invalid UTF-8 makes CFStringCreateWithCString return null.
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator,
                                      const char *text,
                                      CFStringEncoding encoding);
CFIndex CFStringGetLength(CFStringRef string);
// Writes the NUL-terminated text; false (and nothing useful) if it does not
// fit in size bytes.
Boolean CFStringGetCString(CFStringRef string, char *buffer, CFIndex size,
                           CFStringEncoding encoding);

CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type,
                           const void *value);
Boolean CFNumberIsFloatType(CFNumberRef number);
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void *value);

extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
Boolean CFBooleanGetValue(CFBooleanRef boolean);

CFDataRef CFDataCreate(CFAllocatorRef allocator, const uint8_t *bytes,
                       CFIndex length);
CFIndex CFDataGetLength(CFDataRef data);
const uint8_t *CFDataGetBytePtr(CFDataRef data);

CFDateRef CFDateCreate(CFAllocatorRef allocator, CFAbsoluteTime at);
CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date);

// Constant strings: interned, never freed; CFRelease on them does nothing.
CFStringRef LumafexConstantString(const char *text);
#define CFSTR(text) LumafexConstantString("" text "")

// Runs the calling thread's run loop until CFRunLoopStop is called for it.
void CFRunLoopRun(void);

#ifdef __cplusplus
} // extern "C"
#endif

#endif // __APPLE__
#endif // LUMAFEX_PLATFORM_COREFOUNDATION_H
