#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Acceptance tests of lumafex-vdevice: libimobiledevice's own tools, which
# nobody here wrote, must work against it as against a real device.
#   acceptance.sh CASE     (see the case_* functions)
source "$(dirname "$0")/lib.sh"

UDID=d1ce0f5e2b6a4c3f9e8d7c6b5a49382716051234
mkdir -p "$WORK/afc"

# wait_for_event LINE: the probe's output in $WORK/events shows LINE.
wait_for_event() {
  for _ in $(seq $((T * 10))); do
    grep -qx "$1" "$WORK/events" && return 0
    sleep 0.1
  done
  fail "no event '$1'; got: $(cat "$WORK/events")"
}

# wait_for_events LINE COUNT: the probe's output shows LINE COUNT times (a
# line seen before does not count again for an event still to come).
wait_for_events() {
  for _ in $(seq $((T * 10))); do
    [ "$(grep -cx "$1" "$WORK/events")" -ge "$2" ] && return 0
    sleep 0.1
  done
  fail "not $2 events '$1'; got: $(cat "$WORK/events")"
}

case_list() {
  start_vdevice --afc-root "$WORK/afc" --devices 3
  assert_eq "$(run idevice_id -l)" "$(printf '%s\n' "$UDID-1" "$UDID-2" "$UDID-3")" \
    "idevice_id -l"
  assert_eq "$(run idevice_id "$UDID-2")" "Virtual iPhone 2" "idevice_id UDID"
  stop_vdevice

  # A modern UDID keeps its dash, as usbmuxd 1.1.1 and later send it.
  local modern=00008030-001A2D3E0C12802E
  start_vdevice --afc-root "$WORK/afc" --udid "$modern"
  assert_eq "$(run idevice_id -l)" "$modern" "modern UDID"
  assert_eq "$(run ideviceinfo -k UniqueDeviceID)" "$modern" "UniqueDeviceID"
  stop_vdevice
}

# Every TCP socket of process $1 must be bound to 127.0.0.0/8, and there
# must be no TCP over IPv6 and no UDP at all.
assert_loopback_only() {
  local inodes
  inodes=$(ls -l "/proc/$1/fd" | sed -n 's/.*socket:\[\([0-9]*\)\]/\1/p')
  local inode
  for inode in $inodes; do
    if grep -q " $inode " /proc/net/tcp6 /proc/net/udp /proc/net/udp6 2>/dev/null; then
      fail "socket $inode is not IPv4 TCP"
    fi
    local local_address
    local_address=$(awk -v i="$inode" '$10 == i { print $2 }' /proc/net/tcp)
    [ -z "$local_address" ] && continue
    case "$local_address" in
    ??????7F:*) ;;
    *) fail "TCP socket bound to $local_address, not loopback" ;;
    esac
  done
}

case_wifi() {
  mkdir -p "$WORK/crash/sub" "$WORK/got"
  echo report >"$WORK/crash/sub/one.ips"
  start_vdevice --afc-root "$WORK/afc" --crash-root "$WORK/crash" --wifi
  assert_eq "$(run idevice_id -n)" "$UDID" "idevice_id -n"
  assert_eq "$(run idevice_id -l)" "" "idevice_id -l lists USB devices only"
  assert_eq "$(run ideviceinfo -n -k ProductType)" "iPhone9,1" "ideviceinfo -n"
  run idevicecrashreport -n -k "$WORK/got" >/dev/null || fail "crash report over Wi-Fi"
  diff -r "$WORK/crash" "$WORK/got" || fail "crash reports differ over Wi-Fi"
  assert_loopback_only "$VD_PID"
  stop_vdevice
}

case_pair() {
  local state="$WORK/state"
  start_vdevice --afc-root "$WORK/afc" --unpaired --state "$state" --verbose
  [ ! -e "$state/$UDID.plist" ] || fail "an unpaired device has a pair record"
  "$PROBE" events 60 >"$WORK/events" &
  local probe=$!
  wait_for_event "add $UDID usb"
  local out
  # The first request finds the trust alert on screen; once the user has
  # answered, pairing again succeeds.
  if out=$(run idevicepair pair 2>&1); then fail "paired past the trust alert: $out"; fi
  assert_contains "$out" "accept the trust dialog" "the first pairing"
  [ ! -e "$state/$UDID.plist" ] || fail "a pending pairing saved a record"
  out=$(run idevicepair pair) || fail "pairing: $out"
  assert_eq "$out" "SUCCESS: Paired with device $UDID" "idevicepair pair"
  wait_for_event "paired $UDID usb"
  kill "$probe" 2>/dev/null || true
  # The record went through SavePairRecord into the state directory.
  [ -f "$state/$UDID.plist" ] || fail "no pair record was saved"
  assert_eq "$(stat -c %a "$state/$UDID.plist")" 600 "pair record mode"
  [ ! -e "/var/lib/lockdown/$UDID.plist" ] || fail "a record reached /var/lib/lockdown"
  out=$(run idevicepair validate) || fail "validate: $out"
  assert_eq "$out" "SUCCESS: Validated pairing with device $UDID" "validate"

  # The device forgets the pairing, as a reset phone does: the session is
  # refused for its unknown HostID.
  expect_ok forget
  if out=$(run idevicepair validate); then fail "validate after forget: $out"; fi
  assert_contains "$out" "is not paired with this host" "validate after forget"
  out=$(run idevicepair pair 2>&1) && fail "pairing again skipped the alert"
  out=$(run idevicepair pair) || fail "pairing again: $out"

  # The device has lost only the pairing's certificates: the session starts
  # and its TLS handshake fails (SSL error, -5).
  expect_ok forget-keys
  if out=$(run idevicepair validate); then fail "validate after forget-keys: $out"; fi
  assert_contains "$out" "error code -5" "validate after forget-keys"
  out=$(run idevicepair pair 2>&1) && fail "pairing again skipped the alert"
  out=$(run idevicepair pair) || fail "pairing again: $out"
  stop_vdevice

  # A second run with the same state is still paired: no Pair request.
  rm -f "$WORK/vdevice.err"
  start_vdevice --afc-root "$WORK/afc" --state "$state" --verbose
  out=$(run idevicepair validate) || fail "validate after restart: $out"
  if grep -q ': Pair ->' "$WORK/vdevice.err"; then
    fail "the device was paired again after a restart"
  fi
  out=$(run idevicepair unpair) || fail "unpair: $out"
  [ ! -e "$state/$UDID.plist" ] || fail "unpair left the record"
  stop_vdevice

  # The user refuses; the alert stays up for a time instead.
  start_vdevice --afc-root "$WORK/afc" --unpaired --trust-denied
  out=$(run idevicepair pair 2>&1) && fail "paired past the trust alert: $out"
  if out=$(run idevicepair pair 2>&1); then fail "paired though denied: $out"; fi
  assert_contains "$out" "user denied the trust dialog" "a refused pairing"
  stop_vdevice
  start_vdevice --afc-root "$WORK/afc" --unpaired --trust-dialog 1.5s
  local started=$SECONDS
  while ! out=$(run idevicepair pair 2>&1); do
    assert_contains "$out" "accept the trust dialog" "while the alert is up"
    [ $((SECONDS - started)) -lt 30 ] || fail "the alert never went away"
    sleep 0.2
  done
  [ $((SECONDS - started)) -ge 1 ] || fail "the alert went away at once"
  stop_vdevice

  # Over Wi-Fi a phone refuses to pair.
  start_vdevice --afc-root "$WORK/afc" --unpaired --wifi
  if out=$(run ideviceinfo -n 2>&1); then fail "paired over Wi-Fi: $out"; fi
  assert_contains "$out" "(-36)" "pairing over Wi-Fi"
  stop_vdevice
}

case_locked() {
  mkdir -p "$WORK/crash" "$WORK/got"
  echo report >"$WORK/crash/one.ips"
  start_vdevice --afc-root "$WORK/afc" --crash-root "$WORK/crash" --locked --unpaired
  local out
  if out=$(run idevicepair pair 2>&1); then fail "pairing a locked device: $out"; fi
  assert_contains "$out" "passcode is set" "pairing a locked device"

  expect_ok unlock
  run idevicepair pair >/dev/null 2>&1 && fail "paired past the trust alert"
  out=$(run idevicepair pair) || fail "pairing once unlocked: $out"
  assert_eq "$(run ideviceinfo -k PasswordProtected)" false "a passcode, unlocked"
  # A locked screen keeps the services a host started them with.
  expect_ok lock
  assert_eq "$(run ideviceinfo -k PasswordProtected)" true "PasswordProtected"
  run idevicecrashreport -k "$WORK/got" >/dev/null || fail "crash reports of a locked screen"
  diff -r "$WORK/crash" "$WORK/got" || fail "crash reports differ"
  rm -rf "$WORK/got"/*

  # After a restart, until the first unlock, the session starts and the
  # services do not.
  expect_ok unlock
  expect_ok reboot
  assert_eq "$(run ideviceinfo -k PasswordProtected)" true "before the first unlock"
  if out=$(run idevicecrashreport -k "$WORK/got" 2>&1); then
    fail "crash reports before the first unlock: $out"
  fi
  [ -z "$(ls -A "$WORK/got")" ] || fail "files came before the first unlock"
  if out=$(run idevicediagnostics ioregentry AppleARMPMUCharger 2>&1); then
    fail "diagnostics before the first unlock: $out"
  fi
  expect_ok unlock
  assert_eq "$(run ideviceinfo -k PasswordProtected)" false "unlocked after the restart"
  run idevicecrashreport -k "$WORK/got" >/dev/null || fail "crash report once unlocked"
  stop_vdevice

  # As an option the locked screen refuses the file services too.
  rm -rf "$WORK/got"/*
  start_vdevice --afc-root "$WORK/afc" --crash-root "$WORK/crash" --locked --locked-refuses-afc
  if run idevicecrashreport -k "$WORK/got" >/dev/null 2>&1; then
    fail "a locked device served its crash reports"
  fi
  [ -z "$(ls -A "$WORK/got")" ] || fail "files came from a locked device"
  expect_ok unlock
  run idevicecrashreport -k "$WORK/got" >/dev/null || fail "crash report once unlocked"
  stop_vdevice

  # Without a passcode a restarted phone is usable at once.
  start_vdevice --afc-root "$WORK/afc" --crash-root "$WORK/crash"
  expect_ok reboot
  rm -rf "$WORK/got"/*
  run idevicecrashreport -k "$WORK/got" >/dev/null || fail "crash report after a restart without a passcode"
  assert_eq "$(run ideviceinfo -k PasswordProtected)" false "no passcode after a restart"
  stop_vdevice
}

case_info() {
  start_vdevice --afc-root "$WORK/afc" --value ProductType=iPad8,1 \
    --value "DeviceName=Test Pad" --value UniqueChipID=12345 \
    --product-version 14.4.2 --value Uses24HourClock:bool=false
  local all
  all=$(run ideviceinfo) || fail "ideviceinfo"
  local line
  for line in "DeviceName: Test Pad" "ProductType: iPad8,1" \
    "ProductVersion: 14.4.2" "UniqueDeviceID: $UDID" "UniqueChipID: 12345" \
    "PasswordProtected: false" "DeviceClass: iPhone" "BuildVersion: 18D70"; do
    assert_contains "$all" "$line" "ideviceinfo"
  done
  assert_eq "$(run ideviceinfo -k ProductType)" "iPad8,1" "ideviceinfo -k"
  assert_eq "$(run ideviceinfo -k NoSuchKey)" "" "a missing key"
  assert_eq "$(run ideviceinfo -s -k DeviceName)" "Test Pad" "without a session"
  # Before a session a phone tells only its small set of values.
  local public
  public=$(run ideviceinfo -s) || fail "ideviceinfo -s"
  assert_contains "$public" "ProductType: iPad8,1" "ideviceinfo -s"
  assert_contains "$public" "ChipID: " "ideviceinfo -s"
  for line in SerialNumber ActivationState RegionInfo TimeZone; do
    ! grep -q "^$line:" <<<"$public" || fail "$line before a session"
  done
  assert_eq "$(run ideviceinfo -s -k SerialNumber)" "" "SerialNumber without a session"
  assert_eq "$(run ideviceinfo -k SerialNumber)" "VDEV00000001" "SerialNumber in a session"
  # The clock is a real number; a typed value keeps its type.
  [[ "$(run ideviceinfo -k TimeIntervalSince1970)" =~ ^[0-9]{10}\.[0-9]+$ ]] ||
    fail "TimeIntervalSince1970 is not a real number"
  assert_contains "$(run ideviceinfo -x -k TimeZoneOffsetFromUTC)" "<real>3600" \
    "TimeZoneOffsetFromUTC type"
  local capacity
  capacity=$(run ideviceinfo -q com.apple.disk_usage -k TotalDiskCapacity)
  [[ "$capacity" =~ ^[0-9]+$ ]] || fail "disk capacity: '$capacity'"
  assert_contains "$(run ideviceinfo -x -k UniqueChipID)" "<integer>12345</integer>" \
    "UniqueChipID type"
  assert_contains "$(run ideviceinfo -x -k Uses24HourClock)" "<false/>" "a typed value"
  # After StopSession the same connection is plain again, and can go back
  # into TLS.
  run "$PROBE" sessions "$UDID" || fail "sessions on one connection"
  stop_vdevice

  # Before 10.0 the host speaks TLS 1.0 only, and validates the pairing
  # on every connection.
  start_vdevice --afc-root "$WORK/afc" --product-version 9.3.5 --value ProductType=iPhone8,1
  assert_eq "$(run ideviceinfo -k ProductVersion)" "9.3.5" "an old device"
  assert_eq "$(run ideviceinfo -k BuildVersion)" "13G36" "its build"
  stop_vdevice

  start_vdevice --afc-root "$WORK/afc" --no-ssl
  assert_eq "$(run ideviceinfo -k DeviceName)" "Virtual iPhone" "--no-ssl"
  stop_vdevice
}

case_crashreport() {
  local crash="$WORK/crash"
  mkdir -p "$crash/sub dir" "$crash/deep/1/2/3"
  head -c 300000 /dev/urandom >"$crash/a.crash"
  echo "ünïcode" >"$crash/sub dir/ü name.ips"
  echo deep >"$crash/deep/1/2/3/x.log"
  : >"$crash/empty.txt"
  # Real crash trees hold symbolic links; the tool copies one as a link.
  ln -s a.crash "$crash/latest.crash"
  # A report that is new waits in staging until the mover runs.
  mkdir -p "$WORK/staging/sub dir"
  echo staged >"$WORK/staging/sub dir/new.ips"
  local copy="$WORK/copy" moved="$WORK/moved"
  mkdir -p "$copy" "$moved"
  local original="$WORK/original"
  cp -a "$crash" "$original"
  cp -a "$WORK/staging/." "$original/"

  start_vdevice --afc-root "$WORK/afc" --crash-root "$crash" \
    --crash-staging "$WORK/staging"
  local out
  out=$(run idevicecrashreport -e -k "$copy") || fail "crash report copy: $out"
  assert_contains "$out" "Copy: /a.crash" "idevicecrashreport -k"
  [ -z "$(ls -A "$WORK/staging")" ] || fail "the mover left staged reports"
  diff -r "$original" "$copy" || fail "copied reports differ"
  [ -L "$copy/latest.crash" ] || fail "the link did not come as a link"
  diff -r "$original" "$crash" || fail "-k changed the crash root"

  out=$(run idevicecrashreport "$moved") || fail "crash report move: $out"
  diff -r "$original" "$moved" || fail "moved reports differ"
  [ -z "$(find "$crash" -type f)" ] || fail "moved reports are still on the device"
  stop_vdevice

  # A mover that takes seconds, as a phone's may: the tool waits for it.
  echo slow >"$WORK/staging/slow.ips"
  start_vdevice --afc-root "$WORK/afc" --crash-root "$crash" \
    --crash-staging "$WORK/staging" --mover-delay 3
  mkdir -p "$WORK/slow"
  out=$(run idevicecrashreport -k "$WORK/slow") || fail "crash report after a slow mover: $out"
  [ -f "$WORK/slow/slow.ips" ] || fail "the slow mover's report was missed"
  stop_vdevice
}

# idevicename renames the device in a session; the name lasts for the run
# and every answer has it. The session domains a phone answers.
case_name() {
  start_vdevice --afc-root "$WORK/afc"
  assert_eq "$(run idevicename)" "Virtual iPhone" "idevicename"
  assert_eq "$(run idevicename "Bench Phone")" "device name set to 'Bench Phone'" \
    "idevicename NAME"
  assert_eq "$(run idevicename)" "Bench Phone" "the new name"
  assert_eq "$(run idevice_id "$UDID")" "Bench Phone" "the name before a session"
  assert_contains "$(run ideviceinfo)" "DeviceName: Bench Phone" "ideviceinfo"
  local battery
  battery=$(run ideviceinfo -q com.apple.mobile.battery) || fail "battery domain"
  local line
  for line in "BatteryCurrentCapacity: 100" "GasGaugeCapability: true" \
    "HasBattery: true" "ExternalConnected: true"; do
    assert_contains "$battery" "$line" "ideviceinfo -q com.apple.mobile.battery"
  done
  assert_contains "$(run ideviceinfo -q com.apple.international)" "SupportedLocales[" \
    "ideviceinfo -q com.apple.international"
  stop_vdevice
}

# wait_for_line FILE PATTERN: FILE gets a line matching PATTERN (grep -E).
wait_for_line() {
  for _ in $(seq $((T * 10))); do
    grep -qE "$2" "$1" && return 0
    sleep 0.1
  done
  fail "no line like '$2' in $1: $(cat "$1")"
}

# idevicesyslog: the recorded lines, then the device's own as they come;
# Ctrl-C ends it.
case_syslog() {
  echo "Jan  1 00:00:00 Old-Phone kernel[0] <Notice>: a recorded line" >"$WORK/recorded"
  start_vdevice --afc-root "$WORK/afc" --syslog "$WORK/recorded"
  idevicesyslog >"$WORK/syslog" 2>&1 &
  local syslog=$!
  wait_for_line "$WORK/syslog" "kernel\[0\] <Notice>: a recorded line"
  wait_for_line "$WORK/syslog" "syslog_relay\[[0-9]+\] <Notice>: client connected"
  run ideviceinfo -k ProductType >/dev/null || fail "ideviceinfo"
  wait_for_line "$WORK/syslog" \
    "^[A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} lockdownd\[[0-9]+\] <Notice>: GetValue ProductType from ideviceinfo"
  kill -INT "$syslog"
  local status=0
  for _ in $(seq $((T * 10))); do kill -0 "$syslog" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$syslog" 2>/dev/null && fail "idevicesyslog did not end on SIGINT"
  wait "$syslog" || status=$?
  assert_eq "$status" 0 "idevicesyslog's status after Ctrl-C"
  stop_vdevice
}

# idevicenotificationproxy: a post on one connection reaches the observer
# on another.
case_notify() {
  start_vdevice --afc-root "$WORK/afc"
  # (Its output is a file here: line-buffered, so each line is seen at once.)
  stdbuf -oL idevicenotificationproxy observe com.lumafex.a com.lumafex.b \
    >"$WORK/observed" 2>&1 &
  local observer=$!
  wait_for_line "$WORK/observed" 'observing "com.lumafex.b"'
  # The tool says so before the device has the observation: post until the
  # relay comes.
  for _ in $(seq $((T * 5))); do
    run idevicenotificationproxy post com.lumafex.b >/dev/null || fail "post"
    grep -qx "> com.lumafex.b" "$WORK/observed" && break
    sleep 0.2
  done
  wait_for_line "$WORK/observed" "^> com.lumafex.b$"
  grep -q "> com.lumafex.a" "$WORK/observed" && fail "relayed a name never posted"
  kill -INT "$observer"
  wait "$observer" || true
  stop_vdevice
}

# The apps: ideviceinstaller lists them; Install is refused
# as by a restricted phone unless --allow-install, Uninstall works as on a stock
# phone unless --restrict-uninstall; house_arrest (through
# libimobiledevice's API) serves an app's own container and nothing else.
case_apps() {
  local user_apps
  user_apps=$(printf '%s\n' "CFBundleIdentifier, CFBundleVersion, CFBundleDisplayName" \
    'com.example.notebook, "2.4.1", "Notebook"' 'com.example.sketches, "1.0", "Sketches"')
  start_vdevice --afc-root "$WORK/afc"
  assert_eq "$(run ideviceinstaller -l)" "$user_apps" "ideviceinstaller -l"
  assert_contains "$(run ideviceinstaller -l -o list_system)" \
    'com.apple.mobilesafari, "15.8.3", "Safari"' "system apps"
  local out
  # Documents of an app that shares them, a container of an app signed
  # for development only.
  assert_eq "$(run "$HOUSE_ARREST_PROBE" "$UDID" com.example.notebook documents cat \
    /Welcome.txt)" "Notes kept on the virtual device." "the app's documents"
  assert_eq "$(run "$HOUSE_ARREST_PROBE" "$UDID" com.example.notebook documents ls /)" \
    Welcome.txt "documents only"
  out=$(run "$HOUSE_ARREST_PROBE" "$UDID" com.example.notebook container ls /) &&
    fail "vended an App Store app's container"
  assert_eq "$out" "error InstallationLookupFailed" "an App Store app's container"
  assert_eq "$(run "$HOUSE_ARREST_PROBE" "$UDID" com.example.sketches container ls / | sort)" \
    "$(printf '%s\n' Documents Library tmp)" "a developer's app's container"
  out=$(run "$HOUSE_ARREST_PROBE" "$UDID" com.example.sketches documents ls /) &&
    fail "vended documents that are not shared"
  assert_eq "$out" "error InstallationLookupFailed" "documents not shared"
  out=$(run "$HOUSE_ARREST_PROBE" "$UDID" com.example.nothing container ls /) &&
    fail "vended an app the device does not have"
  assert_eq "$out" "error ApplicationLookupFailed" "an unknown app"
  # A stock phone uninstalls, an app it does not have too.
  run ideviceinstaller -U com.example.none >/dev/null || fail "uninstalling an unknown app"
  run ideviceinstaller -U com.example.notebook >/dev/null || fail "uninstalling an app"
  assert_eq "$(run ideviceinstaller -l)" \
    "$(printf '%s\n' "CFBundleIdentifier, CFBundleVersion, CFBundleDisplayName" \
      'com.example.sketches, "1.0", "Sketches"')" "the list after uninstalling"
  stop_vdevice
  # A restricted one refuses.
  start_vdevice --afc-root "$WORK/afc" --restrict-uninstall
  out=$(run ideviceinstaller -U com.example.notebook 2>&1) && fail "uninstalled: $out"
  assert_contains "$out" "UninstallProhibited" "a refused uninstall"
  stop_vdevice

  # Apps of a file, one with a folder of the host as its container.
  mkdir -p "$WORK/box/Documents" "$WORK/afc/PublicStaging"
  echo "in the box" >"$WORK/box/Documents/note.txt"
  echo "outside" >"$WORK/outside.txt"
  cat >"$WORK/apps.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array>
<dict><key>CFBundleIdentifier</key><string>org.test.box</string>
<key>CFBundleDisplayName</key><string>Box</string>
<key>CFBundleVersion</key><string>7</string>
<key>UIFileSharingEnabled</key><true/>
<key>HostDirectory</key><string>box</string></dict>
</array></plist>
PLIST
  start_vdevice --afc-root "$WORK/afc" --apps "$WORK/apps.plist" --allow-install
  assert_eq "$(run ideviceinstaller -l)" \
    "$(printf '%s\n' "CFBundleIdentifier, CFBundleVersion, CFBundleDisplayName" \
      'org.test.box, "7", "Box"')" "apps of --apps"
  assert_eq "$(run "$HOUSE_ARREST_PROBE" "$UDID" org.test.box documents cat \
    /note.txt)" "in the box" "a container of the host's"
  out=$(run "$HOUSE_ARREST_PROBE" "$UDID" org.test.box documents cat ../../outside.txt) || true
  [ "$out" != outside ] || fail "house_arrest read outside the container"
  run ideviceinstaller -U org.test.box >/dev/null || fail "an allowed uninstall"
  assert_eq "$(run ideviceinstaller -l)" "CFBundleIdentifier, CFBundleVersion, CFBundleDisplayName" \
    "the list after uninstalling"
  [ -f "$WORK/box/Documents/note.txt" ] || fail "uninstalling removed the host's folder"
  stop_vdevice
}

# idevicediagnostics: a restart detaches the device, which comes back with
# the same UDID; a shutdown leaves it detached; MobileGestalt and the
# battery's IORegistry entry answer.
case_diagnostics() {
  start_vdevice --afc-root "$WORK/afc" --restart-time 0.25
  "$PROBE" events 60 >"$WORK/events" &
  local probe=$!
  wait_for_event "add $UDID usb"
  assert_eq "$(run idevicediagnostics restart)" "Restarting device." "idevicediagnostics restart"
  wait_for_event "remove $UDID usb"
  for _ in $(seq $((T * 10))); do
    [ "$(grep -c "^add $UDID usb" "$WORK/events")" -ge 2 ] && break
    sleep 0.1
  done
  [ "$(grep -c "^add $UDID usb" "$WORK/events")" -eq 2 ] ||
    fail "the device did not come back: $(cat "$WORK/events")"
  assert_eq "$(run idevice_id -l)" "$UDID" "the device after its restart"
  local gestalt
  gestalt=$(run idevicediagnostics mobilegestalt ProductType UniqueDeviceID) ||
    fail "mobilegestalt"
  assert_contains "$gestalt" "<string>iPhone9,1</string>" "MobileGestalt ProductType"
  assert_contains "$gestalt" "<string>$UDID</string>" "MobileGestalt UniqueDeviceID"
  assert_contains "$(run idevicediagnostics ioregentry AppleARMPMUCharger)" \
    "<key>CurrentCapacity</key>" "the battery's IORegistry entry"
  assert_contains "$(run idevicediagnostics ioregentry ASPStorage)" \
    "<string>ASPStorage</string>" "an IORegistry entry by name"
  local plane
  for plane in IODeviceTree IOPower IOService ""; do
    assert_contains "$(run idevicediagnostics ioreg $plane)" \
      "<key>IORegistryEntryChildren</key>" "the IORegistry plane '$plane'"
  done
  run idevicediagnostics shutdown >/dev/null || fail "idevicediagnostics shutdown"
  for _ in $(seq $((T * 10))); do
    [ "$(grep -c "^remove $UDID usb" "$WORK/events")" -ge 2 ] && break
    sleep 0.1
  done
  [ "$(grep -c "^remove $UDID usb" "$WORK/events")" -eq 2 ] || fail "shutdown: $(cat "$WORK/events")"
  sleep 0.5 # longer than a restart takes
  assert_eq "$(run idevice_id -l)" "" "a device that was shut down"
  expect_ok attach
  assert_eq "$(run idevice_id -l)" "$UDID" "the device switched on again"
  kill "$probe" 2>/dev/null || true
  stop_vdevice

  # A restart takes its time: never back before it.
  start_vdevice --afc-root "$WORK/afc" --restart-time 2
  local before after
  before=$(date +%s%N)
  run idevicediagnostics restart >/dev/null || fail "idevicediagnostics restart"
  for _ in $(seq $((T * 10))); do
    [ -n "$(run idevice_id -l)" ] && break
    sleep 0.1
  done
  after=$(date +%s%N)
  [ $(((after - before) / 1000000)) -ge 2000 ] ||
    fail "back after $(((after - before) / 1000000)) ms, before the restart time"
  stop_vdevice
}

# ideviceimagemounter on a phone without a developer image: none is
# mounted, and one sent over is refused; the developer-image services are
# not there.
case_imagemounter() {
  start_vdevice --afc-root "$WORK/afc"
  local out
  out=$(run ideviceimagemounter -l) || fail "ideviceimagemounter -l: $out"
  assert_eq "$out" "$(printf 'ImageSignature[0]: \nStatus: Complete')" "ideviceimagemounter -l"
  head -c 300000 /dev/urandom >"$WORK/Developer.dmg"
  head -c 128 /dev/urandom >"$WORK/Developer.dmg.signature"
  if out=$(run ideviceimagemounter "$WORK/Developer.dmg" "$WORK/Developer.dmg.signature"); then
    fail "mounted an image: $out"
  fi
  assert_contains "$out" "Error: ImageMountFailed" "a refused mount"
  if out=$(run idevicescreenshot "$WORK/shot.png" 2>&1); then fail "a screenshot: $out"; fi
  assert_contains "$out" "Could not start screenshotr service" "screenshotr"
  stop_vdevice
}

# lockdownd closes a connection that has been idle for a while (60 s by
# default); the probe times how long after its last answer that happens.
case_idle() {
  start_vdevice --afc-root "$WORK/afc" --idle-close 2
  local out seconds
  out=$(run "$PROBE" idle "$UDID") || fail "idle: $out"
  seconds=${out#idle }
  # The probe's clock starts before its request, so before the device's
  # idle time does; the end may be late by the slack of every test of a
  # bound.
  awk -v s="$seconds" -v slack="${SCHEDULING_SLACK:?}" \
    'BEGIN { exit !(s >= 2 && s <= 2 + slack) }' ||
    fail "closed after $seconds s with --idle-close 2"
  stop_vdevice
  # Read whole before it is searched: grep -q stops reading at its match,
  # and a help longer than one pipe write would then end by SIGPIPE.
  local help
  help=$("$VDEVICE" --help) || fail "--help failed"
  grep -q -- "--idle-close SECONDS.*" <<<"$help" || fail "--help"
  grep -q -- "default 60" <<<"$help" || fail "the default in --help"
}

case_recovery() {
  # From iOS 14.5 on, EnterRecovery needs a session, which the 1.3.0 tool
  # does not start (it reports success all the same): the device stays.
  start_vdevice --afc-root "$WORK/afc"
  run ideviceenterrecovery "$UDID" >/dev/null 2>&1 || true
  sleep 0.5
  assert_eq "$(run idevice_id -l)" "$UDID" "a 15.x device asked without a session"
  stop_vdevice

  start_vdevice --afc-root "$WORK/afc" --product-version 14.4.2
  "$PROBE" events 60 >"$WORK/events" &
  local probe=$!
  wait_for_event "add $UDID usb"
  run ideviceenterrecovery "$UDID" >/dev/null || fail "ideviceenterrecovery"
  wait_for_event "remove $UDID usb"
  assert_eq "$(run idevice_id -l)" "" "the device after EnterRecovery"
  expect_ok attach
  wait_for_events "add $UDID usb" 2
  [ "$(grep -c "^add " "$WORK/events")" -eq 2 ] || fail "events: $(cat "$WORK/events")"
  assert_eq "$(run idevice_id -l)" "$UDID" "the device after attach"
  kill "$probe" 2>/dev/null || true
  stop_vdevice
}

# wait_for_usb PATTERN: irecovery -q finds a device whose description
# holds PATTERN (a device takes a moment to restart).
wait_for_usb() {
  for _ in $(seq $((T * 10))); do
    usb_run irecovery -q >"$WORK/query" 2>&1 && grep -q "$1" "$WORK/query" && return 0
    sleep 0.1
  done
  fail "no USB device with '$1'; irecovery -q said: $(cat "$WORK/query")"
}

wait_for_usbmux() {
  for _ in $(seq $((T * 10))); do
    [ "$(run idevice_id -l)" = "$1" ] && return 0
    sleep 0.1
  done
  fail "usbmux lists '$(run idevice_id -l)', not '$1'"
}

# Recovery and DFU mode on the USB testbed, as libirecovery's own tool
# sees them. Exits 77 (skipped) where umockdev or irecovery is missing.
case_usb() {
  start_vdevice --afc-root "$WORK/afc"
  vcmd "usb-attach recovery"
  assert_eq "$REPLY_LINE" "error: usb-attach needs --usb-testbed" "without a testbed"
  stop_vdevice
  command -v irecovery >/dev/null || { echo "SKIP: irecovery is not installed"; exit 77; }
  local status=0
  "$VDEVICE" --socket "$SOCK" --afc-root "$WORK/afc" --usb-testbed \
    </dev/null >/dev/null 2>&1 || status=$?
  [ "$status" -ne 3 ] || { echo "SKIP: umockdev is not installed"; exit 77; }

  # iOS 14.4 takes EnterRecovery without a session, as the 1.3.0 tool asks.
  start_vdevice --afc-root "$WORK/afc" --usb-testbed --chip 8015:0e:00112233445566 \
    --product-version 14.4 --verbose
  [ "${#USB_ENV[@]}" -gt 0 ] || fail "no environment for USB hosts"
  expect_ok "usb-attach dfu"
  wait_for_usb "MODE: DFU"
  assert_contains "$(cat "$WORK/query")" "CPID: 0x8015" "DFU mode"
  assert_contains "$(cat "$WORK/query")" "BDID: 0x0e" "DFU mode"
  assert_contains "$(cat "$WORK/query")" "ECID: 0x0000112233445566" "DFU mode"
  # (irecovery looks for a missing device for seconds, so what is gone is
  # left to the end-to-end tests' events.)
  expect_ok usb-detach

  # libimobiledevice's tool sends it to recovery mode; iBoot's commands
  # work on its environment; a reboot without auto-boot comes back there.
  run ideviceenterrecovery "$UDID" >/dev/null || fail "ideviceenterrecovery"
  assert_eq "$(run idevice_id -l)" "" "usbmux after EnterRecovery"
  wait_for_usb "MODE: Recovery"
  assert_contains "$(cat "$WORK/query")" "ECID: 0x0000112233445566" "recovery mode"
  assert_contains "$(cat "$WORK/query")" "SRNM: VDEV00000001" "recovery mode"
  usb_run irecovery -c "setenv boot-args -v" || fail "setenv"
  usb_run irecovery -c saveenv || fail "saveenv"
  usb_run irecovery -c reboot || fail "reboot"
  sleep 0.1
  wait_for_usb "MODE: Recovery"
  # irecovery -n: auto-boot on, saved, reboot: back in normal mode.
  usb_run irecovery -n || fail "irecovery -n"
  wait_for_usbmux "$UDID"
  vcmd usb-commands
  assert_eq "$REPLY_LINE" \
    'ok "setenv boot-args -v" "saveenv" "reboot" "setenv auto-boot true" "saveenv" "reboot"' \
    "the commands iBoot received"
  stop_vdevice
}

# start_private_usbmuxd: Debian's usbmuxd on the testbed of the device
# started last, privately (scripts/usbmuxd-private.sh); clients reach it
# through DAEMON_SOCKET, its log is DAEMON_LOG. Exits 77 where it cannot
# run here.
start_private_usbmuxd() {
  mkdir -p "$WORK/daemon"
  mkfifo "$WORK/daemon.in"
  local arguments=(--arg -v) line
  for line in "${USB_ENV[@]}"; do arguments+=(--env "$line"); done
  # The daemon's preflight is a client of the daemon itself: it must not
  # follow the variable that points this test's clients at the device.
  env -u USBMUXD_SOCKET_ADDRESS \
    bash "$(dirname "$0")/../../scripts/usbmuxd-private.sh" "${arguments[@]}" \
    debian "$WORK/daemon" <"$WORK/daemon.in" >"$WORK/daemon.out" 2>"$WORK/daemon.err" &
  DAEMON_PID=$!
  exec {DAEMON_IN}>"$WORK/daemon.in"
  DAEMON_SOCKET="UNIX:$WORK/daemon/usbmuxd"
  DAEMON_LOG=$WORK/daemon/usbmuxd.log
  for _ in $(seq $((T * 10))); do
    grep -qx ready "$WORK/daemon.out" && return 0
    if ! kill -0 "$DAEMON_PID" 2>/dev/null; then
      local status=0
      wait "$DAEMON_PID" || status=$?
      [ "$status" -ne 77 ] || { echo "SKIP: $(cat "$WORK/daemon.err")"; exit 77; }
      fail "the daemon ended with status $status: $(cat "$WORK/daemon.err")"
    fi
    sleep 0.1
  done
  fail "the daemon is not ready: $(cat "$WORK/daemon.err")"
}

stop_private_usbmuxd() {
  echo quit >&"$DAEMON_IN"
  exec {DAEMON_IN}>&-
  wait "$DAEMON_PID" || fail "the daemon's script ended with status $?"
}

# through_daemon COMMAND...: a client of the private daemon.
through_daemon() { USBMUXD_SOCKET_ADDRESS=$DAEMON_SOCKET timeout "$T" "$@"; }

# wait_for_daemon_list UDID...: the daemon lists exactly these devices.
wait_for_daemon_list() {
  local want
  want=$(printf '%s\n' "$@" | sed '/^$/d' | sort)
  for _ in $(seq $((T * 10))); do
    [ "$(through_daemon idevice_id -l | sort)" = "$want" ] && return 0
    sleep 0.1
  done
  fail "the daemon lists '$(through_daemon idevice_id -l)', not '$want'; its log: $(tail -n 30 "$DAEMON_LOG")"
}

# wait_for_daemon_pairing UDID...: the daemon's preflight has paired each
# phone by itself (the trust alert answered) and kept its record.
wait_for_daemon_pairing() {
  local udid
  for udid in "$@"; do
    for _ in $(seq $((T * 10))); do
      [ -s "$WORK/daemon/lockdown/$udid.plist" ] && break
      sleep 0.1
    done
    [ -s "$WORK/daemon/lockdown/$udid.plist" ] ||
      fail "the daemon did not pair $udid; its log: $(tail -n 30 "$DAEMON_LOG")"
  done
}

# The phones in normal mode on USB, through Debian's usbmuxd daemon: it
# finds them, switches them to the mux configuration, multiplexes the
# connections of real clients over the bulk endpoints, and sees them go
# and come back.
case_usbmuxd() {
  local status=0
  "$VDEVICE" --socket "$SOCK" --afc-root "$WORK/afc" --usb-testbed \
    </dev/null >/dev/null 2>&1 || status=$?
  [ "$status" -ne 3 ] || { echo "SKIP: umockdev is not installed"; exit 77; }
  # iOS 14.4 takes EnterRecovery without a session, as the 1.3.0 tool asks.
  start_vdevice --afc-root "$WORK/afc" --usb-phones --devices 2 --verbose \
    --product-version 14.4
  start_private_usbmuxd
  wait_for_daemon_list "$UDID-1" "$UDID-2"
  assert_contains "$(cat "$DAEMON_LOG")" "Setting configuration for device 1-" \
    "the phone came up in another configuration"
  # Its preflight pairs them: the insecure notification proxy started
  # without a session tells it when the user has answered Trust.
  wait_for_daemon_pairing "$UDID-1" "$UDID-2"
  assert_eq "$(through_daemon ideviceinfo -u "$UDID-1" -k ProductType)" iPhone9,1 "ProductType"
  assert_eq "$(through_daemon ideviceinfo -u "$UDID-2" -k UniqueDeviceID)" "$UDID-2" "a value in a session"

  # Data both ways, on both phones at once, several connections each.
  through_daemon "$PROBE" parallel 2 3 || fail "parallel transfers through the daemon"
  # A tree with files of every size around the transfers' boundaries.
  mkdir -p "$WORK/tree/sub" "$WORK/back"
  local size
  for size in 0 1 511 512 513 16383 16384 16385 49152 65536 65537 262144; do
    head -c "$size" /dev/urandom >"$WORK/tree/sub/f$size"
  done
  head -c 3000000 /dev/urandom >"$WORK/tree/big"
  through_daemon "$PROBE" push "$UDID-1" "$WORK/tree" /tree || fail "push"
  through_daemon "$PROBE" pull "$UDID-1" /tree "$WORK/back/tree" || fail "pull"
  diff -r "$WORK/tree" "$WORK/back/tree" || fail "the tree came back changed"

  # Unplugged, the phone leaves the daemon; plugged in again, it is back.
  expect_ok "detach $UDID-1"
  wait_for_daemon_list "$UDID-2"
  expect_ok "attach $UDID-1"
  wait_for_daemon_list "$UDID-1" "$UDID-2"
  assert_eq "$(through_daemon ideviceinfo -u "$UDID-1" -k ProductType)" iPhone9,1 "after plugging in again"

  # Into recovery mode: the phone leaves the daemon and its recovery-mode
  # device arrives on the bus; with auto-boot it is back in normal mode.
  if command -v irecovery >/dev/null; then
    through_daemon ideviceenterrecovery "$UDID-2" >/dev/null || fail "ideviceenterrecovery"
    wait_for_daemon_list "$UDID-1"
    wait_for_usb "MODE: Recovery"
    usb_run irecovery -n || fail "irecovery -n"
    wait_for_daemon_list "$UDID-1" "$UDID-2"
  fi
  stop_private_usbmuxd
  stop_vdevice
}

case_commands() {
  start_vdevice --afc-root "$WORK/afc" --devices 2
  expect_ok "detach $UDID-1"
  assert_eq "$(run idevice_id -l)" "$UDID-2" "after detach"
  expect_ok "attach $UDID-1"
  assert_eq "$(run idevice_id -l | sort)" "$(printf '%s\n' "$UDID-1" "$UDID-2")" "after attach"
  expect_ok "lock $UDID-2"
  assert_eq "$(run ideviceinfo -u "$UDID-2" -k PasswordProtected)" true "locked"
  assert_eq "$(run ideviceinfo -u "$UDID-1" -k PasswordProtected)" false "the other one"
  expect_ok "unlock $UDID-2"
  assert_eq "$(run ideviceinfo -u "$UDID-2" -k PasswordProtected)" false "unlocked"
  expect_ok detach
  assert_eq "$(run idevice_id -l)" "" "after detaching all"
  expect_ok attach
  local bad
  for bad in "detach nosuch" "bogus" "attach a b" "quit now"; do
    vcmd "$bad"
    assert_contains "$REPLY_LINE" "error: " "command '$bad'"
  done
  stop_vdevice

  # Detach and quit end open connections instead of waiting for them: AFC
  # stalls after its first request here, and a listener stays subscribed.
  start_vdevice --afc-root "$WORK/afc" --fault stall-after=0
  "$PROBE" events 60 >"$WORK/events" &
  local listener=$!
  wait_for_event "add $UDID usb"
  "$PROBE" stat "$UDID" / >/dev/null 2>&1 &
  local stalled=$!
  sleep 1
  kill -0 "$stalled" 2>/dev/null || fail "the stalled request was answered"
  expect_ok detach
  for _ in $(seq $((T * 10))); do kill -0 "$stalled" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$stalled" 2>/dev/null && fail "detach left an AFC connection open"
  wait_for_event "remove $UDID usb"
  expect_ok attach
  "$PROBE" stat "$UDID" / >/dev/null 2>&1 &
  stalled=$!
  sleep 1
  stop_vdevice
  for _ in $(seq $((T * 10))); do kill -0 "$stalled" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$stalled" 2>/dev/null && fail "quit left an AFC connection open"
  kill "$listener" 2>/dev/null || true

  # The end of standard input ends the program.
  start_vdevice --afc-root "$WORK/afc"
  exec {VD_IN}>&-
  wait_for_exit
  assert_eq "$EXIT_STATUS" 0 "exit status at end of input"
  [ ! -e "$SOCK" ] || fail "socket left after end of input"

  # With --no-stdin only a signal ends it.
  local signal
  for signal in TERM INT; do
    start_vdevice --afc-root "$WORK/afc" --no-stdin
    exec {VD_IN}>&-
    sleep 0.5
    kill -0 "$VD_PID" || fail "--no-stdin ended at end of input"
    assert_eq "$(run idevice_id -l)" "$UDID" "--no-stdin keeps serving"
    kill -"$signal" "$VD_PID"
    wait_for_exit
    assert_eq "$EXIT_STATUS" 0 "exit status on SIG$signal"
    [ ! -e "$SOCK" ] || fail "socket left after SIG$signal"
  done
}

case_options() {
  local afc="$WORK/afc"
  local bad=(
    "--afc-root $afc"
    "--socket $SOCK"
    "--socket $SOCK --afc-root $afc --bogus"
    "--socket $SOCK --afc-root $afc extra"
    "--socket $SOCK --afc-root $WORK/missing"
    "--socket $SOCK --afc-root $afc --crash-root $WORK/missing"
    "--socket $SOCK --afc-root $afc --crash-staging $WORK/missing"
    "--socket $SOCK --afc-root $afc --syslog $WORK/missing"
    "--socket $SOCK --afc-root $afc --apps $WORK/missing"
    "--socket $SOCK --afc-root $afc --app ,Name"
    "--socket $SOCK --afc-root $afc --fault silent-mover=1"
    "--socket $SOCK --afc-root $afc --devices 0"
    "--socket $SOCK --afc-root $afc --devices many"
    "--socket $SOCK --afc-root $afc --devices"
    "--socket $SOCK --afc-root $afc --wifi=yes"
    "--socket $SOCK --afc-root $afc --value novalue"
    "--socket $SOCK --afc-root $afc --value UniqueChipID=abc"
    "--socket $SOCK --afc-root $afc --value PasswordProtected=true"
    "--socket $SOCK --afc-root $afc --value TimeIntervalSince1970:real=1"
    "--socket $SOCK --afc-root $afc --value X:colour=red"
    "--socket $SOCK --afc-root $afc --value X:integer=12a"
    "--socket $SOCK --afc-root $afc --value X:date=2026-13-01T00:00:00Z"
    "--socket $SOCK --afc-root $afc --fault bogus"
    "--socket $SOCK --afc-root $afc --fault drop-after-bytes"
    "--socket $SOCK --afc-root $afc --fault drop-after-bytes=-1"
    "--socket $SOCK --afc-root $afc --fault afc-error=NOT_AN_OP:8"
    "--socket $SOCK --afc-root $afc --fault afc-error=FILE_OPEN"
    "--socket $SOCK --afc-root $afc --fault hostile-names=1"
    "--socket $SOCK --afc-root $afc --service-tls lockdown"
    "--socket $SOCK --afc-root $afc --udid has/slash"
    "--socket $SOCK --afc-root $afc --udid ffffffffffffffffffffffffffffffffffffffff"
    "--socket $SOCK --afc-root $afc --udid 00008030001A2D3E0C12802E"
    "--socket $SOCK --afc-root $afc --devices 100"
    "--socket $SOCK --afc-root $afc --idle-close -1"
    "--socket $SOCK --afc-root $afc --idle-close soon"
    "--socket $SOCK --afc-root $afc --mobile-uid -5"
    "--socket $SOCK --afc-root $afc --mobile-uid 4294967295"
    "--socket $SOCK --afc-root $afc --mobile-uid mobile"
    "--socket $SOCK --afc-root $afc --mover-delay -1"
    "--socket $SOCK --afc-root $afc --mover-delay soon"
    "--socket $WORK/$(printf 'x%.0s' $(seq 120)) --afc-root $afc"
  )
  local args
  for args in "${bad[@]}"; do
    local status=0
    # shellcheck disable=SC2086 # the table holds whole argument lists
    timeout "$T" "$VDEVICE" $args </dev/null >"$WORK/out" 2>"$WORK/err" || status=$?
    assert_eq "$status" 2 "exit status for: $args"
    [ -s "$WORK/err" ] || fail "no message for: $args"
    [ ! -s "$WORK/out" ] || fail "'ready' or other output for: $args"
  done
  grep -q -- "--afc-root" <<<"$("$VDEVICE" --help)" || fail "--help"
  # A good set of faults is accepted.
  start_vdevice --afc-root "$afc" --fault reply-delay-ms=1 \
    --fault afc-error=GET_DEVINFO:7 --fault stall-after=1000 --fault hostile-names \
    --fault drop-after-bytes=1000000 --fault size-text=12abc
  stop_vdevice
}

case_afc() {
  local tree="$WORK/tree" root="$WORK/afc"
  mkdir -p "$tree/with space" "$tree/ünï cödé" "$tree/dots.in.name..."
  echo "spaces" >"$tree/with space/file name.txt"
  echo "utf-8" >"$tree/ünï cödé/ファイル.txt"
  echo "dots" >"$tree/dots.in.name.../.hidden"
  : >"$tree/empty"
  head -c $((64 << 20)) /dev/urandom >"$tree/big.bin"
  local deep="$tree"
  for level in $(seq 24); do deep="$deep/level$level"; done
  mkdir -p "$deep"
  echo bottom >"$deep/bottom.txt"

  start_vdevice --afc-root "$root"
  run "$PROBE" push "$UDID" "$tree" /up || fail "push"
  diff -r "$tree" "$root/up" || fail "the tree on the device differs"
  run "$PROBE" pull "$UDID" /up "$WORK/down" || fail "pull"
  diff -r "$tree" "$WORK/down" || fail "the tree brought back differs"

  assert_eq "$(run "$PROBE" stat "$UDID" /missing)" "error 8" "a missing path"
  assert_eq "$(run "$PROBE" stat "$UDID" /up/empty)" "file 0" "an empty file"
  assert_eq "$(run "$PROBE" stat "$UDID" "/up/with space")" "dir" "a directory"
  assert_eq "$(run "$PROBE" remove "$UDID" /missing)" "error 8" "removing a missing path"

  # Nothing outside the root, whatever the path.
  mkdir -p "$WORK/outside"
  echo keep >"$WORK/outside/keep"
  ln -s "$WORK/outside" "$root/out-link"
  echo small >"$WORK/small"
  local path
  for path in ../escape.txt ../../escape.txt /../escape.txt "/out-link/escape.txt" \
    "out-link/../../escape.txt"; do
    run "$PROBE" put "$UDID" "$WORK/small" "$path" >/dev/null || true
  done
  [ ! -e "$WORK/escape.txt" ] || fail "a write escaped the root"
  [ ! -e "$WORK/outside/escape.txt" ] || fail "a write followed a link out of the root"
  [ ! -e "$(dirname "$WORK")/escape.txt" ] || fail "a write escaped two levels"
  for path in /out-link/keep ../outside/keep "../../../../..$WORK/outside/keep"; do
    run "$PROBE" remove "$UDID" "$path" >/dev/null || true
    case "$(run "$PROBE" stat "$UDID" "$path")" in
    "file 5") fail "stat reached outside the root through $path" ;;
    esac
  done
  [ -f "$WORK/outside/keep" ] || fail "a remove escaped the root"
  stop_vdevice
}

# afcd's user, seen through libimobiledevice's AFC client: each object is
# mobile's or another owner's, with the mode in its name, and each request
# must get the status its line gives. Run with the device as root (mobile
# is root, and root is no superuser to afcd) and, where this test can drop
# privileges, as an unprivileged user, so the kernel enforces it too.
PERMISSION_TABLE='
get own644/file ok
open 2 own644/file ok
open 5 own644/file ok
get own444/file ok
open 2 own444/file error 10
open 3 own444/file error 10
open 5 own444/file error 10
truncate own444/file error 10
mtime own444/file ok
get own000/file error 10
stat own000/file ok
get other644/file ok
open 3 other644/file error 10
truncate other644/file error 10
mtime other644/file error 10
open 3 other666/file ok
ls dir755 ok
mkdir dir755/made ok
open 3 dir755/new ok
mv dir755/g dir755/g2 ok
rm dir755/h ok
ls dir555 ok
get dir555/f ok
mkdir dir555/made error 10
mkdir dir555/sub ok
open 3 dir555/new error 10
mv dir555/g dir555/g2 error 10
rm dir555/h error 10
rmtree dir555 error 10
ls dir000 error 10
stat dir000 ok
stat dir000/f error 10
get dir000/f error 10
ls dir000/sub error 10
ls dir300 error 10
get dir300/f ok
open 3 dir300/new ok
rmtree dir300 error 10
ls otherdir755 ok
get otherdir755/f ok
open 3 otherdir755/new error 10
rm otherdir755/h error 10
open 3 otherdir777/new ok
rm otherdir777/h ok
rmtree otherdir777 ok
rmtree dir755 ok
link 2 own644/file soft error 15
link 1 own644/file hard error 15
'

# lay_permission_tree ROOT MOBILE OTHER: the objects PERMISSION_TABLE names,
# with MOBILE (a uid) as mobile and OTHER as anybody else.
lay_permission_tree() {
  local root=$1 mobile=$2 other=$3 name
  mkdir -p "$root"
  for name in own644 own444 own000 other644 other666; do
    mkdir -p "$root/$name"
    echo content >"$root/$name/file"
  done
  chmod 444 "$root/own444/file"
  chmod 000 "$root/own000/file"
  chmod 666 "$root/other666/file"
  for name in dir755 dir555 dir000 dir300 otherdir755 otherdir777; do
    mkdir -p "$root/$name/sub"
    echo f >"$root/$name/f"
    echo g >"$root/$name/g"
    echo h >"$root/$name/h"
  done
  chown -R "$mobile:$mobile" "$root"
  chown -R "$other:$other" "$root/other644/file" "$root/other666/file" \
    "$root/otherdir755" "$root/otherdir777"
  chmod 555 "$root/dir555"
  chmod 000 "$root/dir000"
  chmod 300 "$root/dir300"
  chmod 777 "$root/otherdir777" "$root/otherdir777/sub"
}

# check_permission_table: runs the table's requests and compares.
check_permission_table() {
  local requests expected got
  requests=$(printf '%s\n' "$PERMISSION_TABLE" | sed -n 's/ \(ok\|error [0-9]*\)$//p')
  expected=$(printf '%s\n' "$PERMISSION_TABLE" | sed -n 's/.* \(ok\|error [0-9]*\)$/\1/p')
  got=$(printf '%s\n' "$requests" | run "$PROBE" ops "$UDID") || fail "the probe failed"
  if [ "$got" != "$expected" ]; then
    paste -d'|' <(printf '%s\n' "$requests") <(printf '%s\n' "$expected") \
      <(printf '%s\n' "$got") | awk -F'|' '$2 != $3 { print "  " $1 ": expected " $2 ", got " $3 }' >&2
    fail "permissions as $1"
  fi
}

case_permissions() {
  if [ "$(id -u)" -ne 0 ]; then
    # Without root nothing can be given to another owner; what mobile's
    # own modes decide is checked in tests/vdevice_afc.
    echo "SKIP: making objects of another owner needs root"
    exit 77
  fi
  local nobody
  nobody=$(id -u nobody)
  lay_permission_tree "$WORK/as-root" 0 "$nobody"
  start_vdevice --afc-root "$WORK/as-root"
  check_permission_table root
  stop_vdevice

  if ! command -v setpriv >/dev/null; then
    echo "SKIP (in part): setpriv is missing, so the device ran as root only"
    return
  fi
  # The device as nobody, with its socket where nobody may make it.
  chmod 711 "$WORK"
  mkdir -p "$WORK/run"
  chown "$nobody:$nobody" "$WORK/run"
  SOCK="$WORK/run/mux"
  export USBMUXD_SOCKET_ADDRESS="UNIX:$SOCK"
  lay_permission_tree "$WORK/as-nobody" "$nobody" 0
  VD_AS=(setpriv --reuid="$nobody" --regid="$nobody" --clear-groups)
  start_vdevice --afc-root "$WORK/as-nobody" --crash-root "$WORK/run"
  check_permission_table nobody
  stop_vdevice
  VD_AS=()
}

case_many() {
  start_vdevice --afc-root "$WORK/afc" --devices 64
  assert_eq "$(run idevice_id -l | wc -l)" 64 "devices listed"
  run "$PROBE" parallel 1 2 || fail "parallel transfers"
  stop_vdevice
}

# A service that asks for TLS: libimobiledevice makes the handshake and then
# speaks AFC through it.
case_servicetls() {
  start_vdevice --afc-root "$WORK/afc" --service-tls com.apple.afc
  run "$PROBE" parallel 1 1 || fail "AFC through TLS"
  stop_vdevice
}

case_hostile() {
  start_vdevice --afc-root "$WORK/afc"
  run "$PROBE" hostile "$SOCK" || fail "hostile input"
  assert_eq "$(run idevice_id -l)" "$UDID" "the device after hostile input"
  assert_eq "$(run ideviceinfo -k DeviceName)" "Virtual iPhone" "lockdown after hostile input"
  stop_vdevice
}

# appium-ios-device, a client in another language that sends binary plists
# and uses the host certificate for TLS, unchanged (scripts/install-peers.sh
# installs it).
case_appium() {
  if [ ! -d "${PEERS:-}/appium-ios-device" ] || ! command -v node >/dev/null; then
    echo "SKIP: appium-ios-device is not installed (scripts/install-peers.sh)"
    exit 77
  fi
  # A modern UDID, which the package takes as usbmuxd sends it.
  local modern=00008030-001A2D3E0C12802E
  start_vdevice --afc-root "$WORK/afc" --udid "$modern"
  local out
  out=$(NODE_PATH=$PEERS run node "$(dirname "$0")/appium_check.js" "$modern" 2>/dev/null) ||
    fail "appium-ios-device: $out"
  assert_eq "$out" ok "appium-ios-device"
  stop_vdevice
}

# The services every phone has beyond files, apps and diagnostics, through
# Debian's tools, libimobiledevice's APIs (services_probe) and, where
# scripts/compat.sh has built them, the 1.4.0 tools, whose idevicesyslog
# reads os_trace_relay.
case_services() {
  : "${SERVICES_PROBE:?SERVICES_PROBE must name the services_probe binary}"
  echo "Jan  1 00:00:00 Old-Phone kernel[0] <Notice>: a recorded line" >"$WORK/recorded"
  start_vdevice --afc-root "$WORK/afc" --syslog "$WORK/recorded"
  local out
  mkdir "$WORK/backup"
  out=$(run idevicebackup2 backup --full "$WORK/backup" 2>&1) && fail "a backup was made: $out"
  assert_contains "$out" "ErrorCode 1: Error copying keychain data (MBErrorDomain/1)" "idevicebackup2 backup"
  assert_contains "$(run ideviceprovision list 2>&1)" "Device has 0 provisioning profiles installed" "ideviceprovision list"
  assert_eq "$(run "$SERVICES_PROBE" "$UDID" icons)" \
    "pages 2 first com.apple.mobilesafari png 70" "the icon state"
  assert_eq "$(run "$SERVICES_PROBE" "$UDID" heartbeat)" "Marco 10" "heartbeat"
  assert_eq "$(run "$SERVICES_PROBE" "$UDID" sync com.apple.Contacts)" \
    "slow records 0 finished" "mobilesync"
  assert_eq "$(run "$SERVICES_PROBE" "$UDID" webinspector | tr '\n' ' ')" \
    "_rpc_reportCurrentState: _rpc_reportConnectedDriverList: _rpc_reportConnectedApplicationList: " \
    "webinspector"
  # A phone in use has crash reports; --no-crash-reports starts without.
  mkdir "$WORK/reports"
  run idevicecrashreport -k "$WORK/reports" >/dev/null || fail "idevicecrashreport"
  assert_eq "$(ls "$WORK/reports" | grep -c '^JetsamEvent-.*\.ips$')" 1 "a JetsamEvent report"
  assert_eq "$(ls "$WORK/reports" | wc -l)" 3 "the reports of a phone in use"
  local name
  for name in com.apple.mobile.assertion_agent com.apple.pcapd com.apple.mobile.MCInstall; do
    assert_eq "$(run "$SERVICES_PROBE" "$UDID" start "$name")" started "$name"
  done

  local newer
  newer=$(ls -d "${XDG_CACHE_HOME:-$HOME/.cache}"/lumafex/deps-*/1.4.0 2>/dev/null | head -n 1)
  if [ -z "$newer" ] || [ ! -x "$newer/bin/idevicesyslog" ]; then
    echo "(the 1.4.0 tools are not built here: scripts/compat.sh --deps-only)"
    stop_vdevice
    return
  fi
  local libs="$newer/lib:$(dirname "$newer")/base/lib"
  out=$(LD_LIBRARY_PATH=$libs run "$newer/bin/idevicesyslog" pidlist) || fail "idevicesyslog pidlist: $out"
  assert_contains "$out" "1 launchd" "idevicesyslog pidlist"
  LD_LIBRARY_PATH=$libs "$newer/bin/idevicesyslog" --no-colors >"$WORK/trace" 2>&1 &
  local syslog=$!
  wait_for_line "$WORK/trace" "kernel\[0\] <Notice>: a recorded line"
  wait_for_line "$WORK/trace" "os_trace_relay\[[0-9]+\] <Notice>: client connected"
  run ideviceinfo -k ProductType >/dev/null || fail "ideviceinfo"
  wait_for_line "$WORK/trace" "lockdownd\[[0-9]+\] <Notice>: GetValue ProductType from ideviceinfo"
  kill -INT "$syslog"
  wait "$syslog" || true
  out=$(LD_LIBRARY_PATH=$libs run "$newer/bin/idevicebackup2" backup --full "$WORK/backup" 2>&1) &&
    fail "a backup was made: $out"
  assert_contains "$out" "ErrorCode 1: Error copying keychain data" "idevicebackup2 1.4.0"
  stop_vdevice
}

name=${1:?usage: acceptance.sh CASE}
declare -F "case_$name" >/dev/null || fail "no test case '$name'"
"case_$name"
echo "PASS: $name"
