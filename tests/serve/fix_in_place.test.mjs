// `velt-play fix --in-place --backup DIR PATH...`, the command behind the page's repair: what it
// mends, the backups it keeps, and what it refuses, on a generated game folder.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import Ajv2020 from 'ajv/dist/2020.js';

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

test('an .oga is renamed with the play list and the cue file naming it, a refused WAV mended, each original kept', () => {
  const { dir, game } = makeGameFolder();
  after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const backup = path.join(dir, 'backup');
  fs.copyFileSync(path.join(game, 'music/calm_1.ogg'), path.join(game, 'music/Theme.oga'));
  const list = 'music\\Theme.oga\r\nmusic/calm_2.ogg\r\n';
  const cues = '# the theme, then a stop of its play\nsound deep2 sfx/deep.wav\n0 play music/Theme.oga\n1 stop music/Theme.oga\n';
  fs.writeFileSync(path.join(game, 'music/theme.mpl'), list);
  fs.writeFileSync(path.join(game, 'theme.cues'), cues);
  const originals = snapshot(game);
  const run = velt('fix', '--in-place', '--json', '--backup', backup, game);
  assert.equal(run.status, 0, run.stderr);
  const report = JSON.parse(run.stdout);
  const schema = JSON.parse(fs.readFileSync(path.join(tools.source, 'docs/schemas/repair.schema.json'), 'utf8'));
  const valid = new Ajv2020({ allErrors: true, strict: true }).compile(schema);
  assert.ok(valid(report), JSON.stringify(valid.errors));
  assert.deepEqual(report.files.map((f) => [f.file, f.action, f.renamed_to]),
                   [['music/Theme.oga', 'renamed', 'music/Theme.ogg'], ['sfx/deep.wav', 'mended', null]]);
  assert.deepEqual(report.lists.map((l) => [l.file, l.lines]), [['music/theme.mpl', [1]]]);
  assert.deepEqual(report.cues.map((l) => [l.file, l.lines]), [['theme.cues', [3, 4]]]);
  assert.equal(report.cues_rewritten, 1);
  assert.equal(fs.readFileSync(path.join(game, 'music/theme.mpl'), 'latin1'), list.replace('.oga', '.ogg'));
  assert.equal(fs.readFileSync(path.join(game, 'theme.cues'), 'utf8'), cues.replace(/Theme\.oga$/gm, 'Theme.ogg'));
  assert.ok(!fs.existsSync(path.join(game, 'music/Theme.oga')));
  for (const name of ['music/Theme.oga', 'music/theme.mpl', 'theme.cues', 'sfx/deep.wav']) {
    assert.ok(fs.readFileSync(path.join(backup, name)).equals(originals[path.join(...name.split('/'))]), `${name} backed up as it was`);
  }
  const check = JSON.parse(velt('check', '--json', '--root', game, game).stdout);
  assert.equal(check.errors, 0, JSON.stringify(check.files.filter((f) => f.verdict === 'error')));
  const play = velt('--quiet', '--root', game, '--cues', path.join(game, 'theme.cues'), '--out', path.join(dir, 'theme.wav'));
  assert.equal(play.status, 0, play.stderr);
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
