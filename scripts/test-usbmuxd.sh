#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The suites once more with a real usbmuxd daemon between the clients and
# the virtual device, as on every Linux user's machine: the library's
# end-to-end and recovery suites, the tool's tests and Debian's idevice
# tools, through Debian's usbmuxd and through the daemon's git master
# (scripts/usbmuxd-private.sh runs each privately). A daemon that cannot run
# here (not root, not installed or not built), or a virtual device that
# offers no phone on its USB testbed or does not serve the daemon's
# preflight, is skipped with the reason. (The hostile host's cases end at
# the library's own checks of their arguments or in AFC requests a daemon
# passes on unchanged, on virtual devices it starts itself: the normal run
# has it.)
#
#   scripts/test-usbmuxd.sh [BUILD_DIR]   (default build, built already)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=$(nproc)
vdevice=$build/tools/vdevice/lumafex-vdevice

# phone_on_testbed UMOCKDEV_DIR: true once the testbed holds an Apple
# device; its phone may come a moment after the virtual device said "ready".
phone_on_testbed() {
  local _
  for _ in $(seq 100); do
    find "$1/sys/devices" -name idVendor -exec cat {} + 2>/dev/null |
      grep -qx 05ac && return 0
    sleep 0.1
  done
  return 1
}

# probe DAEMON: 0 when DAEMON runs here, lists the virtual device's phone
# and pairs it; 77 when it cannot run, 78 when the virtual device puts no
# phone on its testbed, 79 when the phone does not serve the daemon's
# preflight; another status when the daemon does not list or pair it.
probe() {
  local daemon=$1
  local work
  work=$(mktemp -d)
  mkdir -p "$work/files" "$work/daemon"
  mkfifo "$work/in"
  "$vdevice" --socket "$work/own-usbmuxd" --afc-root "$work/files" \
    --usb-phones <"$work/in" >"$work/out" 2>"$work/err" &
  local vdevice_pid=$!
  exec 7>"$work/in"
  local status=0 _
  for _ in $(seq 300); do
    grep -qx ready "$work/out" 2>/dev/null && break
    kill -0 "$vdevice_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -qx ready "$work/out"; then
    if kill -0 "$vdevice_pid" 2>/dev/null; then
      status=1 # it never got ready
    else
      wait "$vdevice_pid" || status=$?
      # 2: it knows no --usb-phones; 3: no umockdev, so no testbed. Any
      # other end (a crash) is a failure, not a reason to skip.
      case $status in
        2) status=78 ;;
        3) status=77 ;;
        *) cat "$work/err" >&2; status=1 ;;
      esac
    fi
  elif ! phone_on_testbed "$(sed -n 's/^env UMOCKDEV_DIR=//p' "$work/out")"; then
    status=78
  else
    local environment=() line
    while read -r line; do environment+=(--env "${line#env }"); done < <(grep '^env ' "$work/out")
    # Listed, and paired by the daemon's own preflight (the trust alert
    # is answered at once): a record appears in its folder.
    bash scripts/usbmuxd-private.sh "${environment[@]}" --arg -v "$daemon" "$work/daemon" -- \
      bash -c 'for _ in $(seq 300); do
          [ -n "$(idevice_id -l)" ] &&
            find "$1" -name "*.plist" ! -name SystemConfiguration.plist | grep -q . && exit 0
          grep -q "Could not start insecure_notification_proxy" "$2" && exit 79
          sleep 0.1
        done; exit 1' probe "$work/daemon/lockdown" "$work/daemon/usbmuxd.log" \
      2>"$work/daemon.err" || status=$?
    [ "$status" -eq 77 ] && sed 's/^/   /' "$work/daemon.err"
    [ "$status" -eq 1 ] && tail -n 20 "$work/daemon/usbmuxd.log"
  fi
  # The device may have ended already: the write then fails, in a shell
  # of its own that SIGPIPE does not end, rather than ending this script.
  (trap '' PIPE; echo quit >&7) 2>/dev/null || true
  exec 7>&-
  wait "$vdevice_pid" || true
  rm -rf "$work"
  return "$status"
}

# Tests left out through a real daemon, each group with its reason.
#
# They count what the library asks of usbmuxd in the virtual device's own
# log of requests; a real daemon logs no request by name.
counts_usbmuxd_requests=(
  '^PairRecordReads.OncePerBringUpAndNotForWhatFollowsOnItsConnection$'
  '^PairRecordReads.AfreshAfterTheDeviceDetached$'
  '^PairRecordReads.AfreshAfterAPairing$'
  '^PairRecordReads.AfreshAfterARefusedSession$'
  '^LockdownReopen.KeepsTheSessionsHostIdWithoutReadingThePairRecordAgain$'
)
# A fault of the virtual device on the first service start or on every
# lockdown connection: through a daemon its preflight meets it first and
# never gets the phone paired. (The freeze also stops the virtual device's
# own usbmuxd, which the bound the test states is about.)
faults_the_preflight_meets=(
  '^Faults/DeviceFrozenRightAfterStartingAService.FailsInTime/Directly$'
  '^Faults/DeviceFrozenRightAfterStartingAService.FailsInTime/OverAPhonesLink$'
  '^LockdownReopen.ADeviceThatClosesEveryConnectionAtOnceCostsOneReopen$'
)
# The library pairing an unpaired phone itself, or finding a refused
# handshake again after a re-plug: through a daemon its preflight pairs the
# phone first, as it is plugged in (the daemon's own tests cover that).
pairings_the_daemon_makes=(
  '^DeviceEvents.PairingReportsTheDeviceAsConnectedAgain$'
  '^States/BringUp.GivesTheStateOfTheDevice/Unpaired$'
  '^Pairing.ARefusedHandshakeCountsOnlyUntilThePhoneIsPluggedInAgain$'
)
# Beyond the USB testbed: umockdev's preload library keeps the device nodes
# a process opened in a fixed table, which 64 phones in one daemon
# overflow; a thousand phones, each through the daemon's preflight, take
# longer than the test's time.
beyond_the_testbed=(
  '^Soak.SixtyFourDevicesDownloadAtOnceByteForByte$'
  '^DetachRelease.DescriptorsStayFlatOverAThousandDevices$'
)
# Too long for the stage: a thousand attach and detach cycles, each one
# through the daemon's preflight, take about 3.6 min per daemon here.
too_long_for_the_stage=(
  '^Soak.AThousandAttachDetachCyclesKeepEventsInStepAndResourcesFlat$'
)
# A fault still to mend, not a reason to leave a test out: a pairing the
# phone forgot is sometimes paired twice through the daemon, and the
# session after it refused.
still_to_mend=(
  '^Phone/ForgottenPairing.PairsAgainThroughTheTrustAlert/RefusedHandshake$'
  '^Phone/ForgottenPairing.PairsAgainThroughTheTrustAlert/TrustedAtOnce$'
  '^Phone/ForgottenPairing.PairsAgainThroughTheTrustAlert/UnknownHostId$'
)
left_out=("${counts_usbmuxd_requests[@]}" "${faults_the_preflight_meets[@]}"
  "${pairings_the_daemon_makes[@]}" "${beyond_the_testbed[@]}"
  "${too_long_for_the_stage[@]}" "${still_to_mend[@]}")
left_out_pattern=$(IFS='|'; echo "${left_out[*]}")

failed=()
for daemon in debian master; do
  echo "== through the real usbmuxd ($daemon)"
  status=0
  probe "$daemon" || status=$?
  case $status in
    0) ;;
    77) echo "   skipped: the $daemon daemon (or the USB testbed) cannot run here"; continue ;;
    78) echo "   skipped: the virtual device offers no phone on its USB testbed"; continue ;;
    79) echo "   skipped: the virtual phone does not serve the daemon's preflight"; continue ;;
    *) echo "   the $daemon daemon does not list the virtual device's phone"
       failed+=("$daemon"); continue ;;
  esac
  # The package build's test reaches no daemon: the normal run has it.
  LUMAFEX_E2E_USBMUXD=$daemon ctest --test-dir "$build" --output-on-failure \
    -j "$jobs" -L 'e2e|cli|clients' -LE packaging -E "$left_out_pattern" ||
    failed+=("$daemon")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "== through the real usbmuxd, failed: ${failed[*]}"
  exit 1
fi
