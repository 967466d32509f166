// Turns the time-zone boundary data of the geo-tz package into the compact file that the
// program's time-zone finder reads: usage `node build_tz.cjs <output file>`.
//
// File layout, all integers little-endian:
//   "VTZ1", u32 zone count, then per zone: u16 byte length and the UTF-8 name;
//   then the quadtree from its root, depth first, each node one byte of kind:
//     0  no data (open sea): the finder answers by longitude band
//     1  u16 count, u16 zone indexes: the whole cell lies in these zones
//     2  four child nodes in the order a (north-east), b (north-west), c (south-west), d (south-east)
//     3  u32 feature count; per feature u16 zone index, u32 polygon count; per polygon u32 ring
//        count; per ring u32 point count and the points as i32 longitude and latitude in 1e-7 degrees
const fs = require('fs');
const path = require('path');
const geobuf = require('geobuf');
const Pbf = require('pbf');

const out = process.argv[2];
if (!out) {
  console.error('usage: node build_tz.cjs <output file>');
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

const body = [];
function node(n) {
  if (n === undefined || n === null) { u8(0); return; }
  if (Array.isArray(n)) {
    u8(1); u16(n.length); for (const z of n) u16(z); return;
  }
  if (typeof n === 'object' && n.pos >= 0 && n.len) {
    const buf = Buffer.alloc(n.len);
    fs.readSync(dat, buf, 0, n.len, n.pos);
    const fc = geobuf.decode(new Pbf(buf));
    u8(3); u32(fc.features.length);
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
    return;
  }
  u8(2);
  for (const k of ['a', 'b', 'c', 'd']) node(n[k]);
}
node(index.lookup);
const tree = chunks.splice(0, chunks.length);
chunks.push(Buffer.from('VTZ1'));
u32(index.timezones.length);
for (const name of index.timezones) { const b = Buffer.from(name, 'utf8'); u16(b.length); chunks.push(b); }
fs.writeFileSync(out, Buffer.concat(chunks.concat(tree)));
console.log(`wrote ${out}: ${index.timezones.length} zones`);
