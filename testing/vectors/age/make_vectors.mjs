// Writes theirs/: age files made by age_lib.mjs from independent primitive
// libraries, with the key texts that open them, for the C++ tests.
//   npm ci && node make_vectors.mjs
import { mkdirSync, writeFileSync } from 'fs';
import { encrypt, plaintext, x25519Identity, xwingIdentity, hybridIdentity } from './age_lib.mjs';
import { bytesToHex } from '@noble/hashes/utils.js';
import { sha256 } from '@noble/hashes/sha2.js';

const dir = new URL('./theirs/', import.meta.url).pathname;
mkdirSync(dir, { recursive: true });

const x1 = x25519Identity(), x2 = x25519Identity();
const w1 = xwingIdentity(), w2 = xwingIdentity();
const h1 = await hybridIdentity();
const keys = [x1, x2, w1, w2, h1].map((k) => ({ kind: k.kind, identity: k.text, recipient: k.recipient }));

const files = [];
async function add(name, recipients, size, identities) {
  const pt = plaintext(size);
  const file = await encrypt(recipients.map((k) => k.recipient), pt);
  writeFileSync(dir + name + '.age', file);
  files.push({ file: name + '.age', plaintext_size: size, plaintext_sha256: bytesToHex(sha256(pt)),
               identities: identities.map((k) => k.text) });
}
await add('x25519_empty', [x1], 0, [x1]);
await add('x25519_small', [x1], 1000, [x1]);
await add('x25519_one_chunk', [x1], 65536, [x1]);
await add('x25519_two_chunks', [x1], 65537, [x1]);
await add('x25519_second_recipient', [x1, x2], 100, [x2]);
await add('xwing_small', [w1], 1000, [w1]);
await add('xwing_two_chunks', [w1], 65537, [w1]);
await add('hybrid_small', [h1], 1000, [h1]);
await add('hybrid_two_chunks', [h1], 65537, [h1]);
await add('hybrid_and_xwing', [h1, w2], 100, [w2]);
await add('xwing_and_hybrid', [w1, h1], 100, [h1]);

writeFileSync(dir + 'vectors.json', JSON.stringify({ keys, files }, null, 1) + '\n');
console.log(`wrote ${files.length} files`);

// Known answers for the KEM layers: ML-KEM-768 (@noble/post-quantum), X-Wing
// and HPKE with it (@hpke/hybridkem-x-wing, @hpke/core).
{
  const { ml_kem768 } = await import('@noble/post-quantum/ml-kem.js');
  const { CipherSuite, HkdfSha256 } = await import('@hpke/core');
  const { Chacha20Poly1305 } = await import('@hpke/chacha20poly1305');
  const { XWing } = await import('@hpke/hybridkem-x-wing');
  const seq = (n, start) => new Uint8Array(n).map((_, i) => (start + i) & 0xff);
  const hex = bytesToHex;
  const mlSeed = seq(64, 1), mlMsg = seq(32, 100);
  const ml = ml_kem768.keygen(mlSeed);
  const mlEnc = ml_kem768.encapsulate(ml.publicKey, mlMsg);
  const suite = new CipherSuite({ kem: new XWing(), kdf: new HkdfSha256(), aead: new Chacha20Poly1305() });
  const xwSeed = seq(32, 7), eseed = seq(64, 50);
  const kp = await suite.kem.generateKeyPairDerand(xwSeed);
  const pk = new Uint8Array(await suite.kem.serializePublicKey(kp.publicKey));
  const info = new TextEncoder().encode('kat info');
  const aad = new TextEncoder().encode('kat aad');
  const ctx = await suite.createSenderContext({ recipientPublicKey: kp.publicKey, info, ekm: eseed });
  const msg = new TextEncoder().encode('two messages under one context');
  const ct1 = new Uint8Array(await ctx.seal(msg, aad));
  const ct2 = new Uint8Array(await ctx.seal(msg));
  const kem = {
    mlkem768: { seed: hex(mlSeed), ek_sha256: hex(sha256(ml.publicKey)), m: hex(mlMsg),
                ct_sha256: hex(sha256(mlEnc.cipherText)), ss: hex(mlEnc.sharedSecret) },
    xwing_hpke: { seed: hex(xwSeed), pk_sha256: hex(sha256(pk)), eseed: hex(eseed),
                  enc: hex(new Uint8Array(ctx.enc)), info: hex(info), aad: hex(aad), pt: hex(msg),
                  ct1: hex(ct1), ct2: hex(ct2) },
  };
  writeFileSync(dir + 'kem.json', JSON.stringify(kem, null, 1) + '\n');
}
