// Differential vectors for the RLP codec, computed with @ethereumjs/rlp.
//   npm ci && node make_vectors.mjs > vectors.json
// A byte string is written as its hex text, a list as a JSON array.
//  - valid:    trees and their encodings;
//  - integers: decimal numbers and the encodings of their minimal big-endian bytes;
//  - inputs:   byte strings (hand-made and mutated encodings), whether the library
//              rejects them as a single value, and the tree when it does not.
import { RLP } from '@ethereumjs/rlp';

const hex = (b) => Buffer.from(b).toString('hex');
const unhex = (s) => Uint8Array.from(Buffer.from(s, 'hex'));

// mulberry32: a small seeded generator, so the file is the same on every run.
let seed = 0x5eed1234;
function rand() {
  seed = (seed + 0x6d2b79f5) >>> 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const below = (n) => Math.floor(rand() * n);
const pick = (a) => a[below(a.length)];

const lengths = [0, 1, 1, 1, 2, 20, 32, 54, 55, 56, 57, 100, 255, 256, 1024];
function randBytes() {
  const n = pick(lengths);
  const b = new Uint8Array(n);
  for (let i = 0; i < n; i++) b[i] = below(256);
  if (n === 1 && rand() < 0.5) b[0] = below(0x80);
  return b;
}
function randTree(depth) {
  if (depth === 0 || rand() < 0.45) return randBytes();
  const n = pick([0, 1, 2, 3, 5, 8, 40]);
  const out = [];
  for (let i = 0; i < n; i++) out.push(randTree(depth - 1));
  return out;
}
const toJSON = (v) => (v instanceof Uint8Array ? hex(v) : v.map(toJSON));

const valid = [];
const named = {
  dog: new TextEncoder().encode('dog'),
  catdog: [new TextEncoder().encode('cat'), new TextEncoder().encode('dog')],
  empty_string: new Uint8Array(),
  empty_list: [],
  three: [[], [[]], [[], [[]]]],
  byte_7f: Uint8Array.of(0x7f),
  byte_80: Uint8Array.of(0x80),
  str55: new Uint8Array(55).fill(0x61),
  str56: new Uint8Array(56).fill(0x61),
  list55: [new Uint8Array(54).fill(0x62)],
  list56: [new Uint8Array(55).fill(0x62)],
  str70000: new Uint8Array(70000).fill(0xab),
  list1024x33: Array.from({ length: 1024 }, (_, i) => new Uint8Array(33).fill(i & 0xff)),
};
for (const [name, v] of Object.entries(named)) {
  valid.push({ name, value: toJSON(v), encoded: hex(RLP.encode(v)) });
}
for (let i = 0; i < 150; i++) {
  const v = randTree(1 + below(5));
  const enc = RLP.encode(v);
  if (enc.length > 20000) continue;
  valid.push({ name: `random${i}`, value: toJSON(v), encoded: hex(enc) });
}

const integers = [];
const ints = [0n, 1n, 15n, 127n, 128n, 255n, 256n, 1024n, 0xffffn, 0x10000n,
  (1n << 63n) - 1n, 1n << 63n, (1n << 64n) - 1n, 1n << 64n, (1n << 255n) + 12345n,
  (1n << 256n) - 1n, 1n << 256n, (1n << 300n) + 7n];
for (let i = 0; i < 40; i++) {
  let v = 0n;
  const bytes = 1 + below(40);
  for (let k = 0; k < bytes; k++) v = (v << 8n) | BigInt(below(256));
  ints.push(v);
}
for (const v of ints) integers.push({ value: v.toString(10), encoded: hex(RLP.encode(v)) });

function verdict(b) {
  try {
    const v = RLP.decode(b);
    return { encoded: hex(b), rejected: false, value: toJSON(v) };
  } catch (e) {
    return { encoded: hex(b), rejected: true };
  }
}
const handmade = [
  '00', '7f', '80', '8100', '817f', '8180', 'b800', 'b837', 'b838',
  'b90000', 'b90038' + '61'.repeat(56), 'b838' + '61'.repeat(55), 'b8' + '38' + '61'.repeat(56),
  'c0', 'c100', 'c180', 'c1', 'c20102', 'c3010203', 'c2010203', 'f800', 'f837' + '01'.repeat(55),
  'f838' + '01'.repeat(56), 'f90038' + '01'.repeat(56), 'c38a0102', '8a01020304', 'c2c1c0',
  'c3c1c0c0', 'c28105', 'c2c0', 'ff', 'bf', 'bf01', 'bf0100000000000000', 'c50102', '0102',
  'c0c0', 'bb0000004001',
];
const inputs = handmade.map((h) => verdict(unhex(h)));
const small = valid.filter((v) => v.encoded.length < 400);
for (let i = 0; i < 400; i++) {
  const b = Array.from(unhex(pick(small).encoded));
  const kind = below(4);
  if (kind === 0 && b.length > 1) b.length = 1 + below(b.length - 1);            // cut
  else if (kind === 1) b.push(below(256));                                       // extra byte
  else if (kind === 2) b[below(b.length)] = below(256);                          // random byte
  else if (b.length > 0) b[below(b.length)] ^= 1 << below(8);                    // flipped bit
  if (b.length === 0) continue;
  inputs.push(verdict(Uint8Array.from(b)));
}

console.log(JSON.stringify({ generator: '@ethereumjs/rlp 10.1.3', valid, integers, inputs }));
