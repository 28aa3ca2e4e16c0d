// SPDX-License-Identifier: LGPL-2.1-or-later
// appium-ios-device, unchanged, against the virtual device: it sends its
// lockdown requests as binary plists, reads values in a TLS session,
// copies files over AFC, lists and looks up apps, reads the syslog relay
// and relays a notification between two notification-proxy connections,
// installs and removes a profile through MCInstall and reads the web
// inspector's application list. Prints "ok" at the end.
//
//   node appium_check.js UDID
//
// The usbmuxd socket comes from USBMUXD_SOCKET_ADDRESS.
'use strict';

const { services, utilities } = require('appium-ios-device');

function check(condition, what) {
  if (!condition) {
    throw new Error(what);
  }
}

async function readAll(stream) {
  const chunks = [];
  for await (const chunk of stream) {
    chunks.push(chunk);
  }
  return Buffer.concat(chunks);
}

async function main() {
  const udid = process.argv[2];
  const devices = await utilities.getConnectedDevices();
  check(devices.includes(udid), `${udid} not in usbmuxd's list: ${devices}`);

  // Before a session: the values every device gives.
  const info = await utilities.getDeviceInfo(udid);
  check(info.UniqueDeviceID === udid, `UniqueDeviceID ${info.UniqueDeviceID}`);
  check(typeof info.ProductVersion === 'string', 'no ProductVersion');
  check(await utilities.getDeviceName(udid) === info.DeviceName, 'DeviceName');

  // In a TLS session: the clock as a real number. Only one request: the
  // package pipes each reply into its queue twice once TLS is on (on a
  // phone too), so a second answer would be the first one again.
  const session = await utilities.startLockdownSession(udid);
  try {
    const clock = await session.getValue({ Key: 'TimeIntervalSince1970' });
    const now = Date.now() / 1000;
    check(Math.abs(clock - now) < 600 && !Number.isInteger(clock), `device time ${clock}`);
  } finally {
    session.close();
  }

  const afc = await services.startAfcService(udid);
  try {
    const payload = Buffer.from('appium-ios-device was here\n'.repeat(5000));
    await afc.createDirectory('/appium');
    await afc.createDirectory('/appium/nested');
    const target = await afc.createWriteStream('/appium/nested/file.txt', { autoDestroy: true });
    await new Promise((resolve, reject) => {
      target.on('error', reject);
      target.on('finish', resolve);
      target.end(payload);
    });
    const names = await afc.listDirectory('/appium/nested');
    check(names.includes('file.txt'), `listing: ${names}`);
    const stat = await afc.getFileInfo('/appium/nested/file.txt');
    check(stat.size === payload.length, `size ${stat.size}`);
    const back = await readAll(await afc.createReadStream('/appium/nested/file.txt', { autoDestroy: true }));
    check(back.equals(payload), 'the file read back differs');
    await afc.deleteDirectory('/appium');
  } finally {
    afc.close();
  }
  await checkApps(udid);
  await checkSyslog(udid);
  await checkNotifications(udid);
  await checkProfiles(udid);
  await checkWebInspector(udid);
  console.log('ok');
}

// installation_proxy: Browse (through its pages) and Lookup; Uninstall is
// refused as on a restricted phone.
async function checkApps(udid) {
  const proxy = await services.startInstallationProxyService(udid);
  try {
    const user = await proxy.listApplications({ applicationType: 'User' });
    check(Object.keys(user).sort().join() === 'com.example.notebook,com.example.sketches',
      `user apps: ${Object.keys(user)}`);
    check(user['com.example.notebook'].CFBundleShortVersionString === '2.4.1', 'version');
    const named = await proxy.listApplications({ returnAttributes: ['CFBundleIdentifier'] });
    check(named['com.apple.mobilesafari'] && Object.keys(named['com.apple.mobilesafari']).length === 1,
      'ReturnAttributes');
    const found = await proxy.lookupApplications({ bundleIds: ['com.example.sketches', 'com.example.none'] });
    check(Object.keys(found).join() === 'com.example.sketches', `lookup: ${Object.keys(found)}`);
    // A stock phone uninstalls an app it does not have without a word.
    await proxy.uninstallApplication('com.example.none');
    check(Object.keys(await proxy.listApplications({ applicationType: 'User' })).length === 2,
      'an unknown app\'s uninstall removed an app');
  } finally {
    proxy.close();
  }
}

// Resolves with what `register` hands its callback, or fails after 10 s.
function within10s(what, register) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${what} in 10 s`)), 10000);
    register((value) => {
      clearTimeout(timer);
      resolve(value);
    });
  });
}

// The syslog relay's lines, split where a phone ends them.
async function checkSyslog(udid) {
  const syslog = await services.startSyslogService(udid);
  try {
    const line = await within10s('syslog line', (done) =>
      syslog.start((text) => {
        if (text.includes('syslog_relay[')) {
          done(text);
        }
      }));
    check(/^[A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d /.test(line), `syslog line '${line}'`);
  } finally {
    syslog.close();
  }
}

// A notification posted on one connection reaches the observer on another.
async function checkNotifications(udid) {
  const observer = await services.startNotificationProxyService(udid);
  const poster = await services.startNotificationProxyService(udid);
  try {
    const name = 'com.lumafex.acceptance.ping';
    const relayed = within10s('relayed notification', (done) =>
      observer.observeNotification(name, { notification: () => done(true) }));
    // The observation goes out before the post, but on another connection:
    // post until the relay comes.
    const posting = setInterval(() => poster.postNotification(name), 200);
    try {
      await relayed;
    } finally {
      clearInterval(posting);
    }
  } finally {
    observer.close();
    poster.close();
  }
}

// A configuration profile installed through MCInstall is listed, and goes
// again when removed.
async function checkProfiles(udid) {
  const mc = await services.startMCInstallService(udid);
  try {
    check((await mc.getProfileList()).OrderedIdentifiers.length === 0, 'a stock phone has profiles');
    const dir = require('fs').mkdtempSync(require('path').join(require('os').tmpdir(), 'profile-'));
    const file = require('path').join(dir, 'ca.mobileconfig');
    require('fs').writeFileSync(file, `<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>PayloadDisplayName</key><string>Test CA</string>
<key>PayloadIdentifier</key><string>com.lumafex.test.ca</string>
<key>PayloadType</key><string>Configuration</string>
<key>PayloadUUID</key><string>6C6A2C1E-0D6A-4E1B-9A52-3F1D5C8E2B10</string>
<key>PayloadVersion</key><integer>1</integer>
</dict></plist>`);
    try {
      await mc.installProfile(file);
    } finally {
      require('fs').rmSync(dir, { recursive: true, force: true });
    }
    const list = await mc.getProfileList();
    check(list.OrderedIdentifiers[0] === 'com.lumafex.test.ca', `profiles ${JSON.stringify(list)}`);
    await mc.removeProfile('com.lumafex.test.ca');
    check((await mc.getProfileList()).OrderedIdentifiers.length === 0, 'the profile stayed');
  } finally {
    mc.close();
  }
}

// The web inspector of a phone with no page open: its application list.
async function checkWebInspector(udid) {
  const inspector = await services.startWebInspectorService(udid, { majorOsVersion: 15 });
  try {
    const listed = within10s('application list', (done) =>
      inspector.listenMessage((message) => {
        if (message.__selector === '_rpc_reportConnectedApplicationList:') {
          done(message.__argument);
        }
      }));
    inspector.sendMessage({
      __selector: '_rpc_reportIdentifier:',
      __argument: { WIRConnectionIdentifierKey: 'acceptance' },
    });
    const argument = await listed;
    check(Object.keys(argument.WIRApplicationDictionaryKey).length === 0, 'applications');
  } finally {
    inspector.close();
  }
}

main().catch((error) => {
  console.log(`error: ${error && error.stack ? error.stack : error}`);
  process.exit(1);
});
