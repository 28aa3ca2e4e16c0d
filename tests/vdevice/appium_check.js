// SPDX-License-Identifier: LGPL-2.1-or-later
// appium-ios-device, unchanged, against the virtual device: it sends its
// lockdown requests as binary plists, reads values in a TLS session,
// copies files over AFC, lists and looks up apps, reads the syslog relay
// and relays a notification between two notification-proxy connections. Prints "ok" at the end.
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
    let refused = '';
    try {
      await proxy.uninstallApplication('com.example.sketches');
    } catch (error) {
      refused = String(error.message);
    }
    check(refused.includes('UninstallProhibited'), `uninstall: '${refused}'`);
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

main().catch((error) => {
  console.log(`error: ${error && error.stack ? error.stack : error}`);
  process.exit(1);
});
