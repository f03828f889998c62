// velt-play serve's two speed targets, each a ratio against a baseline measured in the same run in
// alternating rounds (medians of each round's ratio):
//  - from starting the server to the page showing a 2,000-file folder, against `velt-play check`
//    of the same folder;
//  - from pressing play to the audio element playing, for a 3-minute streamed Ogg and a list of 10
//    members, against rendering the first second of the same file with velt-play.
// Usage: node bench/serve_bench.mjs VELT_PLAY [ROUNDS]; appends "label|ratio|target|verdict|spread"
// lines to $VELT_BENCH_SUMMARY when it is set.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';

import { launchChromium } from '../tests/serve/chromium.mjs';

const velt = process.argv[2];
const rounds = Number(process.argv[3] || 5);
if (!velt) {
  console.error('usage: node bench/serve_bench.mjs VELT_PLAY [ROUNDS]');
  process.exit(2);
}
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velt-serve-bench-'));
const sox = (...args) => execFileSync('sox', args, { stdio: 'ignore' });

// 2,000 files: short tones in 20 folders, with 20 play lists naming some of them.
const big = path.join(dir, 'big');
for (let f = 0; f < 20; ++f) fs.mkdirSync(path.join(big, `folder${f}`), { recursive: true });
sox('-n', '-r', '44100', '-b', '16', '-c', '1', path.join(dir, 'tone.wav'), 'synth', '0.2', 'sine', '440');
const tone = fs.readFileSync(path.join(dir, 'tone.wav'));
for (let i = 0; i < 1980; ++i) fs.writeFileSync(path.join(big, `folder${i % 20}`, `sound${i}.wav`), tone);
for (let l = 0; l < 20; ++l) {
  fs.writeFileSync(path.join(big, `folder${l}`, `list${l}.mpl`),
                   [0, 20, 40].map((k) => `folder${l}/sound${l + k}.wav`).join('\r\n') + '\r\n');
}
// The streamed Ogg and the list of 10 members.
const play = path.join(dir, 'play');
fs.mkdirSync(play);
sox('-n', '-r', '44100', '-c', '2', path.join(play, 'long.ogg'), 'synth', '180', 'pluck', '220', 'pluck', '330', 'vol', '0.5');
const members = [];
for (let m = 0; m < 10; ++m) {
  sox('-n', '-r', '44100', '-b', '16', '-c', '2', path.join(play, `part${m}.wav`), 'synth', '2', 'sine', String(220 + 20 * m), 'vol', '0.5');
  members.push(`part${m}.wav`);
}
fs.writeFileSync(path.join(play, 'ten.mpl'), members.join('\r\n') + '\r\n');

function startServer(root) {
  const started = performance.now();
  const proc = spawn(velt, ['serve', '--quiet', '--root', root, '--stop-after', '600'], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let text = '';
    proc.stdout.on('data', (chunk) => {
      text += chunk;
      const match = /velt-play serve: (http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]+)/.exec(text);
      if (match) resolve({ proc, url: match[1], started });
    });
    proc.on('exit', (code) => reject(new Error(`velt-play serve exited with ${code}`)));
  });
}
const stop = (proc) => new Promise((resolve) => { proc.once('exit', resolve); proc.kill('SIGTERM'); });
const timed = (fn) => { const t = performance.now(); fn(); return performance.now() - t; };
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor((values.length - 1) / 2)];
const spread = (values) => {
  const mean = values.reduce((a, b) => a + b, 0) / values.length;
  const sd = Math.sqrt(values.reduce((a, b) => a + (b - mean) ** 2, 0) / values.length);
  return `${((100 * sd) / mean).toFixed(1)}%`;
};

const context = await launchChromium({ profileParent: dir });
const page = context.pages()[0] || await context.newPage();
// When the page has drawn the whole folder: the first frame after it marks itself loaded (a task
// queued from that frame's animation callback runs once the frame's layout and paint are done),
// as a time on the clock node's performance.timeOrigin counts from. Polling for the mark instead
// would see it up to half a second late (playwright's waits back off to 500 ms).
await page.addInitScript(() => {
  new MutationObserver((changes, observer) => {
    if (document.body?.dataset.loaded !== 'true') return;
    observer.disconnect();
    requestAnimationFrame(() => setTimeout(() => { window.veltShownAt = performance.timeOrigin + performance.now(); }, 0));
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ['data-loaded'] });
});

async function pageShowingFolder() {
  const server = await startServer(big);
  await page.goto(server.url);
  await page.waitForFunction(() => window.veltShownAt !== undefined, null, { timeout: 120000 });
  const ms = await page.evaluate(() => window.veltShownAt) - (performance.timeOrigin + server.started);
  const rows = await page.$$eval('tr.file', (trs) => trs.length);
  await stop(server.proc);
  if (rows !== 2000) throw new Error(`the page showed ${rows} files, not 2000`);
  return ms;
}

async function firstAudio(name) {
  const server = await startServer(play);
  await page.goto(server.url);
  await page.waitForSelector('body[data-loaded="true"]', { timeout: 60000, state: 'attached' });
  const ms = await page.evaluate(async (file) => {
    const audio = document.querySelector('#audio');
    const playing = new Promise((resolve) => audio.addEventListener('playing', resolve, { once: true }));
    const t = performance.now();
    document.querySelector(`tr.file[data-file="${file}"] button.play`).click();
    await playing;
    return performance.now() - t;
  }, name);
  await stop(server.proc);
  return ms;
}

const rows = [];
const measure = async (label, target, measured, baseline) => {
  const ratios = [];
  const a = [];
  const b = [];
  for (let r = 0; r < rounds; ++r) {
    // Alternating which goes first, so a slower moment of the machine falls on both sides.
    const [x, y] = r % 2 ? [await measured(), baseline()] : [baseline(), await measured()].reverse();
    a.push(x);
    b.push(y);
    ratios.push(x / y);
  }
  const ratio = median(ratios);
  const met = ratio <= target;
  rows.push(`${label}|${ratio.toFixed(3)}|<= ${target}|${met ? 'met' : 'NOT met'}|${spread(a)} / ${spread(b)}`);
  console.log(`${label}: ${ratio.toFixed(3)} (target <= ${target}), ${median(a).toFixed(0)} ms against ${median(b).toFixed(0)} ms`);
};

await measure('serve: page of 2,000 files / velt-play check', 1.2, pageShowingFolder, () => timed(() => {
  spawnSync(velt, ['check', '--root', big, big], { stdio: 'ignore' });
}));
for (const [name, label] of [['long.ogg', '3-minute streamed Ogg'], ['ten.mpl', 'list of 10 members']]) {
  const out = path.join(dir, 'first-second.wav');
  await measure(`serve: first audio of a ${label} / render of its first second`, 1.5, () => firstAudio(name), () => timed(() => {
    fs.rmSync(out, { force: true });
    spawnSync(velt, ['--quiet', '--root', play, '--seconds', '1', '--out', out, name], { stdio: 'ignore' });
  }));
}

await context.close();
fs.rmSync(dir, { recursive: true, force: true });
if (process.env.VELT_BENCH_SUMMARY) fs.appendFileSync(process.env.VELT_BENCH_SUMMARY, rows.join('\n') + '\n');
