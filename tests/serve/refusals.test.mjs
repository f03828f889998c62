// What velt-play serve refuses, one row a case: names leaving the game folder in every spelling,
// changes without the token, requests over the bounds, names of another host, other addresses.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { makeGameFolder, startServer } from './game_folder.mjs';

let folder;
let server;
before(async () => {
  folder = makeGameFolder();
  // Beside the game folder, and reachable from inside it only through links.
  fs.writeFileSync(path.join(folder.dir, 'secret.wav'), fs.readFileSync(path.join(folder.game, 'sfx/step.wav')));
  fs.mkdirSync(path.join(folder.dir, 'elsewhere'));
  fs.writeFileSync(path.join(folder.dir, 'elsewhere/x.wav'), fs.readFileSync(path.join(folder.game, 'sfx/step.wav')));
  fs.symlinkSync('../secret.wav', path.join(folder.game, 'link-out.wav'));
  fs.symlinkSync('../elsewhere', path.join(folder.game, 'linked'));
  fs.symlinkSync('step.wav', path.join(folder.game, 'sfx/link-in.wav'));
  server = await startServer(folder.game);
});
after(async () => {
  if (server) await server.stop();
  if (folder) fs.rmSync(folder.dir, { recursive: true, force: true });
});

// One request as written, not as a client library would clean it up; the status and the body.
function raw(text, host = '127.0.0.1') {
  return new Promise((resolve, reject) => {
    const socket = net.connect(server.port, host);
    let answer = '';
    socket.setTimeout(10000, () => socket.destroy(new Error('no answer in 10 s')));
    socket.on('connect', () => socket.write(text));
    socket.on('data', (chunk) => { answer += chunk.toString('latin1'); });
    socket.on('end', () => {
      const [head, ...rest] = answer.split('\r\n\r\n');
      resolve({ status: Number(head.split(' ')[1]), head, body: rest.join('\r\n\r\n') });
    });
    socket.on('error', reject);
  });
}
const request = (method, target, headers = {}, body = '') => {
  const all = { Host: `127.0.0.1:${server.port}`, Connection: 'close', ...headers };
  if (body || method === 'POST') all['Content-Length'] = Buffer.byteLength(body);
  return raw(`${method} ${target} HTTP/1.1\r\n${Object.entries(all).map(([k, v]) => `${k}: ${v}`).join('\r\n')}\r\n\r\n${body}`);
};

test('a name inside the game folder is served, through a link inside it too', async () => {
  for (const name of ['sfx/step.wav', 'sfx%2Fstep.wav', 'sfx\\step.wav', 'sfx/link-in.wav']) {
    assert.equal((await request('GET', `/api/render?path=${name}`)).status, 200, name);
  }
});

const leaving = [
  ['a ".." part', '../secret.wav'],
  ['".." after a folder', 'sfx/../../secret.wav'],
  ['".." with backslashes', 'sfx\\..\\..\\secret.wav'],
  ['".." encoded once', '%2e%2e%2fsecret.wav'],
  ['".." encoded in upper case', '%2E%2E/secret.wav'],
  ['".." encoded twice', '%252e%252e%252fsecret.wav'],
  ['a backslash encoded twice', '..%255csecret.wav'],
  ['".." as overlong UTF-8', '%c0%ae%c0%ae/secret.wav'],
  ['an absolute name', '/etc/passwd'],
  ['an absolute name encoded', '%2fetc%2fpasswd'],
  ['a drive letter', 'C:%5cWindows%5cwin.ini'],
  ['a UNC name', '%5c%5cserver%5cshare%5cx.wav'],
  ['a NUL byte', 'sfx/step.wav%00.txt'],
  ['a "." part', './sfx/step.wav'],
  ['an empty part', 'sfx//step.wav'],
  ['a link to a file outside', 'link-out.wav'],
  ['a link to a folder outside', 'linked/x.wav'],
];
for (const [what, name] of leaving) {
  for (const call of ['render', 'file', 'render/info']) {
    test(`${call}: ${what} is refused`, async () => {
      const answer = await request('GET', `/api/${call}?path=${name}`);
      assert.equal(answer.status, 403, answer.body);
      assert.ok(JSON.parse(answer.body).error.length > 0);
      assert.doesNotMatch(answer.body, /RIFF|root:/);
    });
  }
}

const refused = [
  // [what, method, target, headers, body, status]
  ['a page name that leaves the binary\'s files', 'GET', '/../../etc/passwd', {}, '', 404],
  ['a page name encoded', 'GET', '/%2e%2e/%2e%2e/etc/passwd', {}, '', 404],
  ['a file that does not exist', 'GET', '/api/render?path=sfx/none.wav', {}, '', 404],
  ['no file named', 'GET', '/api/render', {}, '', 400],
  ['a repair without its token', 'POST', '/api/fix?path=sfx/deep.wav', {}, '', 403],
  ['a repair with another token', 'POST', '/api/fix?path=sfx/deep.wav', { 'X-Velt-Token': '0'.repeat(32) }, '', 403],
  ['a repair by GET', 'GET', '/api/fix?path=sfx/deep.wav', {}, '', 404],
  ['another method', 'PUT', '/api/tree', {}, '', 405],
  ['another host name (a page elsewhere pointing its name here)', 'GET', '/api/tree', { Host: 'attacker.example' }, '', 403],
  ['another host name with this port', 'GET', '/', { Host: 'attacker.example:80' }, '', 403],
  ['a repair with its token, on a server started without a backup folder', 'POST', '/api/fix?path=sfx/deep.wav',
   { 'X-Velt-Token': 'TOKEN' }, '', 409],
  ['a body over the size bound', 'POST', '/api/fix?path=sfx/deep.wav', { 'X-Velt-Token': 'TOKEN' }, 'x'.repeat(65 * 1024), 413],
  ['an address over the size bound', 'GET', `/api/file?path=${'a'.repeat(9000)}`, {}, '', 414],
  ['progress from a negative count', 'GET', '/api/progress?since=-1', {}, '', 400],
  ['progress from no number', 'GET', '/api/progress?since=ten', {}, '', 400],
  ['progress from past the files checked', 'GET', '/api/progress?since=99999', {}, '', 400],
  ['progress of check 0', 'GET', '/api/progress?check=0', {}, '', 400],
];
for (const [what, method, target, headers, body, status] of refused) {
  test(`${what}: ${status}`, async () => {
    const withToken = Object.fromEntries(Object.entries(headers).map(([k, v]) => [k, v === 'TOKEN' ? server.token : v]));
    const answer = await request(method, target, withToken, body);
    assert.equal(answer.status, status, answer.body);
  });
}

test('the server listens on 127.0.0.1 only: another loopback address finds nobody', async () => {
  assert.equal((await request('GET', '/api/status')).status, 200);
  await assert.rejects(raw(`GET /api/status HTTP/1.1\r\nHost: 127.0.0.2:${server.port}\r\nConnection: close\r\n\r\n`, '127.0.0.2'),
                       { code: 'ECONNREFUSED' });
});

test('a request that never ends is dropped, and the server answers the next', async () => {
  const started = Date.now();
  await new Promise((resolve) => {
    const socket = net.connect(server.port, '127.0.0.1', () => socket.write('GET /api/tree HTTP/1.1\r\nHost: 127.0.0.1\r\n'));
    socket.on('close', resolve);
    socket.on('error', resolve);
    socket.resume();
  });
  assert.ok(Date.now() - started < 9000, 'dropped within the read bound');
  assert.equal((await request('GET', '/api/status')).status, 200);
});
