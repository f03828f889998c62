// `velt-play fix --in-place --backup DIR PATH...`, the command behind the page's repair: what it
// mends, the backups it keeps, and what it refuses, on a generated game folder.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { makeGameFolder, tools } from './game_folder.mjs';

let folder;
before(() => { folder = makeGameFolder(); });
after(() => { if (folder) fs.rmSync(folder.dir, { recursive: true, force: true }); });

const velt = (...args) => spawnSync(tools.velt, args, { encoding: 'utf8' });
const snapshot = (dir) => Object.fromEntries(fs.readdirSync(dir, { recursive: true })
  .filter((name) => fs.statSync(path.join(dir, name)).isFile()).map((name) => [name, fs.readFileSync(path.join(dir, name))]));

test('over a folder mends only what the plug-in refuses, each original kept byte for byte', () => {
  const backup = path.join(folder.dir, 'backup');
  const before_ = snapshot(folder.game);
  const run = velt('fix', '--in-place', '--backup', backup, folder.game);
  assert.equal(run.status, 0, run.stderr);
  assert.match(run.stdout, /1 file mended in place of 1/);
  const after_ = snapshot(folder.game);
  for (const [name, bytes] of Object.entries(before_)) {
    if (name === path.join('sfx', 'deep.wav')) assert.ok(!bytes.equals(after_[name]), 'mended');
    else assert.ok(bytes.equals(after_[name]), `${name} untouched`);
  }
  assert.ok(fs.readFileSync(path.join(backup, 'sfx/deep.wav')).equals(before_[path.join('sfx', 'deep.wav')]));
  const check = velt('check', '--json', '--root', folder.game, folder.game);
  assert.equal(JSON.parse(check.stdout).files.find((f) => f.file === 'sfx/deep.wav').verdict, 'ok');
  const again = velt('fix', '--in-place', '--backup', backup, folder.game);
  assert.equal(again.status, 0, again.stderr);
  assert.match(again.stdout, /0 files mended in place of 0/);
});

test('a file named is mended, and an older backup of it is kept beside the new one', () => {
  const backup = path.join(folder.dir, 'backup-named');
  const file = path.join(folder.game, 'sfx/step.wav');
  fs.mkdirSync(backup, { recursive: true });
  fs.writeFileSync(path.join(backup, 'step.wav'), 'an older backup');
  const original = fs.readFileSync(file);
  const run = velt('fix', '--in-place', `--backup=${backup}`, file);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(fs.readFileSync(path.join(backup, 'step.wav'), 'utf8'), 'an older backup');
  assert.ok(fs.readFileSync(path.join(backup, 'step.wav.1')).equals(original));
});

const refused = [
  // [what, arguments (GAME and DIR replaced), status, message]
  ['--in-place without --backup', ['fix', '--in-place', 'GAME'], 2, /needs --backup DIR/],
  ['--backup without --in-place', ['fix', '--backup', 'DIR', 'GAME'], 2, /goes with --in-place/],
  ['a backup folder inside the folder mended', ['fix', '--in-place', '--backup', 'GAME/backup', 'GAME'], 2, /lies inside/],
  ['a path that does not exist', ['fix', '--in-place', '--backup', 'DIR', 'GAME/none'], 2, /no such file or folder/],
  ['no path', ['fix', '--in-place', '--backup', 'DIR'], 2, /name the WAV files or folders/],
];
for (const [what, args, status, message] of refused) {
  test(`refused: ${what}`, () => {
    const before_ = snapshot(folder.game);
    const run = velt(...args.map((a) => a.replace('GAME', folder.game).replace('DIR', path.join(folder.dir, 'unused-backup'))));
    assert.equal(run.status, status);
    assert.match(run.stderr, message);
    assert.deepEqual(Object.keys(snapshot(folder.game)), Object.keys(before_));
    assert.ok(!fs.existsSync(path.join(folder.dir, 'unused-backup')), 'no backup folder made');
  });
}
