// The JSON API of velt-play serve on generated game folders: its answers against the schema in
// docs/schemas, the check part equal to `velt-play check --json`, and renders equal to velt-play's.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import Ajv from 'ajv';
import Ajv2020 from 'ajv/dist/2020.js';

import { makeGameFolder, makeOtherFormatFolder, renderWithCli, startServer, tools } from './game_folder.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const schema = JSON.parse(fs.readFileSync(path.join(here, '../../docs/schemas/serve-api.schema.json'), 'utf8'));
const ajv = new Ajv({ allErrors: true, strict: true, strictRequired: false });
ajv.addSchema(schema);
const validate = (answer, definition) => {
  const check = ajv.getSchema(`${schema.$id}#/$defs/${definition}`);
  assert.ok(check(answer), `${definition}: ${ajv.errorsText(check.errors)}`);
};

let folder;
let server;
before(async () => {
  folder = makeGameFolder();
  server = await startServer(folder.game);
});
after(async () => {
  if (server) await server.stop();
  if (folder) fs.rmSync(folder.dir, { recursive: true, force: true });
});

const get = async (call) => {
  const answer = await fetch(server.base + call);
  return { status: answer.status, type: answer.headers.get('content-type'), body: Buffer.from(await answer.arrayBuffer()) };
};
const getJsonFrom = async (base, call) => {
  const answer = await fetch(base + call);
  return { status: answer.status, json: await answer.json() };
};
const getJson = async (call) => {
  const answer = await get(call);
  assert.match(answer.type, /^application\/json/);
  return { status: answer.status, json: JSON.parse(answer.body.toString('utf8')) };
};

describe('the content tree', () => {
  test('is check\'s report of the folder, cue files and names, in the schema', async () => {
    const { status, json } = await getJson('/api/tree');
    assert.equal(status, 200);
    validate(json, 'tree');
    let cli;
    try {
      cli = execFileSync(tools.velt, ['check', '--json', '--root', folder.game, folder.game], { encoding: 'utf8' });
    } catch (failed) {
      cli = failed.stdout;  // exit 1: the folder holds an error on purpose
    }
    assert.deepEqual(json.check, JSON.parse(cli));
    assert.equal(json.root, 'game');
  });

  test('gives each file the verdict the plug-in gives it', async () => {
    const { json } = await getJson('/api/tree');
    const verdicts = Object.fromEntries([...json.check.files, ...json.cues].map((f) => [f.file, f.verdict]));
    assert.deepEqual(verdicts, {
      'demo.cues': 'ok',
      'music/action.mpl': 'ok', 'music/action_1.wav': 'ok', 'music/action_2.wav': 'ok', 'music/action_3.wav': 'ok',
      'music/calm.mpl': 'warning', 'music/calm_1.ogg': 'ok', 'music/calm_2.ogg': 'ok', 'music/calm_3.ogg': 'ok',
      'sfx/bell.ogg': 'note', 'sfx/deep.wav': 'error', 'sfx/step.wav': 'ok', 'sfx/unused.wav': 'ok',
    });
    const codes = (file) => json.check.files.find((f) => f.file === file).problems.map((p) => p.code);
    assert.deepEqual(codes('sfx/deep.wav'), ['wav-bits']);
    assert.deepEqual(codes('music/calm.mpl'), ['list-name-case']);
    assert.deepEqual(codes('sfx/bell.ogg'), ['ogg-decoded-memory']);
  });

  test('names what no list or cue file names, and what is named with other letter case', async () => {
    const { json } = await getJson('/api/tree');
    assert.deepEqual(json.names.unreferenced, ['sfx/unused.wav']);
    assert.deepEqual(json.names.references.filter((r) => r.problem !== null),
                     [{ from: 'music/calm.mpl', line: 2, name: 'music\\Calm_2.ogg', file: 'music/calm_2.ogg', problem: 'case',
                        other_format: null }]);
    assert.deepEqual(json.names.referenced_by['sfx/deep.wav'], ['demo.cues']);
    assert.deepEqual(json.names.referenced_by['music/calm_2.ogg'], ['music/calm.mpl']);
    assert.deepEqual(json.names.spellings, []);
  });

  test('answers for one file as the tree does', async () => {
    const tree = (await getJson('/api/tree')).json;
    for (const name of ['sfx/deep.wav', 'music/calm.mpl', 'demo.cues']) {
      const { status, json } = await getJson(`/api/file?path=${encodeURIComponent(name)}`);
      assert.equal(status, 200);
      validate(json, 'file');
      assert.deepEqual(json, [...tree.check.files, ...tree.cues].find((f) => f.file === name));
    }
  });
});

// The check held after its third file (--hold-check 3), so what is told while it runs is the same
// on every run: the demo's action list and its first two members.
describe('the check\'s progress', () => {
  let game;
  let held;
  before(async () => {
    game = makeGameFolder();
    held = await startServer(game.game, ['--hold-check', '3']);
  });
  after(async () => {
    if (held) await held.stop();
    if (game) fs.rmSync(game.dir, { recursive: true, force: true });
  });
  const progress = async (query) => {
    const answer = await fetch(`${held.base}/api/progress${query}`);
    assert.match(answer.headers.get('content-type'), /^application\/json/);
    const json = await answer.json();
    assert.equal(answer.status, 200, JSON.stringify(json));
    validate(json, 'progress');
    return json;
  };
  const cliCheck = () => {
    try {
      return JSON.parse(execFileSync(tools.velt, ['check', '--json', '--root', game.game, game.game], { encoding: 'utf8' }));
    } catch (failed) {
      return JSON.parse(failed.stdout);  // exit 1: the folder holds an error on purpose
    }
  };

  test('tells each file as checked while the check runs, and what its play lists name, in the schema', async () => {
    await progress('?since=2');  // waits for the third
    const first = cliCheck().files.slice(0, 3);
    assert.deepEqual(await progress('?since=0'), {
      check: 1, done: false, files_checked: 3, files_found: 12, from: 0, files: first,
      named: ['music/action_1.wav', 'music/action_2.wav', 'music/action_3.wav'],
      root: 'game', cues: null, names: null, summary: null,
    });
    assert.deepEqual(await progress('?since=1&check=1'), {
      check: 1, done: false, files_checked: 3, files_found: 12, from: 1, files: first.slice(1), named: [],
      root: 'game', cues: null, names: null, summary: null,
    });
    const other = await progress('?since=2&check=2');
    assert.equal(other.from, 0, 'a page following another check is told this one from its first file');
    assert.deepEqual(other.files, first);
    const status = (await getJsonFrom(held.base, '/api/status')).json;
    assert.deepEqual([status.checked, status.version], [false, 0]);
  });

  test('once the check is done, gives the tree\'s other parts: the files told and they make the tree', async () => {
    held.release();
    const files = [];
    const named = [];
    let last;
    do {
      last = await progress(`?since=${files.length}&check=1`);
      assert.equal(last.from, files.length);
      files.push(...last.files);
      named.push(...last.named);
    } while (!last.done);
    assert.equal(last.files_checked, 12);
    const tree = (await getJsonFrom(held.base, '/api/tree')).json;
    const { files: treeFiles, ...summary } = tree.check;
    assert.deepEqual({ root: last.root, check: { files, ...last.summary }, cues: last.cues, names: last.names }, tree);
    assert.deepEqual(summary, last.summary);
    const byLists = tree.names.references.filter((r) => r.from.endsWith('.mpl') && r.file !== null).map((r) => r.file);
    assert.deepEqual(named, byLists, 'what the lists name, in the order checked');
    assert.deepEqual(await progress('?since=12&check=1'), { ...last, from: 12, files: [], named: [] }, 'at once, when done');
  });
});

describe('the page', () => {
  test('and every file it loads come from the binary, the waveform player as npm installed it', async () => {
    const files = [['/', 'text/html', null], ['/app.js', 'application/javascript', 'player/serve/page/app.js'],
                   ['/style.css', 'text/css', 'player/serve/page/style.css'],
                   ['/wavesurfer.min.js', 'application/javascript', 'node_modules/wavesurfer.js/dist/wavesurfer.min.js'],
                   ['/regions.min.js', 'application/javascript', 'node_modules/wavesurfer.js/dist/plugins/regions.min.js']];
    const page = (await get('/')).body.toString('utf8');
    for (const [call, type, source] of files) {
      const answer = await get(call);
      assert.equal(answer.status, 200, call);
      assert.equal(answer.type, `${type}; charset=utf-8`, call);
      if (source) assert.ok(answer.body.equals(fs.readFileSync(path.join(tools.source, source))), `${call} as built from ${source}`);
      if (call !== '/') assert.ok(page.includes(`"${call}"`), `the page loads ${call}`);
    }
  });
});

describe('renders', () => {
  // [file, the length the server renders: the sound once, or the list's members once through]
  const cases = [['sfx/step.wav', 0.25], ['sfx/bell.ogg', 1.5], ['music/calm.mpl', 7.5], ['music/action.mpl', 6]];
  for (const [name, seconds] of cases) {
    test(`of ${name} equal velt-play --out of it for ${seconds} s, and the info tells that length`, async () => {
      const wav = await get(`/api/render?path=${encodeURIComponent(name)}`);
      assert.equal(wav.status, 200);
      assert.equal(wav.type, 'audio/wav');
      assert.ok(wav.body.equals(renderWithCli(folder.game, name, seconds, folder.dir)), 'the same bytes');
      const { status, json } = await getJson(`/api/render/info?path=${encodeURIComponent(name)}`);
      assert.equal(status, 200);
      validate(json, 'renderInfo');
      assert.equal(json.frames, Math.round(seconds * 44100));
      assert.equal(json.frames * 4 + 44, wav.body.length);
    });
  }

  test('of a sound hold what the default render holds, which only adds silence after it', async () => {
    const server_ = (await get('/api/render?path=sfx/step.wav')).body;
    const cli = renderWithCli(folder.game, 'sfx/step.wav', undefined, folder.dir);
    assert.ok(cli.length > server_.length);
    assert.ok(cli.subarray(44, server_.length).equals(server_.subarray(44)));
    assert.ok(cli.subarray(server_.length).every((b) => b === 0));
  });

  test('of the cue file equal velt-play --cues of it, and the timeline names its events', async () => {
    const wav = await get('/api/render?path=demo.cues');
    const out = path.join(folder.dir, 'cues.wav');
    // Exit 1: the cue file loads the refused WAV too.
    assert.throws(() => execFileSync(tools.velt, ['--quiet', '--root', folder.game, '--cues', path.join(folder.game, 'demo.cues'),
                                                  '--out', out], { stdio: 'ignore' }), { status: 1 });
    assert.ok(wav.body.equals(fs.readFileSync(out)));
    const { json } = await getJson('/api/render/info?path=demo.cues');
    validate(json, 'renderInfo');
    assert.ok(json.timeline.marks.length >= 10);
  });

  test('asked for twice at once are rendered once, and Range requests get the right bytes', async () => {
    const status = (await getJson('/api/status')).json;
    validate(status, 'status');
    assert.equal(status.version, 1);
    const before_ = status.renders_started;
    const [a, b] = await Promise.all([get('/api/render?path=sfx/unused.wav'), get('/api/render?path=sfx/unused.wav')]);
    assert.ok(a.body.equals(b.body));
    assert.equal((await getJson('/api/status')).json.renders_started, before_ + 1);
    const ranged = await fetch(server.base + '/api/render?path=sfx/unused.wav', { headers: { Range: 'bytes=100-199' } });
    assert.equal(ranged.status, 206);
    assert.ok(Buffer.from(await ranged.arrayBuffer()).equals(a.body.subarray(100, 200)));
  });

  test('of a file the plug-in refuses say why, as JSON', async () => {
    const { status, json } = await getJson('/api/render?path=sfx/deep.wav');
    assert.equal(status, 422);
    validate(json, 'error');
    assert.match(json.error, /refused/);
  });
});

// POST /api/fix on a server started with --backup, on a folder of its own: what `velt-play fix
// --in-place` does to the one file named, told as the command's JSON under "repair".
describe('repairs', () => {
  const repairSchema = JSON.parse(fs.readFileSync(path.join(tools.source, 'docs/schemas/repair.schema.json'), 'utf8'));
  const validateRepair = new Ajv2020({ allErrors: true, strict: true }).compile(repairSchema);
  let game;
  let backup;
  let fixing;
  before(async () => {
    game = makeGameFolder();
    backup = path.join(game.dir, 'backup');
    // An Ogg Vorbis under .oga, which the plug-in reads only as .ogg, named by a list and a cue file;
    // a WAV of three channels, which fix cannot mend.
    fs.copyFileSync(path.join(game.game, 'music/calm_1.ogg'), path.join(game.game, 'music/theme.oga'));
    fs.writeFileSync(path.join(game.game, 'music/theme.mpl'), 'music\\theme.oga\r\nmusic/calm_2.ogg\r\n');
    fs.writeFileSync(path.join(game.game, 'theme.cues'), 'sound theme music/theme.oga\n0 play theme\n');
    execFileSync('sox', ['-n', '-r', '44100', '-b', '16', '-c', '3', path.join(game.game, 'sfx/three.wav'), 'synth', '0.2', 'sine', '440']);
    fixing = await startServer(game.game, ['--backup', backup]);
  });
  after(async () => {
    if (fixing) await fixing.stop();
    if (game) fs.rmSync(game.dir, { recursive: true, force: true });
  });
  const fix = async (name) => {
    const answer = await fetch(`${fixing.base}/api/fix?path=${encodeURIComponent(name)}`, { method: 'POST', headers: { 'X-Velt-Token': fixing.token } });
    assert.match(answer.headers.get('content-type'), /^application\/json/);
    const json = await answer.json();
    validate(json, 'fix');
    assert.ok(validateRepair(json.repair), ajv.errorsText(validateRepair.errors));
    return { status: answer.status, json };
  };
  const verdict = async (name) => {
    const tree = await (await fetch(`${fixing.base}/api/tree`)).json();
    return [...tree.check.files, ...tree.cues].find((f) => f.file === name)?.verdict;
  };

  test('of a refused WAV mend it in place, the original kept byte for byte in the backup folder', async () => {
    const original = fs.readFileSync(path.join(game.game, 'sfx/deep.wav'));
    const { status, json } = await fix('sfx/deep.wav');
    assert.equal(status, 200, JSON.stringify(json));
    assert.equal(json.fixed, true);
    assert.equal(json.repair.mended, 1);
    assert.equal(json.backup, path.join(backup, 'sfx/deep.wav'));
    assert.ok(fs.readFileSync(json.backup).equals(original));
    assert.equal(await verdict('sfx/deep.wav'), 'ok');
  });

  test('of an .oga rename it to .ogg and rewrite the list and the cue file naming it, each backed up', async () => {
    const ogg = fs.readFileSync(path.join(game.game, 'music/theme.oga'));
    const { status, json } = await fix('music/theme.oga');
    assert.equal(status, 200, JSON.stringify(json));
    assert.equal(json.fixed, true);
    assert.equal(json.renamed_to, 'music/theme.ogg');
    assert.ok(!fs.existsSync(path.join(game.game, 'music/theme.oga')));
    assert.ok(fs.readFileSync(path.join(game.game, 'music/theme.ogg')).equals(ogg));
    assert.ok(fs.readFileSync(path.join(backup, 'music/theme.oga')).equals(ogg));
    assert.equal(fs.readFileSync(path.join(game.game, 'music/theme.mpl'), 'latin1'), 'music\\theme.ogg\r\nmusic/calm_2.ogg\r\n');
    assert.equal(fs.readFileSync(path.join(game.game, 'theme.cues'), 'utf8'), 'sound theme music/theme.ogg\n0 play theme\n');
    assert.equal(fs.readFileSync(path.join(backup, 'theme.cues'), 'utf8'), 'sound theme music/theme.oga\n0 play theme\n');
    assert.deepEqual(json.repair.lists.map((l) => [l.file, l.rewritten, l.lines]), [['music/theme.mpl', true, [1]]]);
    assert.deepEqual(json.repair.cues.map((l) => [l.file, l.rewritten, l.lines]), [['theme.cues', true, [1]]]);
    for (const name of ['music/theme.ogg', 'music/theme.mpl', 'theme.cues']) assert.equal(await verdict(name), 'ok', name);
  });

  // [file, status, fixed, what the answer says]
  const notDone = [
    ['sfx/three.wav', 422, false, /3 channels/],
    ['sfx/step.wav', 200, true, /the plug-in loads it/],  // a WAV named alone is written anew, as the command does
    ['sfx/bell.ogg', 200, false, /needs no fix/],
    ['music/calm.mpl', 422, false, /play list/],
  ];
  for (const [name, status, fixed, message] of notDone) {
    test(`of ${name}: ${status}, fixed ${fixed}, and it says so`, async () => {
      const before_ = fs.readFileSync(path.join(game.game, name));
      const answer = await fix(name);
      assert.equal(answer.status, status, JSON.stringify(answer.json));
      assert.equal(answer.json.fixed, fixed);
      assert.match(answer.json.message, message);
      if (!fixed) {
        assert.ok(fs.readFileSync(path.join(game.game, name)).equals(before_), 'left as it was');
        assert.equal(answer.json.backup, null);
      }
    });
  }
});

describe('names of another format than the files', () => {
  let formats;
  let formatServer;
  before(async () => {
    formats = makeOtherFormatFolder();
    formatServer = await startServer(formats.game);
  });
  after(async () => {
    if (formatServer) await formatServer.stop();
    if (formats) fs.rmSync(formats.dir, { recursive: true, force: true });
  });

  test('are told apart from missing ones, with the file of the other format, in the schema', async () => {
    const answer = await fetch(`${formatServer.base}/api/tree`);
    assert.equal(answer.status, 200);
    const json = await answer.json();
    validate(json, 'tree');
    const byPlace = (a, b) => (a.from < b.from ? -1 : a.from > b.from ? 1 : a.line - b.line);
    const wrong = json.names.references.filter((r) => r.problem !== null && r.problem !== 'case').sort(byPlace);
    const format = (named, file, holds) => ({ named, file, holds });
    assert.deepEqual(wrong, [
      { from: 'chime.cues', line: 1, name: 'sfx/chime.wav', file: 'sfx/chime.wav', problem: 'format', other_format: format('WAV', 'sfx/chime.wav', 'Ogg') },
      { from: 'music/mixed.mpl', line: 2, name: 'music\\calm_1.wav', file: null, problem: 'format', other_format: format('WAV', 'music/calm_1.ogg', 'Ogg') },
      { from: 'music/mixed.mpl', line: 3, name: 'sfx\\chime.wav', file: 'sfx/chime.wav', problem: 'format', other_format: format('WAV', 'sfx/chime.wav', 'Ogg') },
      { from: 'music/mixed.mpl', line: 4, name: 'sfx\\horn.wav', file: null, problem: 'format', other_format: format('WAV', 'sfx/horn.oga', 'Ogg') },
      { from: 'music/mixed.mpl', line: 5, name: 'sfx\\gone.wav', file: null, problem: 'missing', other_format: null },
    ]);
    assert.deepEqual(json.names.referenced_by['sfx/chime.wav'], ['chime.cues', 'music/mixed.mpl']);
    assert.ok(json.names.unreferenced.includes('sfx/horn.oga'), 'nothing names the .oga under its own name');
  });

  test('a play list whose members of another format fail plays the others, as velt-play --out does', async () => {
    const wav = await fetch(`${formatServer.base}/api/render?path=music/mixed.mpl`);
    assert.equal(wav.status, 200);
    const bytes = Buffer.from(await wav.arrayBuffer());
    assert.ok(bytes.equals(renderWithCli(formats.game, 'music/mixed.mpl', 2, formats.dir, 1)), 'action_1.wav alone, once through');
    const info = await (await fetch(`${formatServer.base}/api/render/info?path=music/mixed.mpl`)).json();
    validate(info, 'renderInfo');
    assert.equal(info.summary.load_failures, 1, 'the list is told as not wholly loaded');
  });
});

describe('names that are no UTF-8', () => {
  let game;
  let server;
  before(async () => {
    game = makeGameFolder();
    // A list written in code page 1252: 'café' with its é as the one byte 0xE9.
    fs.writeFileSync(path.join(game.game, 'music/latin.mpl'), Buffer.from('music\\caf\xe9.wav\r\nmusic\\calm_1.ogg\r\n', 'latin1'));
    server = await startServer(game.game);
  });
  after(async () => {
    if (server) await server.stop();
    if (game) fs.rmSync(game.dir, { recursive: true, force: true });
  });

  test('in a play list name no file, in JSON the server still answers', async () => {
    for (const call of ['/api/tree', '/api/file?path=music/latin.mpl', '/api/render/info?path=music/latin.mpl']) {
      const answer = await fetch(`${server.base}${call}`);
      assert.ok(answer.status === 200 || answer.status === 422, `${call}: ${answer.status}`);
      assert.ok(JSON.parse(await answer.text()), call);
    }
    const file = await (await fetch(`${server.base}/api/file?path=music/latin.mpl`)).json();
    assert.equal(file.members[0].in_list, false);
    assert.ok(file.problems.some((p) => p.code === 'list-member-missing'), JSON.stringify(file.problems));
  });
});
