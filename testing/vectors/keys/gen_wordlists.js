// Extracts the nine BIP-39 word lists from the npm "bip39" package, stores
// each in NFKD form with one word per line, and checks size and CRC-32
// against the expected table (cross-checked with @scure/bip39's copies).
// Usage: node gen_wordlists.js   (writes src/bip39/wordlists/*.txt)
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');

const out = path.join(__dirname, '..', '..', '..', 'src', 'bip39', 'wordlists');
const lists = [
  ['chineseSimplified', 'chinese_simplified', 'simplified-chinese', 8192, 'e3721bbf'],
  ['chineseTraditional', 'chinese_traditional', 'traditional-chinese', 8192, '3c20b443'],
  ['czech', 'czech', 'czech', 14945, 'd1b5fda0'],
  ['english', 'english', 'english', 13116, 'c1dbd296'],
  ['french', 'french', 'french', 16777, '3e56b216'],
  ['italian', 'italian', 'italian', 16033, '2fc7d07e'],
  ['japanese', 'japanese', 'japanese', 26423, 'acc1419'],
  ['korean', 'korean', 'korean', 37832, '4ef461eb'],
  ['spanish', 'spanish', 'spanish', 13996, '266e4f3d'],
];

function crc32(buf) {
  if (zlib.crc32) return zlib.crc32(buf) >>> 0;
  let c, crc = 0xffffffff;
  for (const b of buf) {
    c = (crc ^ b) & 0xff;
    for (let k = 0; k < 8; k++) c = c & 1 ? (c >>> 1) ^ 0xedb88320 : c >>> 1;
    crc = (crc >>> 8) ^ c;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

let bad = 0;
for (const [name, file, scure, size, want] of lists) {
  const words = require(`bip39/src/wordlists/${file}.json`);
  const other = require(`@scure/bip39/wordlists/${scure}.js`).wordlist;
  if (words.length !== 2048) throw new Error(`${name}: ${words.length} words`);
  const text = words.map((w) => w.normalize('NFKD')).join('\n') + '\n';
  const otherText = other.map((w) => w.normalize('NFKD')).join('\n') + '\n';
  const buf = Buffer.from(text, 'utf8');
  const crc = crc32(buf).toString(16);
  const same = text === otherText;
  console.log(`${name}: ${buf.length} bytes crc ${crc} (want ${size} ${want}) scure-equal=${same}`);
  if (buf.length !== size || crc !== want || !same) { bad++; continue; }
  fs.writeFileSync(path.join(out, `${name}.txt`), buf);
}
if (bad) { console.error(`${bad} list(s) did not match and were not written`); process.exit(1); }
