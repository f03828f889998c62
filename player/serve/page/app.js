// The page of velt-play serve: the game folder from /api/tree, and the plug-in's render of a file
// played through the page's audio element with its waveform.
'use strict';

const state = { tree: null, unreferenced: new Set(), checking: null, named: new Set(), noted: new Set(), filter: 'all', wave: null,
                regions: null, playing: null };
const token = new URLSearchParams(location.hash.slice(1)).get('token') || '';

function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs)) {
    if (key === 'class') node.className = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value);
  }
  for (const child of children) node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  return node;
}

const fixed = (value, decimals) => (value === null || value === undefined ? '-' : Number(value).toFixed(decimals));
const kib = (bytes) => (bytes > 0 ? (bytes / 1024).toFixed(1) + ' KiB' : '-');
const api = (call, file) => `/api/${call}?path=${encodeURIComponent(file)}`;

// The tree with the count of checks it comes from, so a check done before it is not drawn twice.
async function loadTree() {
  for (;;) {
    const answer = await fetch('/api/tree');
    if (answer.status === 503) continue;  // still checking
    if (!answer.ok) throw new Error(`the tree: ${answer.status}`);
    state.version = Number(answer.headers.get('X-Velt-Version'));
    return answer.json();
  }
}

function setTree(tree) {
  state.tree = tree;
  state.unreferenced = new Set(tree.names.unreferenced);
}

// The first check as it runs: each file's row drawn as soon as the server has checked it, so that
// when the check ends only its last rows and the names view are left.
async function followCheck() {
  const tree = document.querySelector('#tree');
  let check = null;
  let files = [];
  for (;;) {
    const answer = await fetch(`/api/progress?since=${files.length}` + (check === null ? '' : `&check=${check}`));
    if (!answer.ok) throw new Error(`the check's progress: ${answer.status}`);
    const progress = await answer.json();
    if (progress.check !== check) {  // a check begun anew: its files from the first
      check = progress.check;
      files = [];
      state.tree = { root: progress.root, check: { files }, cues: [], names: null };
      state.named = new Set();
      document.querySelector('#root-name').textContent = progress.root;
      clearRows();
    }
    files.push(...progress.files);
    for (const file of progress.named) {
      state.named.add(file);
      if (state.noted.has(file)) dropNote(file);
    }
    const added = [...progress.files, ...(progress.done ? progress.cues : [])];
    if (progress.done) {
      state.checking = null;
      state.version = progress.check;
      setTree({ root: progress.root, check: { files, ...progress.summary }, cues: progress.cues, names: progress.names });
      tree.classList.remove('checking');
      if (state.filter === 'unreferenced') return drawTree();
      for (const file of [...state.noted]) if (!state.unreferenced.has(file)) dropNote(file);
    } else {
      state.checking = progress;
      tree.classList.add('checking');
    }
    addRows(added.filter((entry) => shown(entry, state.unreferenced)).sort(byFile));
    setTreeColumns(allEntries().filter((entry) => shown(entry, state.unreferenced)));
    drawTotals();
    if (progress.done) return;
  }
}

function shown(entry, unreferenced) {
  if (state.filter === 'error') return entry.verdict === 'error';
  if (state.filter === 'warning') return entry.verdict === 'warning' || entry.verdict === 'error';
  if (state.filter === 'unreferenced') return unreferenced.has(entry.file);
  return true;
}

const escapeHtml = (text) => String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

// What the columns are measured with, taken once (the page's font never changes), and each text's
// width once measured: the columns are measured again as each piece of the check comes.
let measuring = null;
function measurer() {
  if (measuring) return measuring;
  const probe = document.createElement('canvas').getContext('2d');
  const style = getComputedStyle(document.body);
  const widths = new Map();  // by font and text
  let font = null;
  measuring = {
    em: parseFloat(style.fontSize),
    family: style.fontFamily,
    heads: [...document.querySelectorAll('#tree thead th')].map((th) => th.textContent),
    letters: new Map(),
    width(text, inFont) {
      const key = `${inFont}\n${text}`;
      let w = widths.get(key);
      if (w === undefined) {
        if (font !== inFont) probe.font = font = inFont;
        widths.set(key, (w = probe.measureText(text).width));
      }
      return w;
    },
  };
  return measuring;
}

// Each entry's width in the columns after the name, and the guess of its name's (below), once.
const entryWidths = new WeakMap();

// The columns' widths from the widest text each holds, measured on a canvas, not by a layout:
// each row is a grid of these columns, so the rows out of view are never laid out.
function setTreeColumns(entries) {
  const { em, family, heads, letters, width } = measurer();
  const normal = `normal ${em}px ${family}`;
  const bold = `bold ${em}px ${family}`;
  // Thousands of names: each guessed as the sum of its letters' widths (measured once a letter,
  // a little over the text's, as pairs set closer are not counted), the widest guesses measured.
  const guess = (name, sum = 0) => {
    for (const letter of name) {
      let w = letters.get(letter);
      if (w === undefined) letters.set(letter, (w = width(letter, normal)));
      sum += w;
    }
    return sum;
  };
  const noted = ' (unreferenced)';
  const cells = (e) => {
    let known = entryWidths.get(e);
    if (!known) {
      const texts = [e.kind, e.rate > 0 ? e.rate : '-', e.channels > 0 ? e.channels : '-', e.bits > 0 ? e.bits : '-',
                     e.seconds === undefined ? '-' : fixed(e.seconds, 2), e.kept || '-', kib(e.memory_bytes || 0),
                     e.loudness_lufs === undefined ? '-' : fixed(e.loudness_lufs, 1)];
      const name = e.file.slice(e.file.lastIndexOf('/') + 1);
      known = { name, guess: guess(name), widths: [...texts.map((text) => width(String(text), normal)), width(e.verdict, bold)] };
      entryWidths.set(e, known);
    }
    return known;
  };
  const most = [0, 0, 0, 0, 0, 0, 0, 0, 0];
  const guesses = [];
  for (const e of entries) {
    const known = cells(e);
    for (let i = 0; i < most.length; ++i) if (known.widths[i] > most[i]) most[i] = known.widths[i];
    if (!unnamed(e)) guesses.push([known.guess, known.name]);
    else guesses.push([known.notedGuess ??= guess(noted, known.guess), known.name + noted]);
  }
  guesses.sort((x, y) => y[0] - x[0]);
  let widestName = 0;
  for (const [, name] of guesses.slice(0, 16)) widestName = Math.max(widestName, width(name, normal));
  const padding = 0.8 * em;  // the cell's
  const head = (i) => width(heads[i], bold);
  const fix = entries.some(canFix) ? width(' fix', `normal ${em * 0.85}px ${family}`) + 14 : 0;
  const widths = [
    Math.ceil(width('▶', `normal ${em * (13.333 / em)}px ${family}`) + 14 + padding),  // the button: its padding and border
    Math.ceil(Math.max(head(1), widestName) + padding),
    ...most.slice(0, 8).map((w, i) => Math.ceil(Math.max(head(i + 2), w) + padding)),
    Math.ceil(Math.max(head(10), most[8] + fix) + padding),
  ];
  // The name takes what room is left, in every row alike; the tree is as wide as its columns at least.
  const tree = document.querySelector('#tree');
  const columns = widths.map((w, i) => (i === 1 ? `minmax(${w}px, 1fr)` : `${w}px`)).join(' ');
  // Set only when they change: a change styles and lays out every row in view again.
  if (tree.style.getPropertyValue('--tree-columns') !== columns) tree.style.setProperty('--tree-columns', columns);
  const total = `${widths.reduce((a, b) => a + b, 0)}px`;
  if (tree.style.getPropertyValue('--tree-width') !== total) tree.style.setProperty('--tree-width', total);
}

const kRowsAPiece = 40;  // rows drawn as one piece: about a screenful

const byFile = (a, b) => (a.file < b.file ? -1 : a.file > b.file ? 1 : 0);
const folderOf = (entry) => entry.file.slice(0, entry.file.lastIndexOf('/') + 1);
const unreferencedNote = ' <span class="note">(unreferenced)</span>';

// Named by no play list or cue file: while the check runs, by none of those checked so far (the
// note is drawn, but shown only once the check is done and the cue files are read).
const unnamed = (entry) => (state.checking ? entry.kind !== 'list' && entry.kind !== 'cues' && !state.named.has(entry.file)
                                           : state.unreferenced.has(entry.file));

// The rows of entries in order, after a row of the folder given: their HTML and a guess of their height.
function rowsHtml(entries, folder) {
  const html = [];
  let em = 0;
  const num = (value) => `<td class="num">${value}</td>`;
  for (const entry of entries) {
    const slash = entry.file.lastIndexOf('/');
    const here = entry.file.slice(0, slash + 1);
    if (here !== folder) {
      folder = here;
      html.push(`<tr class="folder"><td colspan="11">${escapeHtml(here || './')}</td></tr>`);
      em += 2.3;
    }
    const file = escapeHtml(entry.file);
    const playable = entry.verdict !== 'error' || entry.kind === 'cues';
    const note = unnamed(entry);
    if (note) state.noted.add(entry.file);
    else state.noted.delete(entry.file);
    em += 1.8;
    html.push(`<tr class="file" data-file="${file}" data-verdict="${escapeHtml(entry.verdict)}">`,
      `<td><button class="play" title="play as the game does" aria-label="play ${file}"${playable ? '' : ' disabled'}>▶</button></td>`,
      `<td>${escapeHtml(entry.file.slice(slash + 1))}${note ? unreferencedNote : ''}</td>`,
      `<td>${escapeHtml(entry.kind)}</td>`,
      num(entry.rate > 0 ? entry.rate : '-'), num(entry.channels > 0 ? entry.channels : '-'), num(entry.bits > 0 ? entry.bits : '-'),
      num(entry.seconds === undefined ? '-' : fixed(entry.seconds, 2)), `<td>${escapeHtml(entry.kept || '-')}</td>`,
      num(kib(entry.memory_bytes || 0)), num(entry.loudness_lufs === undefined ? '-' : fixed(entry.loudness_lufs, 1)),
      `<td class="verdict-cell"><span class="verdict verdict-${escapeHtml(entry.verdict)}">${escapeHtml(entry.verdict)}</span>` +
      (canFix(entry) ? ` <button class="fix" title="${entry.kind === 'oga' ? 'rename it .ogg with the lists and cue files naming it'
                                                                        : 'mend it in place'}, the original kept in the backup folder">fix</button>` : '') +
      '</td></tr>');
    for (const problem of entry.problems) {
      em += 0.5 + 1.3 * Math.ceil(problem.message.length / 110);
      html.push(`<tr class="problem" data-file="${file}"><td colspan="11"><span class="verdict-${escapeHtml(problem.level)}">`,
        `${escapeHtml(problem.level)} </span><code>${escapeHtml(problem.code)}</code>: ${escapeHtml(problem.message)}</td></tr>`);
    }
  }
  return { html: html.join(''), em };
}

const pieceStart = (em) => `<tbody style="contain-intrinsic-block-size: auto ${em.toFixed(1)}em">`;

// The rows come in pieces of a screenful, each laid out only once in view, with a guess of its
// height until then: a folder of thousands of files shows at once. Rows are added as the check
// tells them: after the last piece mostly, else into the piece where they belong.
const pieces = [];  // [{ body: its tbody, entries: the files shown in it, in order, em: its height }]

function clearRows() {
  for (const old of [...document.querySelector('#tree').tBodies]) old.remove();
  pieces.length = 0;
  state.noted.clear();
}

function addRows(entries) {
  const table = document.querySelector('#tree');
  const last = () => pieces[pieces.length - 1];
  const lastFile = () => (pieces.length ? last().entries[last().entries.length - 1].file : null);
  let at = 0;
  // In order, so only those coming before the last row drawn are put in between.
  for (; at < entries.length && lastFile() !== null && entries[at].file < lastFile(); ++at) insertRow(entries[at]);
  if (at === entries.length) return;
  if (pieces.length && last().entries.length < kRowsAPiece) {
    const piece = last();
    const more = entries.slice(at, at + kRowsAPiece - piece.entries.length);
    const rows = rowsHtml(more, folderOf(piece.entries[piece.entries.length - 1]));
    piece.body.insertAdjacentHTML('beforeend', rows.html);
    piece.entries.push(...more);
    piece.em += rows.em;
    piece.body.style.containIntrinsicBlockSize = `auto ${piece.em.toFixed(1)}em`;
    at += more.length;
  }
  const html = [];
  const added = [];
  let folder = pieces.length ? folderOf(last().entries[last().entries.length - 1]) : null;
  for (; at < entries.length; at += kRowsAPiece) {
    const more = entries.slice(at, at + kRowsAPiece);
    const rows = rowsHtml(more, folder);
    html.push(pieceStart(rows.em), rows.html, '</tbody>');
    added.push({ body: null, entries: more, em: rows.em });
    folder = folderOf(more[more.length - 1]);
  }
  if (!added.length) return;
  table.insertAdjacentHTML('beforeend', html.join(''));
  const bodies = table.tBodies;
  added.forEach((piece, i) => { piece.body = bodies[bodies.length - added.length + i]; });
  pieces.push(...added);
}

// One row before the last: into the piece it falls in, or at the head of the one after where it
// falls between two, so the rows after that piece keep their folder rows; that piece is drawn anew.
function insertRow(entry) {
  let p = pieces.findIndex((piece) => entry.file < piece.entries[0].file);
  if (p < 0) p = pieces.length - 1;
  else if (p > 0 && entry.file < pieces[p - 1].entries[pieces[p - 1].entries.length - 1].file) p -= 1;
  const piece = pieces[p];
  const i = piece.entries.findIndex((e) => entry.file < e.file);
  piece.entries.splice(i < 0 ? piece.entries.length : i, 0, entry);
  const before = p > 0 ? folderOf(pieces[p - 1].entries[pieces[p - 1].entries.length - 1]) : null;
  const rows = rowsHtml(piece.entries, before);
  piece.body.insertAdjacentHTML('afterend', pieceStart(rows.em) + rows.html + '</tbody>');
  const body = piece.body.nextElementSibling;
  piece.body.remove();
  Object.assign(piece, { body, em: rows.em });
}

// The row of a file drawn: its piece found by halves, then the row in it.
function rowOf(file) {
  let low = 0;
  let high = pieces.length - 1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (pieces[middle].entries[0].file <= file) low = middle;
    else high = middle - 1;
  }
  const piece = pieces[low];
  const i = piece ? piece.entries.findIndex((e) => e.file === file) : -1;
  return i < 0 ? null : piece.body.getElementsByClassName('file')[i];
}

// A row's note that nothing names the file taken out, as a new draw would draw the row.
function dropNote(file) {
  const row = rowOf(file);
  if (row) {
    const cell = row.cells[1];
    cell.lastChild.remove();
    cell.firstChild.deleteData(cell.firstChild.length - 1, 1);
  }
  state.noted.delete(file);
}

const allEntries = () => [...state.tree.check.files, ...state.tree.cues];

function drawTotals() {
  const tree = state.tree;
  document.querySelector('#fix-all').hidden = fixable().length === 0;
  const check = tree.check;
  document.querySelector('#totals').textContent = state.checking
    ? `checking the game folder: ${state.checking.files_checked} of ${state.checking.files_found} files`
    : `${check.files.length} sound files and play lists, ${tree.cues.length} cue files: ` +
      `${check.errors} errors, ${check.warnings} warnings`;
}

// Every row drawn anew, as the filter shows them.
function drawTree() {
  const entries = allEntries().filter((entry) => shown(entry, state.unreferenced)).sort(byFile);
  clearRows();
  addRows(entries);
  setTreeColumns(entries);
  drawTotals();
}

function drawNames() {
  const names = state.tree.names;
  const wrong = names.references.filter((r) => r.problem === 'missing' || r.problem === 'case');
  const otherFormat = names.references.filter((r) => r.problem === 'format');
  // A long list in pieces, each laid out only once in view, as the tree's rows are.
  const html = [];
  const list = (title, items) => {
    html.push(`<h3>${escapeHtml(title)}</h3>`);
    if (items.length === 0) html.push('<ul><li class="note">none</li></ul>');
    for (let at = 0; at < items.length; at += kRowsAPiece) {
      const piece = items.slice(at, at + kRowsAPiece);
      html.push(`<ul class="piece" style="contain-intrinsic-block-size: auto ${(1.4 * piece.length).toFixed(1)}em">`,
                ...piece.map((item) => `<li>${escapeHtml(item)}</li>`), '</ul>');
    }
  };
  list('Named wrongly in play lists and cue files', wrong.map((r) =>
    `${r.from}:${r.line}: '${r.name}' ` + (r.problem === 'missing' ? 'names no file' : `is spelled '${r.file}' on disk`)));
  // The game reads a name by its ending: a WAV name on an Ogg file is refused, one of another ending never found.
  list('Named in another format', otherFormat.map((r) => {
    const o = r.other_format;
    const holds = o.holds ? ` holds ${o.holds}` : ' is of another format';
    return `${r.from}:${r.line}: '${r.name}' ` + (r.file === null
      ? `names no file; '${o.file}'${holds}, not the ${o.named || 'format'} the name says`
      : `names '${o.file}', which${holds}, not the ${o.named || 'format'} its ending says`);
  }));
  list('Named by no play list or cue file', names.unreferenced);
  list('One file under two spellings', names.spellings.map((s) => `${s.file}: ${s.names.join(', ')}`));
  document.querySelector('#names-body').innerHTML = html.join('');
}

// The members of a play list as the render played them, each join marked where check found a
// click or a level step.
function listSegments(entry, info) {
  const lane = info.timeline.lanes[0];
  if (entry.kind !== 'list' || !lane) return [];
  return lane.segments.map((segment, index) => {
    const join = (entry.joins || []).find((j) => j.to === index % Math.max(1, entry.members.length) && (j.click || j.level_jump));
    return { start: segment.start_seconds, end: segment.end_seconds, label: segment.label.replace(/^[^:]*: /, ''),
             join: index > 0 && join ? (join.click ? 'may click' : 'level step') + ` (${Number(join.level_step_db).toFixed(1)} dB)` : null };
  });
}

function drawSegments(segments) {
  const box = document.querySelector('#segments');
  box.replaceChildren();
  if (state.regions) state.regions.clearRegions();
  segments.forEach((segment, index) => {
    if (state.regions) {
      state.regions.addRegion({ start: segment.start, end: segment.end, content: segment.label, drag: false, resize: false,
                                color: index % 2 ? 'rgba(91,127,166,0.12)' : 'rgba(91,166,127,0.12)' });
      if (segment.join) state.regions.addRegion({ start: segment.start, content: '⚠ ' + segment.join, color: 'rgba(207,34,46,0.8)' });
    }
    const jump = el('button', { class: 'segment', 'data-start': segment.start.toFixed(3), 'data-end': segment.end.toFixed(3),
                                onclick: () => { document.querySelector('#audio').currentTime = segment.start; } },
      `${segment.start.toFixed(2)} s ${segment.label}`);
    box.append(jump);
    if (segment.join) box.append(el('span', { class: 'verdict-warning join' }, ' join: ' + segment.join));
  });
}

// The waveform from a second read of the render (the server sends the same bytes, rendered once),
// drawn again every quarter second as they arrive: per column the largest magnitude of either side.
async function drawWaveAsItComes(file, url, mediaSrc) {
  const columns = 2000;
  if (state.playing !== file) return;
  const answer = await fetch(url);
  if (!answer.ok || !answer.body) return;
  const reader = answer.body.getReader();
  const header = new Uint8Array(44);
  let headerBytes = 0;
  let peaks = null;
  let frames = 0;
  let frame = 0;
  let carry = new Uint8Array(0);
  let drawn = 0;
  const draw = (last) => {
    if (state.playing !== file || !peaks) return;
    state.wave.load(mediaSrc, [peaks], frames / 44100).then(() => {
      if (last && state.playing === file) document.body.dataset.waveReady = file;
    }).catch(() => {});
  };
  for (;;) {
    const { done, value } = await reader.read();
    if (state.playing !== file) return reader.cancel();
    if (done) break;
    let bytes = value;
    if (headerBytes < 44) {
      const take = Math.min(44 - headerBytes, bytes.length);
      header.set(bytes.subarray(0, take), headerBytes);
      headerBytes += take;
      bytes = bytes.subarray(take);
      if (headerBytes < 44) continue;
      frames = new DataView(header.buffer).getUint32(40, true) / 4;
      peaks = new Float32Array(Math.max(1, Math.min(columns, frames)));
    }
    if (carry.length) {
      const joined = new Uint8Array(carry.length + bytes.length);
      joined.set(carry);
      joined.set(bytes, carry.length);
      bytes = joined;
    }
    const whole = bytes.length - (bytes.length % 4);
    if (bytes.byteOffset % 2) bytes = bytes.slice();
    // The samples as the machine's own 16-bit integers: little-endian, as WAV, wherever a browser runs.
    const samples = new Int16Array(bytes.buffer, bytes.byteOffset, whole / 2);
    const perFrame = peaks.length / Math.max(1, frames);
    for (let i = 0; i < samples.length; i += 2, frame += 1) {
      const column = Math.min(peaks.length - 1, Math.floor(frame * perFrame));
      const left = samples[i] < 0 ? -samples[i] : samples[i];
      const right = samples[i + 1] < 0 ? -samples[i + 1] : samples[i + 1];
      const value = (left > right ? left : right) / 32768;
      if (value > peaks[column]) peaks[column] = value;
    }
    carry = bytes.slice(whole);
    if (performance.now() - drawn > 250) {
      drawn = performance.now();
      draw(false);
    }
  }
  draw(true);
}

// A cue file's render: one lane per channel record with what played there and its volume, the
// cue events as marks, the events the engine refused or that changed nothing in violet with why.
function drawTimeline(info) {
  const box = document.querySelector('#timeline');
  const width = box.clientWidth || 800;
  const laneHeight = 34;
  const seconds = Math.max(info.seconds, 0.001);
  const x = (t) => (t / seconds) * width;
  const lanes = info.timeline.lanes;
  const height = lanes.length * laneHeight + 18;
  const svg = [`<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" role="img" aria-label="timeline">`];
  lanes.forEach((lane, i) => {
    const top = i * laneHeight;
    svg.push(`<g class="lane" data-record="${lane.channel_record}">`,
             `<rect x="0" y="${top}" width="${width}" height="${laneHeight - 2}" fill="${i % 2 ? '#f4f6f8' : '#fff'}"/>`);
    for (const s of lane.segments) {
      svg.push(`<rect class="segment" x="${x(s.start_seconds)}" y="${top + 2}" width="${Math.max(1, x(s.end_seconds) - x(s.start_seconds))}"`,
               ` height="${laneHeight - 6}" fill="hsl(${(i * 67) % 360} 45% 80%)"><title>${escapeHtml(s.label)}: `,
               `${s.start_seconds.toFixed(3)} s to ${s.end_seconds.toFixed(3)} s</title></rect>`,
               `<text x="${x(s.start_seconds) + 2}" y="${top + 13}" font-size="10">${escapeHtml(s.label)}</text>`);
    }
    if (lane.envelope.length) {
      const points = lane.envelope.map(([t, v]) => `${x(t).toFixed(1)},${(top + laneHeight - 4 - v * (laneHeight - 10)).toFixed(1)}`);
      svg.push(`<polyline class="envelope" points="${points.join(' ')}" fill="none" stroke="#234" stroke-width="1"/>`);
    }
    svg.push('</g>');
  });
  for (const mark of info.timeline.marks) {
    svg.push(`<line class="mark" x1="${x(mark.time_seconds)}" x2="${x(mark.time_seconds)}" y1="0" y2="${height - 14}" stroke="#c00"`,
             ` stroke-dasharray="3 2"><title>${escapeHtml(mark.label)} at ${mark.time_seconds.toFixed(3)} s</title></line>`);
  }
  for (const p of info.summary.events_not_done || []) {
    svg.push(`<line class="refused" x1="${x(p.time_seconds)}" x2="${x(p.time_seconds)}" y1="0" y2="${height - 14}" stroke="#8250df"`,
             ` stroke-width="3"><title>line ${p.line}: ${escapeHtml(p.event)}: ${escapeHtml(p.reason)}</title></line>`);
  }
  svg.push(`<text x="0" y="${height - 3}" font-size="10">0 s</text>`,
           `<text x="${width - 40}" y="${height - 3}" font-size="10">${seconds.toFixed(1)} s</text></svg>`);
  box.innerHTML = svg.join('');
}

async function playFile(entry) {
  state.playing = entry.file;
  document.body.dataset.waveReady = '';
  document.body.dataset.infoReady = '';
  document.querySelector('#now-playing').textContent = entry.file;
  document.querySelector('#render-info').textContent = 'rendering through the plug-in…';
  document.querySelector('#segments').replaceChildren();
  document.querySelector('#timeline').replaceChildren();
  startPlayer(entry.file, api('render', entry.file));
  const answer = await fetch(api('render/info', entry.file));
  const info = await answer.json();
  if (state.playing !== entry.file) return;
  if (!answer.ok) {
    document.querySelector('#render-info').textContent = info.error;
    document.body.dataset.infoReady = entry.file;
    return;
  }
  const s = info.summary;
  document.querySelector('#render-info').textContent =
    `${fixed(info.seconds, 3)} s rendered, peak ${s.peak_dbfs === null ? 'silent' : fixed(s.peak_dbfs, 1) + ' dBFS'}, ` +
    `${s.clipped_samples} samples clipped, ${s.underruns} underruns`;
  showRenderParts(entry, info);
}

// What the render played beside its waveform: a cue file's lanes, a list's members as segments.
function showRenderParts(entry, info) {
  if (entry.kind === 'cues') drawTimeline(info);
  const segments = listSegments(entry, info);
  const draw = () => { if (state.playing === entry.file) drawSegments(segments); };
  if (state.wave && document.body.dataset.waveReady !== entry.file) state.wave.once('ready', draw);
  else draw();
  document.body.dataset.infoReady = entry.file;
}

// Plays a list switched to another through the engine, with audition's figures for the transition.
async function tryTransition(event) {
  event.preventDefault();
  const a = document.querySelector('#list-a').value;
  const b = document.querySelector('#list-b').value;
  const kind = document.querySelector('#transition-kind').value;
  const at = document.querySelector('#transition-at').value;
  const segment = document.querySelector('#transition-segment').value;
  const body = document.querySelector('#transition-figures tbody');
  body.innerHTML = '<tr><td>rendering the five transitions through the engine…</td></tr>';
  const answer = await fetch(`/api/audition?a=${encodeURIComponent(a)}&b=${encodeURIComponent(b)}&at=${encodeURIComponent(at)}` +
                             `&segment=${encodeURIComponent(segment)}`);
  const result = await answer.json();
  if (!answer.ok) {
    body.innerHTML = `<tr><td class="verdict-error">${escapeHtml(result.error)}</td></tr>`;
    return;
  }
  const t = result.transitions.find((x) => x.transition === kind);
  const seconds = (v) => (v === null || v === undefined ? 'never' : `${Number(v).toFixed(3)} s`);
  const rows = [['b_first_heard_seconds', 'B first heard', seconds(t.b_first_heard_seconds)],
                ['both_heard_seconds', 'both heard', seconds(t.both_heard_seconds)],
                ['deepest_dip_db', 'deepest dip', t.deepest_dip_db === null ? 'no dip' : `${Number(t.deepest_dip_db).toFixed(2)} dB`],
                ['level_before_dbfs', 'level before', t.level_before_dbfs === null ? '-' : `${Number(t.level_before_dbfs).toFixed(1)} dBFS`]];
  if (t.refused) rows.push(['refused', 'refused', t.refused]);
  body.innerHTML = rows.map(([key, label, value]) =>
    `<tr data-figure="${key}"><th>${label}</th><td>${escapeHtml(value)}</td></tr>`).join('');
  body.dataset.transition = kind;
  document.body.dataset.transitionReady = `${kind}@${at}`;
  state.figures = t;
  if (!t.refused) playUrl(`${a} → ${b}, ${kind} at ${at} s`, t.wav_url, [
    { start: Number(at), label: 'switch' },
    ...(t.b_first_heard_seconds === null ? [] : [{ start: t.b_first_heard_seconds, label: 'B first heard' }])]);
}

function playUrl(title, url, marks) {
  state.playing = title;
  document.querySelector('#now-playing').textContent = title;
  document.querySelector('#render-info').textContent = '';
  document.querySelector('#segments').replaceChildren();
  startPlayer(title, url);
  if (!state.wave) return;
  state.wave.once('ready', () => {
    if (state.playing !== title) return;
    for (const mark of marks) state.regions.addRegion({ start: mark.start, content: mark.label, color: 'rgba(207,34,46,0.8)' });
  });
}

// One waveform player for the page's life, made while the audio element has never had a source:
// made on an element with one, it fetches and decodes that whole render itself.
function makeWaveformPlayer() {
  if (!window.WaveSurfer) return;
  state.wave = WaveSurfer.create({ container: '#waveform', media: document.querySelector('#audio'), height: 128,
                                   waveColor: '#5b7fa6', progressColor: '#234', cursorColor: '#c00' });
  state.regions = state.wave.registerPlugin(WaveSurfer.Regions.create());
}

// The audio element streams the render as the server makes it; the waveform's own read waits
// until the sound plays (or cannot), so it never holds the sound back.
function startPlayer(title, url) {
  const audio = document.querySelector('#audio');
  if (state.regions) state.regions.clearRegions();
  audio.src = url;
  const mediaSrc = audio.src;
  const playing = audio.play().catch(() => {});  // a page not yet clicked may not play on its own
  if (state.wave) playing.then(() => drawWaveAsItComes(title, url, mediaSrc));
}

// What the server's repair mends: a WAV the plug-in refuses, and an Ogg Vorbis under .oga, renamed.
const canFix = (entry) => entry.verdict === 'error' && (entry.kind === 'wav' || entry.kind === 'oga');
const fixable = () => state.tree.check.files.filter(canFix).map((f) => f.file);

// Every refused file in turn, each with its original kept in the backup folder.
async function fixAll() {
  const files = fixable();
  const results = [];
  for (const file of files) results.push(await fixFile(file));
  const mended = results.filter((r) => r.fixed).length;
  const box = document.querySelector('#fix-result');
  box.textContent = `${mended} of ${files.length} mended` +
    (mended < files.length ? ': ' + results.filter((r) => !r.fixed).map((r) => r.error || r.message).join('; ') : '');
  box.dataset.all = `${mended}/${files.length}`;
}

// Repairs change files, so they go by POST with the token the address carried after '#'.
async function fixFile(file) {
  const answer = await fetch(api('fix', file), { method: 'POST', headers: { 'X-Velt-Token': token } });
  const result = await answer.json();
  document.querySelector('#fix-result').textContent = result.error || result.message +
    (result.backup ? `; the original is kept as ${result.backup}` : '');
  document.querySelector('#fix-result').dataset.file = file;
  document.querySelector('#fix-result').dataset.fixed = String(Boolean(result.fixed));
  return result;
}

// A render the report holds: base64 WAV in a script element of its own, played from a blob
// through the same player as the server's renders, its waveform read from the blob.
function playEmbedded(entry, render) {
  const text = document.getElementById(render.element).textContent.trim();
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  if (state.blob) URL.revokeObjectURL(state.blob);
  state.blob = URL.createObjectURL(new Blob([bytes], { type: 'audio/wav' }));
  state.playing = render.file;
  document.body.dataset.waveReady = '';
  document.body.dataset.infoReady = '';
  document.querySelector('#now-playing').textContent = render.file;
  document.querySelector('#segments').replaceChildren();
  document.querySelector('#timeline').replaceChildren();
  const s = render.summary;
  document.querySelector('#render-info').textContent =
    (render.cut ? `the first ${fixed(render.seconds, 3)} s of ${fixed(render.full_seconds, 3)} s rendered` : `${fixed(render.seconds, 3)} s rendered`) +
    `, peak ${s.peak_dbfs === null ? 'silent' : fixed(s.peak_dbfs, 1) + ' dBFS'}, ${s.clipped_samples} samples clipped, ${s.underruns} underruns`;
  startPlayer(render.file, state.blob);
  showRenderParts(entry, render);
}

// Draws the rows, then keeps ▶ only where the report holds the render.
function drawReportTree() {
  drawTree();
  const audio = state.tree.audio;
  const embedded = new Map(audio.embedded.map((r) => [r.file, r]));
  const why = new Map(audio.not_embedded.map((r) => [r.file, r.why]));
  for (const button of document.querySelectorAll('button.fix')) button.remove();
  document.querySelector('#fix-all').hidden = true;  // mending needs the server
  for (const button of document.querySelectorAll('button.play')) {
    const file = button.closest('tr').dataset.file;
    if (embedded.has(file)) {
      button.disabled = false;
      button.title = 'play the plug-in\'s render, held in this report';
    } else if (why.has(file)) {
      button.disabled = true;
      button.title = `not in this report: ${why.get(file)}`;
    } else {
      button.remove();
    }
  }
}

// `velt-play report` writes this page with the tree and the renders of what fails or warns in it,
// and no server behind it.
async function showReport(tree) {
  setTree(tree);
  const audio = tree.audio;
  document.querySelector('#root-name').textContent = tree.root;
  document.querySelector('#transition').hidden = true;
  if (!window.WaveSurfer) document.querySelector('#waveform').textContent = 'this report holds no waveform player';
  makeWaveformPlayer();
  document.querySelector('#now-playing').textContent = audio.embedded.length
    ? 'Press ▶ on a file that fails or warns to hear the plug-in\'s render of it'
    : 'This report holds no render';
  const box = document.querySelector('#report-audio');
  box.hidden = false;
  const count = audio.embedded.length;
  box.append(el('p', {}, `${count} ${count === 1 ? 'render' : 'renders'} of the files that fail or warn ${count === 1 ? 'is' : 'are'} in this report, ` +
                         `each its first ${audio.max_seconds} s at most, ${(audio.max_bytes / 1048576).toFixed(0)} MiB at most in all.`));
  if (audio.not_embedded.length) {
    box.append(el('h3', {}, 'Not in this report'));
    const ul = el('ul', { id: 'not-embedded' });
    for (const r of audio.not_embedded) ul.append(el('li', { 'data-file': r.file }, `${r.file}: ${r.why}`));
    box.append(ul);
  }
  document.querySelector('#filter').addEventListener('change', (event) => {
    state.filter = event.target.value;
    drawReportTree();
  });
  document.querySelector('#tree').addEventListener('click', (event) => {
    const button = event.target.closest('button.play');
    if (!button) return;
    const file = button.closest('tr').dataset.file;
    const render = audio.embedded.find((r) => r.file === file);
    const entry = [...tree.check.files, ...tree.cues].find((f) => f.file === file);
    if (render && entry) playEmbedded(entry, render);
  });
  drawReportTree();
  drawNames();
  document.body.dataset.loaded = 'true';
}

async function main() {
  if (window.VELT_REPORT) return showReport(window.VELT_REPORT);
  if (!window.WaveSurfer) {
    document.querySelector('#waveform').textContent = 'this build of velt-play has no waveform player (run scripts/setup, then build again)';
  }
  makeWaveformPlayer();
  document.querySelector('#tree').addEventListener('click', (event) => {
    const fix = event.target.closest('button.fix');
    if (fix) {
      fixFile(fix.closest('tr').dataset.file);
      return;
    }
    const button = event.target.closest('button.play');
    if (!button) return;
    const file = button.closest('tr').dataset.file;
    const entry = [...state.tree.check.files, ...state.tree.cues].find((f) => f.file === file);
    if (entry) playFile(entry);
  });
  document.querySelector('#filter').addEventListener('change', (event) => {
    state.filter = event.target.value;
    drawTree();
  });
  await followCheck();
  const lists = state.tree.check.files.filter((f) => f.kind === 'list').map((f) => f.file);
  for (const [select, pick] of [['#list-a', 0], ['#list-b', 1]]) {
    document.querySelector(select).innerHTML = lists.map((l) => `<option>${escapeHtml(l)}</option>`).join('');
    document.querySelector(select).selectedIndex = Math.min(pick, Math.max(0, lists.length - 1));
  }
  document.querySelector('#transition-form').addEventListener('submit', tryTransition);
  document.querySelector('#fix-all').addEventListener('click', fixAll);
  drawNames();
  document.body.dataset.loaded = 'true';
  watchForChanges();
}

// The server checks a file again when it changes on disk; the page redraws, without a reload.
async function watchForChanges() {
  for (;;) {
    await new Promise((resolve) => setTimeout(resolve, 500));
    try {
      const status = await (await fetch('/api/status')).json();
      if (status.version <= state.version) continue;  // the tree of the check the page drew may be on its way still
      setTree(await loadTree());
      drawTree();
      drawNames();
      document.body.dataset.version = String(state.version);
    } catch (error) {
      document.querySelector('#totals').textContent = 'the server is gone: start velt-play serve again';
      return;
    }
  }
}

main();
