# SPDX-License-Identifier: LGPL-2.1-or-later
# On Linux everything is built as Debian builds its packages with
# hardening=+all: position-independent executables, the stack protector,
# fortified libc calls (which need the optimiser, so not in Debug), format
# strings that cannot be attacker-controlled, read-only relocations and
# immediate binding; and, as dpkg adds them from 1.22 on and hardening-check
# asks for them already, stack-clash protection and control-flow
# protection (CET on x86, branch protection on arm64). The flags go where dpkg-buildflags puts them, in
# CMAKE_<LANG>_FLAGS and the linker flags, so that they reach every target,
# also one that drops the directory's options (the USB host preload).
# The sanitizer and fuzzer builds go without: their runtimes intercept the
# same calls. debian/rules turns this off, dpkg-buildflags giving the same.
set(LUMAFEX_HARDENED OFF)
if(NOT LUMAFEX_HARDENING OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR
   LUMAFEX_SANITIZE OR LUMAFEX_THREAD_SANITIZER OR LUMAFEX_BUILD_FUZZERS)
  return()
endif()

set(LUMAFEX_HARDENED ON)
include(CheckPIESupported)
check_pie_supported()
set(LUMAFEX_HARDENING_FLAGS
  "-fstack-protector-strong -fstack-clash-protection -Wformat -Werror=format-security")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64|i[3-6]86)$")
  string(APPEND LUMAFEX_HARDENING_FLAGS " -fcf-protection")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  string(APPEND LUMAFEX_HARDENING_FLAGS " -mbranch-protection=standard")
endif()
foreach(language C CXX)
  string(APPEND CMAKE_${language}_FLAGS " ${LUMAFEX_HARDENING_FLAGS}")
  foreach(config RELEASE RELWITHDEBINFO MINSIZEREL)
    string(APPEND CMAKE_${language}_FLAGS_${config} " -D_FORTIFY_SOURCE=2")
  endforeach()
endforeach()
foreach(kind EXE SHARED MODULE)
  string(APPEND CMAKE_${kind}_LINKER_FLAGS " -Wl,-z,relro -Wl,-z,now")
endforeach()
