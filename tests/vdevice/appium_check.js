// appium-ios-device, unchanged, against the virtual device: it sends its
// lockdown requests as binary plists, reads values in a TLS session and
// copies files over AFC. Prints "ok" at the end.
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
  console.log('ok');
}

main().catch((error) => {
  console.log(`error: ${error && error.stack ? error.stack : error}`);
  process.exit(1);
});
