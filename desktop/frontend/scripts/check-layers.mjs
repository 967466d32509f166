// Holds the front end's order of folders over src: each folder may use itself and the folders
// below it; every screen's folder is an area of its own, which no other screen may use; the
// entry script at the top may use anything. Inside every folder, at any depth, its loose files
// and its sub-folders use one another in one order only, without a circle. Prints one line per
// import that breaks an order (and for each circle the imports around it) and exits 1 when there
// is any. Node alone runs it, without the installed packages: it reads the imports with patterns
// rather than a parser (static, re-exported, side-effect and dynamic imports, and a style
// sheet's @import and url()).
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { circleLines, folderCircles } from '../../../scripts/folder-circles.mjs';

const frontEnd = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const src = path.join(frontEnd, 'src');
const shown = path.relative(path.resolve(frontEnd, '../..'), src);

// From the bottom up. The style sheets use no code, so any part may load one; `screens` stands
// for each screen's folder apart; `main.tsx` is the entry.
const ORDER = ['styles', 'lib', 'frame', 'components', 'screens', 'app', 'main.tsx'];
const ALIASES = { '@/': src };
const EXTENSIONS = ['', '.ts', '.tsx', '.css', '/index.ts', '/index.tsx'];

// The area of a path under src: its first folder, or "screens/<name>" for a screen's files.
function areaOf(relative) {
  const parts = relative.split('/');
  if (parts.length === 1) return parts[0];
  return parts[0] === 'screens' && parts.length > 2 ? `screens/${parts[1]}` : parts[0];
}

function rankOf(area) {
  return ORDER.indexOf(area.startsWith('screens/') ? 'screens' : area);
}

function mayUse(own, used) {
  if (own === used) return true;
  if (own === 'main.tsx') return true;
  const ownRank = rankOf(own);
  const usedRank = rankOf(used);
  if (ownRank < 0 || usedRank < 0) return false;
  // Two screens share a rank, and neither may use the other.
  if (own.startsWith('screens/') && used.startsWith('screens/')) return false;
  return usedRank < ownRank;
}

function filesUnder(dir) {
  const found = [];
  for (const name of readdirSync(dir)) {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) found.push(...filesUnder(full));
    else if (/\.(ts|tsx|css)$/.test(name)) found.push(full);
  }
  return found;
}

const SCRIPT_IMPORTS = [
  /^\s*(?:import|export)\b[^;'"]*?\bfrom\s*['"]([^'"]+)['"]/gm,
  /^\s*import\s*['"]([^'"]+)['"]/gm,
  /\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)/g,
];
const STYLE_IMPORTS = [/@import\s+(?:url\()?\s*['"]([^'"]+)['"]/g, /\burl\(\s*['"]?([^'")]+)['"]?\s*\)/g];

function importsOf(file) {
  const text = readFileSync(file, 'utf8');
  const patterns = file.endsWith('.css') ? STYLE_IMPORTS : SCRIPT_IMPORTS;
  const targets = [];
  for (const pattern of patterns) for (const m of text.matchAll(pattern)) targets.push(m[1]);
  return targets;
}

// The file under src an import names, or null for a package, a font or anything outside src.
function resolve(from, target) {
  const bare = target.replace(/[?#].*$/, '');
  let base = null;
  if (bare.startsWith('./') || bare.startsWith('../')) base = path.resolve(path.dirname(from), bare);
  for (const [alias, dir] of Object.entries(ALIASES)) if (bare.startsWith(alias)) base = path.join(dir, bare.slice(alias.length));
  if (base === null || !base.startsWith(src + path.sep)) return null;
  for (const ext of EXTENSIONS) {
    const candidate = base + ext;
    if (existsSync(candidate) && statSync(candidate).isFile()) return candidate;
  }
  // An import that names no file is the type checker's to report; its area still counts.
  return base;
}

const underSrc = (file) => path.relative(src, file).split(path.sep).join('/');

let broken = 0;
const uses = [];
for (const file of filesUnder(src)) {
  const own = areaOf(underSrc(file));
  if (rankOf(own) < 0) {
    console.log(`check-layers: ${shown}/${path.relative(src, file)} is in no known folder of the order`);
    broken++;
    continue;
  }
  for (const target of importsOf(file)) {
    const resolved = resolve(file, target);
    if (resolved === null) continue;
    uses.push({ from: underSrc(file), to: underSrc(resolved), text: target });
    const used = areaOf(underSrc(resolved));
    if (mayUse(own, used)) continue;
    console.log(`check-layers: ${shown}/${path.relative(src, file)} imports ${target}, but ${own} may not use ${used}`);
    broken++;
  }
}
// The first level and the screens stand in the order above; every other folder's units must
// find an order of their own.
for (const line of circleLines(folderCircles(uses, ['', 'screens']), shown, 'imports')) {
  console.log(line);
  broken++;
}
process.exit(broken > 0 ? 1 : 0);
