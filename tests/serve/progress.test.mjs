// The page of velt-play serve while the check runs, in Debian's Chromium (headless, driven by
// playwright-core): rows drawn as the server checks each file, and at the end the very rows, notes,
// columns and names view that drawing the whole tree at once gives. The check is held after a
// number of files (--hold-check) until the test lets it go on, so what is seen is the same each run.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { openServedPage } from './chromium.mjs';
import { startServer } from './game_folder.mjs';

const kHeldAfter = 50;  // past the first piece of 40 rows

// Three folders of 45 tones, a WAV the plug-in refuses, a list checked before what it names and one
// checked after (naming rows drawn while the check was held), and cue files the page puts in among
// rows already drawn: one before every row, one inside the last piece, and one in a folder of its own
// between the second piece's last row and the third's first (so that row needs its folder row again).
// The second piece is drawn once only: the notes the late list and the cue files take away are taken
// out of rows drawn with them.
function makeFolder() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velt-progress-'));
  const game = path.join(dir, 'game');
  const tone = path.join(dir, 'tone.wav');
  execFileSync('sox', ['-n', '-r', '44100', '-b', '16', '-c', '1', tone, 'synth', '0.1', 'sine', '440']);
  const files = [];
  for (const folder of ['f0', 'f1', 'f2']) {
    fs.mkdirSync(path.join(game, folder), { recursive: true });
    for (let i = 0; i < 45; ++i) {
      fs.copyFileSync(tone, path.join(game, folder, `s${i}.wav`));
      files.push(`${folder}/s${i}.wav`);
    }
  }
  execFileSync('sox', ['-n', '-r', '44100', '-b', '24', '-c', '1', '-t', 'wavpcm', path.join(game, 'f1/deep.wav'), 'synth', '0.1', 'sine', '440']);
  fs.writeFileSync(path.join(game, 'f0/a.mpl'), 'f2/s5.wav\r\nf2/s6.wav\r\n');
  fs.mkdirSync(path.join(game, 'z'));
  fs.writeFileSync(path.join(game, 'z/late.mpl'), 'f0/s5.wav\r\nf1/s1.wav\r\n');
  files.push('f1/deep.wav', 'f0/a.mpl', 'z/late.mpl');
  files.sort();
  fs.writeFileSync(path.join(game, 'a.cues'), 'sound seven f0/s7.wav\n0 play seven\n');
  fs.mkdirSync(path.join(game, 'm'));
  fs.writeFileSync(path.join(game, 'm/mid.cues'), 'sound eight f1/s0.wav\n0 play eight\n');
  const between = `${files[79]}.d`;  // after files[79], before files[80]
  fs.mkdirSync(path.join(game, between));
  fs.writeFileSync(path.join(game, between, 'x.cues'), 'sound nine f2/s9.wav\n0 play nine\n');
  return { dir, game, files };
}

let folder;
let server;
let context;
let page;
let consoleErrors;
before(async () => {
  folder = makeFolder();
  server = await startServer(folder.game, ['--hold-check', String(kHeldAfter)]);
  ({ context, page, errors: consoleErrors } = await openServedPage(server, { profileParent: folder.dir }));
});
after(async () => {
  if (context) await context.close();
  if (server) await server.stop();
  if (folder) fs.rmSync(folder.dir, { recursive: true, force: true });
});

const fileRows = () => page.$$eval('tr.file', (trs) => trs.map((tr) => tr.dataset.file));

test('while the check runs, the page shows the files checked so far and says how far it is', async () => {
  await page.waitForFunction((n) => document.querySelectorAll('tr.file').length === n, kHeldAfter, { timeout: 30000 });
  assert.deepEqual(await fileRows(), folder.files.slice(0, kHeldAfter));
  assert.equal(await page.textContent('#totals'), `checking the game folder: ${kHeldAfter} of ${folder.files.length} files`);
  assert.equal(await page.getAttribute('body', 'data-loaded'), null);
  // What no list checked so far names may yet be named by a later one: not said until the end.
  const notes = await page.$$eval('#tree .note', (spans) => spans.map((s) => getComputedStyle(s).visibility));
  assert.ok(notes.length > 0);
  assert.deepEqual([...new Set(notes)], ['hidden']);
  for (const file of ['f0/s5.wav', 'f1/s1.wav', 'f0/s7.wav', 'f1/s0.wav']) {
    assert.ok(await page.$(`tr.file[data-file="${file}"] .note`), `${file} is named by nothing checked yet`);
  }
  await page.selectOption('#filter', 'error');
  assert.deepEqual(await fileRows(), ['f1/deep.wav']);
  await page.selectOption('#filter', 'all');
  assert.deepEqual(await fileRows(), folder.files.slice(0, kHeldAfter));
});

test('once it is done, the page holds every row, as drawing the whole tree at once draws them', async () => {
  server.release();
  await page.waitForSelector('body[data-loaded="true"]', { timeout: 30000, state: 'attached' });
  const tree = await (await fetch(`${server.base}/api/tree`)).json();
  const verdicts = await page.$$eval('tr.file', (trs) => trs.map((tr) => [tr.dataset.file, tr.querySelector('.verdict').textContent]));
  assert.deepEqual(verdicts, [...tree.check.files, ...tree.cues].map((f) => [f.file, f.verdict]).sort(([a], [b]) => (a < b ? -1 : 1)));
  const drawn = () => page.evaluate(() => ({
    rows: [...document.querySelectorAll('#tree tbody tr')].map((tr) => tr.outerHTML),
    columns: document.querySelector('#tree').getAttribute('style'),
    tree: document.querySelector('#tree').className,
    totals: document.querySelector('#totals').textContent,
    names: document.querySelector('#names-body').innerHTML,
  }));
  const progressive = await drawn();
  assert.ok(progressive.rows.some((row) => row.includes('(unreferenced)')));
  await page.evaluate(() => { drawTree(); drawNames(); });
  assert.deepEqual(progressive, await drawn());
  assert.match(progressive.totals, /^138 sound files and play lists, 3 cue files: 1 errors, 0 warnings$/);
  assert.deepEqual(consoleErrors, []);
});
