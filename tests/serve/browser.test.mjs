// The page of velt-play serve in a real browser: Debian's Chromium, headless, driven by
// playwright-core, on a generated game folder. Screenshots of each view go to VELT_SCREENSHOT_DIR.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { gatherErrors, openServedPage, screenshotDir } from './chromium.mjs';
import { makeGameFolder, renderWithCli, startServer, tools } from './game_folder.mjs';

let shots;
let folder;
let server;
let context;
let page;
let consoleErrors;
before(async () => {
  folder = makeGameFolder();
  server = await startServer(folder.game, ['--backup', path.join(folder.dir, 'backup')]);
  shots = screenshotDir();
  ({ context, page, errors: consoleErrors } = await openServedPage(server));
  await page.waitForSelector('body[data-loaded="true"]', { timeout: 30000 });
});
after(async () => {
  if (context) await context.close();
  if (server) await server.stop();
  if (folder) fs.rmSync(folder.dir, { recursive: true, force: true });
});

const tree = async () => (await fetch(`${server.base}/api/tree`)).json();

test('the tree shows every file with the verdict the API gives it', async () => {
  const answer = await tree();
  const rows = await page.$$eval('tr.file', (trs) => trs.map((tr) => [tr.dataset.file, tr.querySelector('.verdict').textContent]));
  const expected = [...answer.check.files, ...answer.cues].map((f) => [f.file, f.verdict]);
  assert.deepEqual(Object.fromEntries(rows), Object.fromEntries(expected));
  assert.equal(rows.length, expected.length);
  const problem = await page.textContent('tr.problem[data-file="sfx/deep.wav"]');
  assert.match(problem, /wav-bits/);
  await page.screenshot({ path: path.join(shots, 'tree.png'), fullPage: true });
});

test('the filter shows errors only, and what nobody names', async () => {
  await page.selectOption('#filter', 'error');
  assert.deepEqual(await page.$$eval('tr.file', (trs) => trs.map((tr) => tr.dataset.file)), ['sfx/deep.wav']);
  await page.selectOption('#filter', 'unreferenced');
  assert.deepEqual(await page.$$eval('tr.file', (trs) => trs.map((tr) => tr.dataset.file)), ['sfx/unused.wav']);
  await page.screenshot({ path: path.join(shots, 'filter-unreferenced.png') });
  await page.selectOption('#filter', 'all');
  const names = await page.textContent('#names');
  assert.match(names, /music\/calm\.mpl:2: 'music\\Calm_2\.ogg' is spelled 'music\/calm_2\.ogg' on disk/);
  await page.locator('#names').screenshot({ path: path.join(shots, 'names.png') });
});

test('play on a file plays the server\'s render: its length, and the very samples of velt-play --out', async () => {
  const name = 'music/calm_1.ogg';
  await page.click(`tr.file[data-file="${name}"] button.play`);
  await page.waitForSelector(`body[data-info-ready="${name}"]`, { timeout: 30000 });
  await page.waitForSelector(`body[data-wave-ready="${name}"]`, { timeout: 30000 });
  await page.waitForFunction(() => document.querySelector('#audio').currentTime > 0.05, null, { timeout: 20000 });
  const info = await (await fetch(`${server.base}/api/render/info?path=${encodeURIComponent(name)}`)).json();
  const heard = await page.evaluate(async () => {
    const audio = document.querySelector('#audio');
    const bytes = new Uint8Array(await (await fetch(audio.currentSrc)).arrayBuffer());
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return { duration: audio.duration, src: audio.currentSrc, paused: audio.paused, wav: btoa(binary) };
  });
  assert.equal(heard.paused, false);
  assert.equal(new URL(heard.src).pathname + new URL(heard.src).search, `/api/render?path=${encodeURIComponent(name)}`);
  assert.ok(Math.abs(heard.duration - info.frames / info.rate) < 1e-3, `duration ${heard.duration} against ${info.seconds}`);
  assert.ok(Buffer.from(heard.wav, 'base64').equals(renderWithCli(folder.game, name, info.seconds, folder.dir)));
  await page.screenshot({ path: path.join(shots, 'player.png') });
});

test('a play list shows its members as segments where the render played them', async () => {
  const name = 'music/action.mpl';
  await page.click(`tr.file[data-file="${name}"] button.play`);
  await page.waitForSelector(`body[data-info-ready="${name}"]`, { timeout: 30000 });
  await page.waitForSelector(`body[data-wave-ready="${name}"]`, { timeout: 30000 });
  const info = await (await fetch(`${server.base}/api/render/info?path=${encodeURIComponent(name)}`)).json();
  const shown = await page.$$eval('#segments button.segment', (buttons) => buttons.map((b) => [Number(b.dataset.start), b.textContent]));
  const played = info.timeline.lanes[0].segments;
  assert.equal(shown.length, 3);
  assert.deepEqual(shown.map(([start]) => start), played.map((s) => Number(s.start_seconds.toFixed(3))));
  assert.deepEqual(shown.map(([start]) => start), [0, 2, 4]);
  assert.match(shown[1][1], /action_2\.wav/);
  assert.equal(await page.locator('#waveform').evaluate((el) => el.firstElementChild?.shadowRoot?.querySelectorAll('[part~="region"]').length ?? 0), 3);
  await page.click('#segments button.segment >> nth=2');
  assert.ok(Math.abs(await page.evaluate(() => document.querySelector('#audio').currentTime) - 4) < 0.1);
  await page.screenshot({ path: path.join(shots, 'play-list.png') });
});

test('a cue file shows one lane per channel record with what played there, and its events as marks', async () => {
  const name = 'demo.cues';
  await page.click(`tr.file[data-file="${name}"] button.play`);
  await page.waitForSelector(`body[data-info-ready="${name}"]`, { timeout: 30000, state: 'attached' });
  const info = await (await fetch(`${server.base}/api/render/info?path=${name}`)).json();
  const lanes = await page.$$eval('#timeline g.lane', (gs) => gs.map((g) => [Number(g.dataset.record), g.querySelectorAll('rect.segment').length,
                                                                          g.querySelectorAll('polyline.envelope').length]));
  assert.deepEqual(lanes, info.timeline.lanes.map((l) => [l.channel_record, l.segments.length, l.envelope.length ? 1 : 0]));
  assert.equal(await page.$$eval('#timeline line.mark', (ls) => ls.length), info.timeline.marks.length);
  const hover = await page.$eval('#timeline line.mark title', (t) => t.textContent);
  assert.equal(hover, `${info.timeline.marks[0].label} at ${info.timeline.marks[0].time_seconds.toFixed(3)} s`);
  await page.waitForSelector(`body[data-wave-ready="${name}"]`, { timeout: 30000, state: 'attached' });
  await page.screenshot({ path: path.join(shots, 'cue-timeline.png'), fullPage: true });
});

test('the transition panel plays the switch and shows audition\'s figures for it', async () => {
  const [a, b, at] = ['music/calm.mpl', 'music/action.mpl', '2.5'];
  const out = path.join(folder.dir, 'audition');
  const run = spawnSync(tools.velt, ['audition', '--json', '--quiet', '--root', folder.game, '--at', at, '--out', out, a, b],
                        { encoding: 'utf8' });
  const expected = JSON.parse(run.stdout).transitions;
  for (const kind of ['crossfade', 'deferred']) {
    await page.selectOption('#list-a', a);
    await page.selectOption('#list-b', b);
    await page.selectOption('#transition-kind', kind);
    await page.fill('#transition-at', at);
    await page.click('#transition-form button[type="submit"]');
    await page.waitForSelector(`body[data-transition-ready="${kind}@${at}"]`, { timeout: 30000, state: 'attached' });
    const shown = await page.evaluate(() => state.figures);
    const want = expected.find((t) => t.transition === kind);
    for (const key of ['b_first_heard_seconds', 'both_heard_seconds', 'deepest_dip_db', 'level_before_dbfs']) {
      assert.equal(shown[key], want[key], `${kind}: ${key}`);
    }
    const cell = await page.textContent('#transition-figures tr[data-figure="b_first_heard_seconds"] td');
    assert.equal(cell, `${want.b_first_heard_seconds.toFixed(3)} s`);
    const wav = await page.evaluate(async () => {
      const bytes = new Uint8Array(await (await fetch(document.querySelector('#audio').currentSrc)).arrayBuffer());
      let binary = '';
      for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(binary);
    });
    assert.ok(Buffer.from(wav, 'base64').equals(fs.readFileSync(`${out}-${kind}.wav`)), `${kind}: the render audition wrote`);
  }
  await page.waitForSelector('body[data-wave-ready]', { state: 'attached' });
  await page.screenshot({ path: path.join(shots, 'transition.png') });
});

test('a file changed on disk is checked again and its row updated within 2 s, without a reload', async () => {
  const name = 'sfx/unused.wav';
  await page.evaluate(() => { window.notReloaded = true; });
  assert.equal(await page.textContent(`tr.file[data-file="${name}"] .verdict`), 'ok');
  const changed = Date.now();
  execFileSync('sox', ['-n', '-r', '44100', '-b', '24', '-c', '1', '-t', 'wavpcm', path.join(folder.game, name), 'synth', '0.3', 'sine', '660']);
  await page.waitForFunction((file) => document.querySelector(`tr.file[data-file="${file}"] .verdict`)?.textContent === 'error',
                             name, { timeout: 2000, polling: 50 });
  const seconds = (Date.now() - changed) / 1000;
  assert.ok(seconds <= 2, `updated after ${seconds} s`);
  assert.equal(await page.evaluate(() => window.notReloaded), true);
  assert.match(await page.textContent(`tr.problem[data-file="${name}"]`), /wav-bits/);
  await page.screenshot({ path: path.join(shots, 'changed.png') });
});

test('fix on a refused file leaves a backup identical to the original and a mended file the page then shows as ok', async () => {
  const name = 'sfx/deep.wav';
  const original = fs.readFileSync(path.join(folder.game, name));
  assert.equal(await page.textContent(`tr.file[data-file="${name}"] .verdict`), 'error');
  await page.click(`tr.file[data-file="${name}"] button.fix`);
  await page.waitForSelector(`#fix-result[data-file="${name}"][data-fixed="true"]`, { timeout: 20000, state: 'attached' });
  await page.waitForFunction((file) => document.querySelector(`tr.file[data-file="${file}"] .verdict`)?.textContent === 'ok',
                             name, { timeout: 5000 });
  assert.ok(fs.readFileSync(path.join(folder.dir, 'backup', name)).equals(original), 'the backup is the original');
  const mended = fs.readFileSync(path.join(folder.game, name));
  assert.equal(mended.readUInt16LE(34), 16, 'the mended file is 16-bit');
  assert.equal(mended.length, 44 + 0.2 * 44100 * 2);
  await page.screenshot({ path: path.join(shots, 'fixed.png') });

  // An Ogg Vorbis under .oga, which the plug-in reads only as .ogg, named by a play list and a cue file.
  const oga = 'music/theme.oga';
  fs.copyFileSync(path.join(folder.game, 'music/calm_3.ogg'), path.join(folder.game, oga));
  await page.waitForSelector(`tr.file[data-file="${oga}"] button.fix`, { timeout: 5000 });  // a new .oga is seen on its own
  fs.writeFileSync(path.join(folder.game, 'theme.cues'), 'sound theme music/theme.oga\n0 play theme\n');
  fs.writeFileSync(path.join(folder.game, 'music/theme.mpl'), 'music\\theme.oga\r\nmusic/calm_1.ogg\r\n');
  await page.waitForSelector('tr.file[data-file="music/theme.mpl"]', { timeout: 5000 });
  const ogg = fs.readFileSync(path.join(folder.game, oga));
  await page.click(`tr.file[data-file="${oga}"] button.fix`);
  await page.waitForSelector(`#fix-result[data-file="${oga}"][data-fixed="true"]`, { timeout: 20000, state: 'attached' });
  for (const file of ['music/theme.ogg', 'music/theme.mpl', 'theme.cues']) {
    await page.waitForFunction((f) => document.querySelector(`tr.file[data-file="${f}"] .verdict`)?.textContent === 'ok', file, { timeout: 5000 });
  }
  assert.equal(await page.$(`tr.file[data-file="${oga}"]`), null, 'the .oga is gone from the page');
  assert.ok(fs.readFileSync(path.join(folder.dir, 'backup', oga)).equals(ogg), 'the backup is the original');
  assert.ok(fs.readFileSync(path.join(folder.game, 'music/theme.ogg')).equals(ogg));
  assert.equal(fs.readFileSync(path.join(folder.game, 'music/theme.mpl'), 'latin1'), 'music\\theme.ogg\r\nmusic/calm_1.ogg\r\n');
  assert.match(await page.textContent('#fix-result'), /renamed 'music\/theme\.oga' to 'music\/theme\.ogg'.*rewrote music\/theme\.mpl.*rewrote theme\.cues/);
  await page.screenshot({ path: path.join(shots, 'fixed-oga.png') });
});

test('fix all mends every WAV the plug-in refuses, each original kept', async () => {
  const refused = (await tree()).check.files.filter((f) => f.verdict === 'error' && f.kind === 'wav').map((f) => f.file);
  assert.deepEqual(refused, ['sfx/unused.wav'], 'the WAV written as 24-bit by the change test');
  const originals = refused.map((name) => fs.readFileSync(path.join(folder.game, name)));
  await page.click('#fix-all');
  await page.waitForSelector('#fix-result[data-all="1/1"]', { timeout: 20000, state: 'attached' });
  await page.waitForFunction(() => document.querySelector('#fix-all').hidden, null, { timeout: 5000 });
  refused.forEach((name, i) => assert.ok(fs.readFileSync(path.join(folder.dir, 'backup', name)).equals(originals[i])));
  assert.deepEqual((await tree()).check.files.filter((f) => f.verdict === 'error').map((f) => f.file), []);
});

test('velt-play report writes the same tree as one file that needs no server', async () => {
  const report = path.join(folder.dir, 'report.html');
  const run = spawnSync(tools.velt, ['report', '--root', folder.game, '--out', report], { encoding: 'utf8' });
  const answer = await tree();
  assert.equal(run.status, answer.check.errors > 0 ? 1 : 0, run.stderr);
  assert.doesNotMatch(fs.readFileSync(report, 'utf8'), /src="\/|href="\//, 'nothing loaded from a server');
  const offline = await context.newPage();
  const errors = gatherErrors(offline);
  await offline.goto(`file://${report}`);
  await offline.waitForSelector('body[data-loaded="true"]', { timeout: 10000, state: 'attached' });
  const rows = await offline.$$eval('tr.file', (trs) => trs.map((tr) => [tr.dataset.file, tr.querySelector('.verdict').textContent]));
  assert.deepEqual(Object.fromEntries(rows), Object.fromEntries([...answer.check.files, ...answer.cues].map((f) => [f.file, f.verdict])));
  assert.deepEqual(errors, []);
  await offline.screenshot({ path: path.join(shots, 'report.png'), fullPage: true });
  await offline.close();
  assert.equal(spawnSync(tools.velt, ['report', '--root', folder.game, '--out', report]).status, 2, 'an existing page is not written over');
});

test('the page wrote nothing to the console as an error', () => {
  assert.deepEqual(consoleErrors, []);
});
