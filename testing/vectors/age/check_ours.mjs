// Decrypts the files in ours/ (written by the C++ library through
// kiv_age_write_vectors) with age_lib.mjs and checks their plaintexts and key
// texts. Exits non-zero on any mismatch.
//   node check_ours.mjs
import { readFileSync } from 'fs';
import { decrypt, parseIdentity } from './age_lib.mjs';
import { bytesToHex } from '@noble/hashes/utils.js';
import { sha256 } from '@noble/hashes/sha2.js';

const dir = new URL('./ours/', import.meta.url).pathname;
const v = JSON.parse(readFileSync(dir + 'vectors.json', 'utf8'));
let failed = 0, passed = 0;
for (const k of v.keys) {
  const id = await parseIdentity(k.identity);
  if (id.recipient !== k.recipient) { console.log(`FAIL key ${k.kind}: recipient differs`); failed++; } else passed++;
}
for (const f of v.files) {
  try {
    const ids = await Promise.all(f.identities.map(parseIdentity));
    const pt = await decrypt(ids, new Uint8Array(readFileSync(dir + f.file)));
    if (pt.length !== f.plaintext_size || bytesToHex(sha256(pt)) !== f.plaintext_sha256) throw new Error('plaintext differs');
    passed++;
  } catch (e) {
    console.log(`FAIL ${f.file}: ${e.message}`);
    failed++;
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
