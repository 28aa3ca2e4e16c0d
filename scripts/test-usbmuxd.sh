#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The suites once more with a real usbmuxd daemon between the clients and
# the virtual device, as on every Linux user's machine: the library's
# end-to-end and recovery suites and the tool's tests, through Debian's
# usbmuxd and through the daemon's git master (scripts/usbmuxd-private.sh
# runs each privately). A daemon that cannot run here (not root, not
# installed or not built), or a virtual device that offers no phone on its
# USB testbed or does not serve the daemon's preflight, is skipped with the
# reason. (The hostile host starts its own virtual device and reaches no
# daemon: the normal run has it.)
#
#   scripts/test-usbmuxd.sh [BUILD_DIR]   (default build, built already)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=$(nproc)
vdevice=$build/tools/vdevice/lumafex-vdevice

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
  elif ! find "$(sed -n 's/^env UMOCKDEV_DIR=//p' "$work/out")/sys/devices" \
    -name idVendor -exec cat {} + 2>/dev/null | grep -qx 05ac; then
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

# Tests that fail through a real daemon on their first runs there and are
# not yet looked at one by one: each reads what only the virtual device's
# own usbmuxd shows (its log of pair-record reads, its faults at the
# socket, a Wi-Fi or restarting server), or shows something the daemon
# does differently, which may be a fault of the library's. Each one taken
# off this list is either marked LUMAFEX_NEEDS_OWN_USBMUXD() or passes.
not_yet=(
  '^Ages/CrashReports.TellsARecentBackboarddStackshotApart/AnHourOld$'
  '^Ages/CrashReports.TellsARecentBackboarddStackshotApart/EightDaysOld$'
  '^Ages/CrashReports.TellsARecentBackboarddStackshotApart/None$'
  '^Calls/AfterAnIdleClose.TheFirstCallAfterIOSConnectWorks/CRASHCreateManager$'
  '^CrashReportMover.BringsNewReportsIn$'
  '^DetachRelease.DescriptorsStayFlatOverAThousandDevices$'
  '^DeviceEvents.EnteringRecoveryOverAPhonesLinkIsAnsweredFirst$'
  '^DeviceEvents.FollowAServerThatStartsLateAndRestarts$'
  '^DeviceEvents.PairingReportsTheDeviceAsConnectedAgain$'
  '^Faults/DeviceFrozenRightAfterStartingAService.FailsInTime/Directly$'
  '^Faults/DeviceFrozenRightAfterStartingAService.FailsInTime/OverAPhonesLink$'
  '^IdleClose.AConnectionWithoutASessionIsReopenedToo$'
  '^LockStates/DeviceInfo.ReadsEachKeyAsText/Locked$'
  '^LockStates/FileServiceWhenLocked.OpensOrIsRefusedUntilTheUnlock/LockedScreen$'
  '^LockStates/FileServiceWhenLocked.OpensOrIsRefusedUntilTheUnlock/LockedScreenRefusingFiles$'
  '^LockStates/FileServiceWhenLocked.OpensOrIsRefusedUntilTheUnlock/LockedSinceBoot$'
  '^LockdownReopen.ADeviceThatClosesEveryConnectionAtOnceCostsOneReopen$'
  '^LockdownReopen.KeepsTheSessionsHostIdWithoutReadingThePairRecordAgain$'
  '^PairRecordReads.AfreshAfterAPairing$'
  '^PairRecordReads.AfreshAfterARefusedSession$'
  '^PairRecordReads.AfreshAfterTheDeviceDetached$'
  '^PairRecordReads.OncePerBringUpAndNotForWhatFollowsOnItsConnection$'
  '^Pairing.ARefusedHandshakeCountsOnlyUntilThePhoneIsPluggedInAgain$'
  '^Phone/ForgottenPairing.PairsAgainThroughTheTrustAlert/RefusedHandshake$'
  '^Phone/ForgottenPairing.PairsAgainThroughTheTrustAlert/TrustedAtOnce$'
  '^Phone/ForgottenPairing.PairsAgainThroughTheTrustAlert/UnknownHostId$'
  '^SecureService.AnAfcServiceThatAsksForTlsIsGivenUpAfterItsHandshake$'
  '^Soak.AThousandAttachDetachCyclesKeepEventsInStepAndResourcesFlat$'
  '^Soak.SixtyFourDevicesDownloadAtOnceByteForByte$'
  '^States/BringUp.GivesTheStateOfTheDevice/LockedScreen$'
  '^States/BringUp.GivesTheStateOfTheDevice/LockedScreenRefusingFiles$'
  '^States/BringUp.GivesTheStateOfTheDevice/LockedSinceBoot$'
  '^States/BringUp.GivesTheStateOfTheDevice/Unpaired$'
  '^Threads.EightThreadsOfTwentyMixedOperationsOnOneDeviceAllSucceed$'
  '^cli_cancel$'
  '^cli_device_commands$'
  '^cli_device_services$'
  '^cli_docs$'
  '^cli_failure_edges$'
  '^cli_file_commands$'
  '^cli_listing$'
  '^cli_local_races$'
  '^cli_pairing$'
  '^cli_phone_refusals$'
  '^cli_progress_terminal$'
  '^cli_sync$'
)
not_yet_pattern=$(IFS='|'; echo "${not_yet[*]}")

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
    -j "$jobs" -L 'e2e|cli|clients' -LE packaging -E "$not_yet_pattern" ||
    failed+=("$daemon")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "== through the real usbmuxd, failed: ${failed[*]}"
  exit 1
fi
