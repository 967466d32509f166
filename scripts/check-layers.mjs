// Holds the core library and the desktop application to their orders of folders, the README's:
// the core's areas (the library's sub-folders are areas of their own) and the desktop's folders
// over them. A file may use what its own folder holds and the folders below it, never a folder
// above or beside it; and inside every folder, at any depth, its loose files and its sub-folders
// use one another in one order only, without a circle. Prints one line per include that breaks
// an order and exits 1 when there is any.
//
// Each include is read as the compiler finds it: "…" from the including file's own folder
// first, then, like <…>, from the include paths the build gives the file's target (core/src for
// the core; desktop/src, then core/src, for the desktop). An include that reaches none of our
// files is a system or third-party header. One that reaches ours must name it the one way the
// tree does, in quotes by its path under core/src or desktop/src, and is judged by the file it
// reaches, whatever its spelling.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { circleLines, folderCircles } from './folder-circles.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const core = { name: 'core', shown: 'core/src', dir: path.join(root, 'core/src') };
const desktop = { name: 'desktop', shown: 'desktop/src', dir: path.join(root, 'desktop/src') };
core.includePaths = [core.dir];
desktop.includePaths = [desktop.dir, core.dir];

// The core's areas and the areas each may use besides itself.
const coreMayUse = new Map([
  ['base', []],
  ['formats', ['base']],
  ['analysis', ['base', 'formats']],
  ['track', ['base', 'formats', 'analysis']],
  ['session', ['base', 'formats']],
  ['telemetry', ['base', 'formats', 'analysis']],
  ['video', ['base', 'formats', 'analysis', 'track']],
  ['logger', ['base', 'formats']],
]);
// The library's sub-areas from the bottom up: each may use every one before it and none after
// it, and all of them the areas outside the library. The journal's log is below the record
// kinds, which write their edits into it; the edits that reach into several kinds at once, the
// import and the exchange with the cloud are above them all.
const libraryOrder = ['store', 'files', 'video', 'journal', 'people', 'sessions', 'tracks', 'track_log', 'edits',
  'import', 'exchange'].map((sub) => `library/${sub}`);
{
  const below = [...coreMayUse.keys()];
  for (const sub of libraryOrder) {
    coreMayUse.set(sub, [...below]);
    below.push(sub);
  }
}

// The desktop application's folders from the bottom up: each may use every one before it and
// none after it. Its log, the platform's interfaces and the embedded page come first; then the
// application's shared state and command types, the folders and the account's sign-in; the
// cloud's transport, clock, status and server checks below the cloud call; the passes with the
// cloud; the local API and media protocol, and the commands above them; the composition root
// that wires every folder together, and the GTK shell that runs it. The two entry points
// (main.cpp and launcher.cpp) stand on top and may use every folder.
const desktopOrder = ['log', 'platform', 'embedded', 'media', 'app', 'history_input', 'paths', 'auth', 'http',
  'clock', 'status', 'server', 'cloud', 'account', 'startup', 'sync', 'sync_timer', 'seam', 'commands', 'program',
  'gtk_shell'];
const desktopEntries = new Set(['main.cpp', 'launcher.cpp']);

const SOURCE = /\.(c|cc|cpp|cxx|h|hh|hpp|hxx|inc|ipp)$/;
const INCLUDE = /^[ \t]*#[ \t]*include[ \t]*(?:"([^"\n]*)"|<([^>\n]*)>)/gm;

function filesUnder(dir, prefix = '') {
  const found = [];
  for (const entry of readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
    const relative = prefix + entry.name;
    if (entry.isDirectory()) found.push(...filesUnder(path.join(dir, entry.name), `${relative}/`));
    else if (SOURCE.test(entry.name)) found.push(relative);
  }
  return found;
}

const isFile = new Map();
function fileExists(candidate) {
  if (!isFile.has(candidate)) isFile.set(candidate, existsSync(candidate) && statSync(candidate).isFile());
  return isFile.get(candidate);
}

// The file an include reaches, searched where the compiler searches, or null.
function resolve(tree, file, name, quoted) {
  const dirs = quoted ? [path.dirname(path.join(tree.dir, file)), ...tree.includePaths] : tree.includePaths;
  for (const dir of dirs) {
    const candidate = path.resolve(dir, name);
    if (fileExists(candidate)) return candidate;
  }
  return null;
}

// The tree and path under its root of a file of ours, or null for one outside both trees.
function placeOf(absolute) {
  for (const tree of [core, desktop]) {
    if (absolute.startsWith(tree.dir + path.sep)) {
      return { tree, relative: path.relative(tree.dir, absolute).split(path.sep).join('/') };
    }
  }
  return null;
}

// The core's area of a path under core/src: its first folder, or for the library its first two
// ("library/people/people.hpp" is in "library/people").
function coreArea(relative) {
  const parts = relative.split('/');
  if (parts.length === 1) return null;
  return parts[0] === 'library' && parts.length > 2 ? `library/${parts[1]}` : parts[0];
}

const lines = [];
const uses = { core: [], desktop: [] };

function placeFault(tree, file) {
  if (tree === core) {
    const area = coreArea(file);
    if (area === null) return `check-layers: core/src/${file} stands outside every area`;
    if (!coreMayUse.has(area)) return `check-layers: core/src/${file} is in no known area (core/src/${area})`;
    return null;
  }
  if (!file.includes('/')) {
    return desktopEntries.has(file) ? null : `check-layers: desktop/src/${file} stands outside every folder`;
  }
  const folder = file.split('/')[0];
  if (!desktopOrder.includes(folder)) return `check-layers: desktop/src/${file} is in no known folder (desktop/src/${folder})`;
  return null;
}

// Why the file may not use the other, or null when it may.
function orderFault(tree, file, target) {
  if (tree === core) {
    if (target.tree === desktop) return 'the core may not use the desktop application';
    const own = coreArea(file);
    const used = coreArea(target.relative);
    if (used === own || coreMayUse.get(own).includes(used)) return null;
    return `${own} may not use ${used ?? target.relative}`;
  }
  if (target.tree === core || desktopEntries.has(file)) return null;
  const own = file.split('/')[0];
  const used = target.relative.includes('/') ? target.relative.split('/')[0] : target.relative;
  if (used === own) return null;
  const usedRank = desktopOrder.indexOf(used);
  if (usedRank >= 0 && usedRank < desktopOrder.indexOf(own)) return null;
  return `${own} may not use ${used}`;
}

for (const tree of [core, desktop]) {
  for (const file of filesUnder(tree.dir)) {
    const misplaced = placeFault(tree, file);
    if (misplaced) {
      lines.push(misplaced);
      continue;
    }
    const text = readFileSync(path.join(tree.dir, file), 'utf8');
    for (const m of text.matchAll(INCLUDE)) {
      const quoted = m[1] !== undefined;
      const name = quoted ? m[1] : m[2];
      const written = quoted ? `"${name}"` : `<${name}>`;
      const reached = resolve(tree, file, name, quoted);
      if (reached === null) continue; // a system or third-party header
      const target = placeOf(reached);
      const where = `${tree.shown}/${file} includes ${written}`;
      if (target === null) {
        const outside = path.relative(root, reached).split(path.sep).join('/');
        if (!outside.startsWith('../')) lines.push(`check-layers: ${where}, which is ${outside}, outside the sources`);
        continue;
      }
      if (!quoted || name !== target.relative) {
        lines.push(
          `check-layers: ${where}, which is ${target.tree.shown}/${target.relative}: ` +
            `name our own headers in quotes by their path under ${target.tree.shown} ("${target.relative}")`,
        );
      }
      const fault = orderFault(tree, file, target);
      if (fault) lines.push(`check-layers: ${where}, but ${fault}`);
      if (target.tree === tree) uses[tree.name].push({ from: file, to: target.relative, text: written });
    }
  }
}
// The core's areas and the library's sub-areas, and the desktop's folders, stand in the orders
// above; every other folder's units must find an order of their own.
core.ordered = ['', 'library'];
desktop.ordered = [''];
for (const tree of [core, desktop]) {
  lines.push(...circleLines(folderCircles(uses[tree.name], tree.ordered), tree.shown, 'includes'));
}

for (const line of lines) console.log(line);
process.exit(lines.length > 0 ? 1 : 0);
