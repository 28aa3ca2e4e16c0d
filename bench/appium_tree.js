// SPDX-License-Identifier: LGPL-2.1-or-later
// Pulls or pushes a whole tree with appium-ios-device, the way a Node.js
// tool would: one walk of the device tree, each file streamed in
// 131072-byte reads. Prints "seconds S files N bytes B" on success and
// "error: ..." on failure.
//
//   node appium_tree.js pull UDID DEVICE_PATH LOCAL_PATH
//   node appium_tree.js push UDID LOCAL_PATH DEVICE_PATH
//
// The usbmuxd socket comes from USBMUXD_SOCKET_ADDRESS.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { pipeline } = require('node:stream/promises');
const { services, utilities } = require('appium-ios-device');
const CHUNK = 131072;

async function pull(afc, remoteRoot, localRoot) {
  let files = 0;
  let bytes = 0;
  fs.mkdirSync(localRoot, { recursive: true });
  await afc.walkDir(remoteRoot, true, async (remotePath, isDirectory) => {
    const localPath = path.join(localRoot, path.posix.relative(remoteRoot, remotePath));
    if (isDirectory) {
      fs.mkdirSync(localPath, { recursive: true });
      return;
    }
    const source = await afc.createReadStream(remotePath, { autoDestroy: true, highWaterMark: CHUNK });
    const target = fs.createWriteStream(localPath);
    await pipeline(source, target);
    files += 1;
    bytes += fs.statSync(localPath).size;
  });
  return { files, bytes };
}

async function push(afc, localRoot, remoteRoot) {
  let files = 0;
  let bytes = 0;
  const pending = [[localRoot, remoteRoot]];
  while (pending.length > 0) {
    const [localPath, remotePath] = pending.pop();
    const status = fs.statSync(localPath);
    if (status.isDirectory()) {
      await afc.createDirectory(remotePath);
      for (const name of fs.readdirSync(localPath)) {
        pending.push([path.join(localPath, name), path.posix.join(remotePath, name)]);
      }
      continue;
    }
    const target = await afc.createWriteStream(remotePath, { autoDestroy: true });
    await pipeline(fs.createReadStream(localPath, { highWaterMark: CHUNK }), target);
    files += 1;
    bytes += status.size;
  }
  return { files, bytes };
}

async function main() {
  const [mode, udid, from, to] = process.argv.slice(2);
  if (!['pull', 'push'].includes(mode) || !to) {
    console.error('usage: appium_tree.js pull|push UDID FROM TO');
    process.exit(2);
  }
  const listed = (await utilities.getConnectedDevices()).find((serial) => serial === udid);
  if (!listed) {
    throw new Error(`no device ${udid} in usbmuxd's list`);
  }
  const afc = await services.startAfcService(listed);
  try {
    const started = process.hrtime.bigint();
    const done = mode === 'pull' ? await pull(afc, from, to) : await push(afc, from, to);
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    console.log(`seconds ${seconds} files ${done.files} bytes ${done.bytes}`);
  } finally {
    afc.close();
  }
}

main().catch((error) => {
  // On standard output, so that the benchmark can say why in its table.
  console.log(`error: ${error && error.message ? error.message : error}`);
  process.exit(1);
});
