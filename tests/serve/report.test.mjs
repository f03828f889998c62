// `velt-play report` opened from disk in a real browser (Debian's Chromium, headless, driven by
// playwright-core), with no server: the renders it holds play, and what it left out is said.
// Screenshots go to VELT_SCREENSHOT_DIR.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { gatherErrors, launchChromium, screenshotDir } from './chromium.mjs';
import { makeOtherFormatFolder, renderWithCli, tools } from './game_folder.mjs';

let shots;
let folder;
let context;
before(async () => {
  folder = makeOtherFormatFolder();
  shots = screenshotDir();
  context = await launchChromium({ viewport: { width: 1400, height: 900 } });
});
after(async () => {
  if (context) await context.close();
  if (folder) fs.rmSync(folder.dir, { recursive: true, force: true });
});

// Writes a report of the folder and opens it from its file; console errors are gathered.
async function openReport(name, extra = []) {
  const out = path.join(folder.dir, name);
  const run = spawnSync(tools.velt, ['report', '--root', folder.game, '--out', out, ...extra], { encoding: 'utf8' });
  assert.equal(run.status, 1, `the folder has errors: ${run.stderr}`);
  const page = await context.newPage();
  const errors = gatherErrors(page);
  await page.goto(`file://${out}`);
  await page.waitForSelector('body[data-loaded="true"]', { timeout: 10000, state: 'attached' });
  return { out, run, page, errors, report: await page.evaluate(() => window.VELT_REPORT) };
}

// ▶ on a row, then what the audio element plays: its duration, and its bytes from its blob.
async function play(page, file) {
  await page.click(`tr.file[data-file="${file}"] button.play`);
  await page.waitForSelector(`body[data-info-ready="${file}"]`, { timeout: 10000, state: 'attached' });
  await page.waitForFunction(() => document.querySelector('#audio').currentTime > 0.05, null, { timeout: 20000 });
  return page.evaluate(async () => {
    const audio = document.querySelector('#audio');
    const bytes = new Uint8Array(await (await fetch(audio.currentSrc)).arrayBuffer());
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return { duration: audio.duration, src: audio.currentSrc, paused: audio.paused, wav: btoa(binary) };
  });
}

// The waveform the page drew for a render: the player's length, the pixels its canvases hold, and
// the members shown as segments (buttons and regions on the waveform).
async function waveDrawn(page, file) {
  await page.waitForSelector(`body[data-wave-ready="${file}"]`, { timeout: 20000, state: 'attached' });
  return page.evaluate(() => {
    const root = document.querySelector('#waveform').firstElementChild?.shadowRoot;
    let inked = 0;
    for (const canvas of root ? root.querySelectorAll('canvas') : []) {
      if (canvas.width === 0 || canvas.height === 0) continue;
      const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) inked += 1;
    }
    return { duration: state.wave ? state.wave.getDuration() : null, inked,
             regions: root ? root.querySelectorAll('[part~="region"]').length : 0,
             segments: [...document.querySelectorAll('#segments button.segment')].map((b) => [Number(b.dataset.start), Number(b.dataset.end)]) };
  });
}

// Where the members of a list play in its render, once through: each starts where the one before ends.
function memberTimes(entry, seconds) {
  const times = [];
  let at = 0;
  for (const member of entry.members.filter((m) => m.in_list)) {
    if (at < seconds) times.push([at, Math.min(seconds, at + member.seconds)]);
    at += member.seconds;
  }
  return times;
}

const near = (got, want, what) => {
  assert.equal(got.length, want.length, `${what}: ${JSON.stringify(got)} against ${JSON.stringify(want)}`);
  got.forEach((g, i) => g.forEach((v, j) => assert.ok(Math.abs(v - want[i][j]) < 2e-3, `${what} ${i}: ${g} against ${want[i]}`)));
};

test('plays the render of a warning file held in the page: its length, and the very samples of velt-play --out', async () => {
  const { out, page, errors, report } = await openReport('report.html');
  assert.doesNotMatch(fs.readFileSync(out, 'utf8'), /src="(\/|http)|href="(\/|http)/, 'nothing loaded from a server');
  const name = 'music/calm.mpl';
  assert.equal(report.check.files.find((f) => f.file === name).verdict, 'warning');
  const render = report.audio.embedded.find((r) => r.file === name);
  assert.ok(render, `${name} is embedded`);
  assert.equal(render.frames, 7.5 * 44100, 'the list\'s members once through, as velt-play serve renders it');
  const heard = await play(page, name);
  assert.equal(heard.paused, false);
  assert.match(heard.src, /^blob:/);
  assert.ok(Math.abs(heard.duration - render.frames / 44100) < 1e-3, `duration ${heard.duration} against ${render.seconds}`);
  assert.ok(Buffer.from(heard.wav, 'base64').equals(renderWithCli(folder.game, name, render.seconds, folder.dir)), 'the same bytes');
  assert.match(await page.textContent('#render-info'), /^7\.500 s rendered/);
  const wave = await waveDrawn(page, name);
  assert.ok(wave.inked > 1000, `the waveform's canvas is drawn (${wave.inked} pixels)`);
  assert.ok(Math.abs(wave.duration - render.frames / 44100) < 1e-3, `the waveform's length ${wave.duration}`);
  const list = report.check.files.find((f) => f.file === name);
  near(wave.segments, memberTimes(list, render.seconds), 'the members as segments');
  assert.equal(wave.regions, list.members.filter((m) => m.in_list).length, 'a region on the waveform for each member');
  const ok = report.check.files.filter((f) => f.verdict === 'ok' || f.verdict === 'note').map((f) => f.file);
  for (const file of ok) assert.equal(await page.$(`tr.file[data-file="${file}"] button.play`), null, `${file} has no render here`);
  assert.equal(await page.isVisible('#fix-all'), false, 'no fix without the server');
  await page.screenshot({ path: path.join(shots, 'report-player.png') });
  assert.deepEqual(errors, []);
  await page.close();
});

test('shows in its names view the members named in another format than their files', async () => {
  const { page, errors } = await openReport('report-names.html');
  const names = await page.textContent('#names');
  assert.match(names, /Named in another format/);
  assert.match(names, /music\/mixed\.mpl:2: 'music\\calm_1\.wav' names no file; 'music\/calm_1\.ogg' holds Ogg, not the WAV the name says/);
  assert.match(names, /music\/mixed\.mpl:3: 'sfx\\chime\.wav' names 'sfx\/chime\.wav', which holds Ogg, not the WAV its ending says/);
  assert.match(names, /music\/mixed\.mpl:4: 'sfx\\horn\.wav' names no file; 'sfx\/horn\.oga' holds Ogg/);
  assert.match(names, /music\/mixed\.mpl:5: 'sfx\\gone\.wav' names no file(?!;)/);
  assert.match(names, /chime\.cues:1: 'sfx\/chime\.wav' names 'sfx\/chime\.wav', which holds Ogg/);
  await page.locator('#names').screenshot({ path: path.join(shots, 'report-names.png') });
  assert.deepEqual(errors, []);
  await page.close();
});

// [options, file, what is expected of it: the seconds embedded, or why it is not]
const bounds = [
  [['--audio-seconds', '2'], 'music/calm.mpl', { seconds: 2, full: 7.5 }],
  [['--audio-mib', '1'], 'music/calm.mpl', { why: /over what is left of the 1 MiB of audio the report holds \(--audio-mib\)/ }],
  [['--audio-mib', '1'], 'music/mixed.mpl', { seconds: 2, full: 2, status: 1 }],
  [['--audio-mib', '0'], 'music/mixed.mpl', { why: /no audio is embedded \(--audio-mib 0\)/ }],
  [[], 'sfx/chime.wav', { why: /^not rendered: the plug-in refused it/ }],
];
test('keeps its size bounded, cutting renders or leaving them out, and says what it left out', async (t) => {
  for (const [index, [options, file, want]] of bounds.entries()) {
    await t.test(`${options.join(' ') || 'by default'}: ${file}`, async () => {
      const { out, run, page, errors, report } = await openReport(`report-bounds-${index}.html`, options);
      const mib = options[0] === '--audio-mib' ? Number(options[1]) : 64;
      const pageOnly = fs.statSync(out).size - report.audio.embedded.reduce((sum, r) => sum + Math.ceil((44 + r.frames * 4) / 3) * 4, 0);
      assert.ok(pageOnly < 512 * 1024, `the page without its audio is ${pageOnly} bytes`);
      assert.ok(report.audio.embedded.reduce((sum, r) => sum + 44 + r.frames * 4, 0) <= mib * 1048576);
      const left = report.audio.not_embedded.find((r) => r.file === file);
      if (want.why) {
        assert.match(left.why, want.why);
        assert.equal(await page.textContent(`#not-embedded li[data-file="${file}"]`), `${file}: ${left.why}`);
        assert.equal(await page.$eval(`tr.file[data-file="${file}"] button.play`, (b) => b.disabled), true);
        assert.match(run.stdout, new RegExp(`^  ${file.replace(/[./]/g, '\\$&')}: `, 'm'), 'the summary names it');
      } else {
        assert.equal(left, undefined);
        const render = report.audio.embedded.find((r) => r.file === file);
        assert.equal(render.frames, want.seconds * 44100);
        assert.equal(render.full_seconds, want.full);
        assert.equal(render.cut, want.seconds < want.full);
        const heard = await play(page, file);
        assert.ok(Math.abs(heard.duration - want.seconds) < 1e-3, `duration ${heard.duration}`);
        assert.ok(Buffer.from(heard.wav, 'base64').equals(renderWithCli(folder.game, file, want.seconds, folder.dir, want.status ?? 0)),
                  'the first seconds of the render, as velt-play --out --seconds renders them');
        if (render.cut) assert.match(await page.textContent('#render-info'), /^the first 2\.000 s of 7\.500 s rendered/);
        const wave = await waveDrawn(page, file);
        assert.ok(wave.inked > 1000, `the waveform's canvas is drawn (${wave.inked} pixels)`);
        assert.ok(Math.abs(wave.duration - want.seconds) < 1e-3, `the waveform's length ${wave.duration}`);
        const entry = report.check.files.find((f) => f.file === file);
        near(wave.segments, memberTimes(entry, want.seconds), 'the members heard in what is embedded');
      }
      if (file === 'music/calm.mpl') await page.screenshot({ path: path.join(shots, `report-bounds${options.join('')}.png`), fullPage: true });
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});

test('is not written over when it exists, unless --force', () => {
  const out = path.join(folder.dir, 'report.html');
  const before_ = fs.readFileSync(out);
  const refused = spawnSync(tools.velt, ['report', '--root', folder.game, '--out', out, '--audio-seconds', '1'], { encoding: 'utf8' });
  assert.equal(refused.status, 2);
  assert.ok(fs.readFileSync(out).equals(before_));
  const forced = spawnSync(tools.velt, ['report', '--root', folder.game, '--out', out, '--audio-seconds', '1', '--force'], { encoding: 'utf8' });
  assert.equal(forced.status, 1, forced.stderr);
  assert.ok(fs.statSync(out).size < before_.length, 'the shorter renders');
  assert.deepEqual(fs.readdirSync(folder.dir).filter((f) => f.endsWith('.velt-tmp')), [], 'no temporary file left');
});

// [options, what the usage error says]: nothing is written for any of them.
const refusals = [
  [['--audio-seconds', '0'], /--audio-seconds needs a length in seconds from 0.001 to 1200, not '0'/],
  [['--audio-seconds', 'ten'], /--audio-seconds needs a length in seconds from 0.001 to 1200, not 'ten'/],
  [['--audio-seconds', '1201'], /--audio-seconds needs a length in seconds from 0.001 to 1200/],
  [['--audio-mib', '-1'], /--audio-mib needs a size in MiB from 0 to 4095, not '-1'/],
  [['--audio-mib', '4096'], /--audio-mib needs a size in MiB from 0 to 4095/],
  [['--audio-mib'], /--audio-mib needs a size in MiB/],
];
test('refuses bounds that are no number in range, writing nothing', async (t) => {
  for (const [options, message] of refusals) {
    await t.test(options.join(' '), () => {
      const out = path.join(folder.dir, 'refused.html');
      fs.rmSync(out, { force: true });  // a row that wrote it would not hide the next one's fault
      const run = spawnSync(tools.velt, ['report', '--root', folder.game, '--out', out, ...options], { encoding: 'utf8' });
      assert.equal(run.status, 2);
      assert.match(run.stderr, message);
      assert.equal(fs.existsSync(out), false);
    });
  }
});
