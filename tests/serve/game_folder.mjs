// A generated game folder for the tests of velt-play serve, and the server started on it.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const tools = {
  velt: process.env.VELT_PLAY,                 // build/PRESET/velt-play
  demoContent: process.env.VELT_DEMO_CONTENT,  // build/PRESET/velt-demo-content
  source: process.env.VELT_SOURCE_DIR,
};
for (const [name, value] of Object.entries(tools)) {
  if (!value) throw new Error(`${name}: set VELT_PLAY, VELT_DEMO_CONTENT and VELT_SOURCE_DIR (ctest does)`);
}

// The demo's lists, footstep and bell (a note: decoded at load over 128 KiB), a 24-bit WAV
// the plug-in refuses, a WAV nothing names, a list member named with other letter case, a cue file.
export function makeGameFolder() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velt-serve-'));
  const game = path.join(dir, 'game');
  execFileSync(tools.demoContent, [game], { stdio: 'ignore' });
  execFileSync('sox', ['-n', '-r', '44100', '-b', '24', '-c', '1', '-t', 'wavpcm', path.join(game, 'sfx/deep.wav'), 'synth', '0.2', 'sine', '440']);
  execFileSync('sox', ['-n', '-r', '44100', '-b', '16', '-c', '1', path.join(game, 'sfx/unused.wav'), 'synth', '0.3',
                       'sine', '660', 'vol', '0.5']);
  const calm = path.join(game, 'music/calm.mpl');
  fs.writeFileSync(calm, fs.readFileSync(calm, 'latin1').replace('calm_2.ogg', 'Calm_2.ogg'), 'latin1');
  const cues = fs.readFileSync(path.join(tools.source, 'demo/demo.cues'), 'utf8');
  fs.writeFileSync(path.join(game, 'demo.cues'), cues + '\nsound deep sfx/deep.wav\n');
  return { dir, game };
}

// The demo's content with names of another format than the files: a play list and a cue file
// naming a WAV where only an Ogg (or an .oga) of that name exists, a .wav that holds Ogg, and a
// member that is missing outright; and the calm list warning for a member's letter case.
export function makeOtherFormatFolder() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velt-formats-'));
  const game = path.join(dir, 'game');
  execFileSync(tools.demoContent, [game], { stdio: 'ignore' });
  const calm = path.join(game, 'music/calm.mpl');
  fs.writeFileSync(calm, fs.readFileSync(calm, 'latin1').replace('calm_2.ogg', 'Calm_2.ogg'), 'latin1');
  fs.copyFileSync(path.join(game, 'music/calm_3.ogg'), path.join(game, 'sfx/chime.wav'));
  fs.copyFileSync(path.join(game, 'sfx/bell.ogg'), path.join(game, 'sfx/horn.oga'));
  fs.writeFileSync(path.join(game, 'music/mixed.mpl'),
                   'music\\action_1.wav\r\nmusic\\calm_1.wav\r\nsfx\\chime.wav\r\nsfx\\horn.wav\r\nsfx\\gone.wav\r\n', 'latin1');
  fs.writeFileSync(path.join(game, 'chime.cues'), 'sound chime sfx/chime.wav\n0 play chime\n');
  return { dir, game };
}

// Starts `velt-play serve` on the folder; bounded in time and requests, so it always ends. With
// --hold-check N among the options, release() lets its check go on past the N files.
export async function startServer(game, extra = []) {
  const held = extra.includes('--hold-check');
  const proc = spawn(tools.velt, ['serve', '--root', game, '--quiet', '--stop-after', '240', '--max-requests', '3000', ...extra],
                     { stdio: [held ? 'pipe' : 'ignore', 'pipe', 'inherit'] });
  const firstLine = await new Promise((resolve, reject) => {
    let text = '';
    proc.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.split('\n')[0]);
    });
    proc.on('exit', (code) => reject(new Error(`velt-play serve exited with ${code} before printing its address`)));
  });
  const match = /^velt-play serve: (http:\/\/127\.0\.0\.1:(\d+))\/#token=([0-9a-f]{32})$/.exec(firstLine);
  if (!match) throw new Error(`unexpected first line: ${firstLine}`);
  return { proc, base: match[1], port: Number(match[2]), token: match[3], release: () => proc.stdin.end('\n'),
           stop: () => new Promise((resolve) => { proc.once('exit', resolve); proc.kill('SIGTERM'); }) };
}

// `velt-play --out` of one file for a length, as the server renders it: the WAV's bytes. Exit
// status 1 is expected of a play list some of whose members do not load (the rest play).
export function renderWithCli(game, name, seconds, dir, status = 0) {
  const out = path.join(dir, `cli-${name.replace(/[^A-Za-z0-9]/g, '_')}.wav`);
  fs.rmSync(out, { force: true });
  const args = ['--quiet', '--root', game, '--out', out];
  if (seconds !== undefined) args.push('--seconds', String(seconds));
  const run = spawnSync(tools.velt, [...args, name], { stdio: 'ignore' });
  if (run.status !== status) throw new Error(`velt-play --out of ${name} exited with ${run.status}, not ${status}`);
  return fs.readFileSync(out);
}
