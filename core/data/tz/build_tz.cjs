// Turns the time-zone boundary data of the geo-tz package into the compact file that the
// program's time-zone finder maps: usage `node build_tz.cjs <output file> [<tree file>]`.
//
// The finder's index is laid out here, at build time, as the arrays it searches, so that
// start-up maps the file and reads only its header, names and nodes (under a megabyte of a
// 56 MB file) rather than walking every polygon to build the index. File layout, all
// integers little-endian, every section starting at a multiple of 4 bytes:
//   "VTZ2", u32 zone count, u32 node count, u32 zone-list entries, u32 shape bytes;
//   per zone u16 byte length and the UTF-8 name, padded with zeros to a multiple of 4;
//   the nodes, 12 bytes each (u32 kind, u32 first, u32 count), the root first:
//     0  no data (open sea): the finder answers by longitude band
//     1  the whole cell lies in the `count` zones of the zone list from entry `first`
//     2  four children from node `first`, in the order a (north-east), b (north-west),
//        c (south-west), d (south-east)
//     3  `count` bytes of the shapes from byte `first`: u32 feature count; per feature u16
//        zone index, u32 polygon count; per polygon u32 ring count; per ring u32 point count
//        and the points as i32 longitude and latitude in 1e-7 degrees
//   the zone lists (u16 zone indexes), padded with zeros to a multiple of 4;
//   the shapes.
// Children take their four slots when their parent is met, depth first, so a child always
// lies after its parent.
//
// The tree file, asked for by the tests only, holds the same tree in the layout the finder
// read before its index was prepared here ("VTZ1": the names, then the tree from its root,
// depth first, each node one byte of kind followed by its zones, its children or its
// shapes): the tests compare the finder's lookups with that older reading.
const fs = require('fs');
const path = require('path');
const geobuf = require('geobuf');
const Pbf = require('pbf');

const out = process.argv[2];
const treeOut = process.argv[3];
if (!out) {
  console.error('usage: node build_tz.cjs <output file> [<tree file>]');
  process.exit(2);
}
const dataDir = path.join(__dirname, 'node_modules', 'geo-tz', 'data');
const index = require(path.join(dataDir, 'timezones-1970.geojson.index.json'));
const dat = fs.openSync(path.join(dataDir, 'timezones-1970.geojson.geo.dat'), 'r');

const chunks = [];
const zoneIndex = new Map(index.timezones.map((name, i) => [name, i]));
function u8(v) { const b = Buffer.alloc(1); b.writeUInt8(v); chunks.push(b); }
function u16(v) { const b = Buffer.alloc(2); b.writeUInt16LE(v); chunks.push(b); }
function u32(v) { const b = Buffer.alloc(4); b.writeUInt32LE(v); chunks.push(b); }
function i32(v) { const b = Buffer.alloc(4); b.writeInt32LE(v); chunks.push(b); }
function zoneOf(name) {
  if (!zoneIndex.has(name)) { zoneIndex.set(name, index.timezones.length); index.timezones.push(name); }
  return zoneIndex.get(name);
}

function polygonsOf(geometry) {
  if (geometry.type === 'Polygon') return [geometry.coordinates];
  if (geometry.type === 'MultiPolygon') return geometry.coordinates;
  return [];
}

function isShapes(n) { return typeof n === 'object' && n !== null && n.pos >= 0 && n.len; }

// The shapes of one cell: the feature count and the features, as bytes.
function shapesOf(n) {
  const buf = Buffer.alloc(n.len);
  fs.readSync(dat, buf, 0, n.len, n.pos);
  const fc = geobuf.decode(new Pbf(buf));
  const start = chunks.length;
  u32(fc.features.length);
  for (const f of fc.features) {
    u16(zoneOf(f.properties.tzid));
    const polys = polygonsOf(f.geometry);
    u32(polys.length);
    for (const rings of polys) {
      u32(rings.length);
      for (const ring of rings) {
        u32(ring.length);
        for (const [lon, lat] of ring) { i32(Math.round(lon * 1e7)); i32(Math.round(lat * 1e7)); }
      }
    }
  }
  return Buffer.concat(chunks.splice(start, chunks.length - start));
}

// The index: nodes as [kind, first, count], the zone lists and the shapes.
const nodes = [[0, 0, 0]];
const lists = [];
const shapes = [];
let shapeBytes = 0;
const shapesOfNode = new Map();  // the bytes of each shapes cell, for the tree file
function place(n, slot) {
  if (n === undefined || n === null) { nodes[slot] = [0, 0, 0]; return; }
  if (Array.isArray(n)) {
    nodes[slot] = [1, lists.length, n.length];
    for (const z of n) lists.push(z);
    return;
  }
  if (isShapes(n)) {
    const bytes = shapesOf(n);
    shapesOfNode.set(n, bytes);
    nodes[slot] = [3, shapeBytes, bytes.length];
    shapes.push(bytes);
    shapeBytes += bytes.length;
    return;
  }
  const first = nodes.length;
  nodes[slot] = [2, first, 0];
  for (let i = 0; i < 4; ++i) nodes.push([0, 0, 0]);
  ['a', 'b', 'c', 'd'].forEach((k, i) => place(n[k], first + i));
}
place(index.lookup, 0);

function pad4() {
  const length = chunks.reduce((sum, b) => sum + b.length, 0);
  if (length % 4) chunks.push(Buffer.alloc(4 - length % 4));
}
function names() {
  for (const name of index.timezones) { const b = Buffer.from(name, 'utf8'); u16(b.length); chunks.push(b); }
}

chunks.push(Buffer.from('VTZ2'));
u32(index.timezones.length); u32(nodes.length); u32(lists.length); u32(shapeBytes);
names();
pad4();
for (const [kind, first, count] of nodes) { u32(kind); u32(first); u32(count); }
for (const z of lists) u16(z);
pad4();
fs.writeFileSync(out, Buffer.concat(chunks.splice(0, chunks.length).concat(shapes)));
console.log(`wrote ${out}: ${index.timezones.length} zones, ${nodes.length} nodes`);

if (treeOut) {
  function node(n) {
    if (n === undefined || n === null) { u8(0); return; }
    if (Array.isArray(n)) {
      u8(1); u16(n.length); for (const z of n) u16(z); return;
    }
    if (isShapes(n)) { u8(3); chunks.push(shapesOfNode.get(n)); return; }
    u8(2);
    for (const k of ['a', 'b', 'c', 'd']) node(n[k]);
  }
  chunks.push(Buffer.from('VTZ1'));
  u32(index.timezones.length);
  names();
  node(index.lookup);
  fs.writeFileSync(treeOut, Buffer.concat(chunks.splice(0, chunks.length)));
  console.log(`wrote ${treeOut}: the same tree in the older layout`);
}
