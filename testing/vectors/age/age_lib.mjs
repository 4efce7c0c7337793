// An age v1 writer and reader built from independent primitive libraries
// (@noble/*, @scure/base, @hpke/*), used to make and check the vectors.
import { chacha20poly1305 } from '@noble/ciphers/chacha.js';
import { x25519 } from '@noble/curves/ed25519.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { hmac } from '@noble/hashes/hmac.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { sha3_256, shake256 } from '@noble/hashes/sha3.js';
import { randomBytes, concatBytes } from '@noble/hashes/utils.js';
import { ml_kem768 } from '@noble/post-quantum/ml-kem.js';
import { bech32 } from '@scure/base';
import { CipherSuite, HkdfSha256 } from '@hpke/core';
import { Chacha20Poly1305 } from '@hpke/chacha20poly1305';
import { XWing } from '@hpke/hybridkem-x-wing';

const enc = new TextEncoder();
const VERSION = 'age-encryption.org/v1';
const X25519_LABEL = enc.encode(VERSION + '/X25519');
const XWING_LABEL = enc.encode(VERSION + '/xwing');
const HYBRID_INFO = enc.encode('age-encryption.org/mlkem768x25519');
const XWING_COMBINER = new Uint8Array([0x5c, 0x2e, 0x2f, 0x2f, 0x5e, 0x5c]);
const ZERO_NONCE = new Uint8Array(12);

export const b64 = (b) => Buffer.from(b).toString('base64').replace(/=+$/, '');
export const unb64 = (s) => new Uint8Array(Buffer.from(s, 'base64'));

export function bech32Encode(hrp, bytes) {
  const s = bech32.encode(hrp.toLowerCase(), bech32.toWords(bytes), false);
  return hrp === hrp.toLowerCase() ? s : s.toUpperCase();
}
export function bech32Decode(s) {
  const d = bech32.decode(s, false);
  return { hrp: d.prefix, bytes: new Uint8Array(bech32.fromWords(d.words)) };
}

const suite = new CipherSuite({ kem: new XWing(), kdf: new HkdfSha256(), aead: new Chacha20Poly1305() });

// X-Wing keys from a 32-byte seed, expanded with SHAKE256 as the KEM does.
function xwingKeys(seed) {
  const e = shake256(seed, { dkLen: 96 });
  const { publicKey: pkM, secretKey: dkM } = ml_kem768.keygen(e.subarray(0, 64));
  const skX = e.slice(64, 96);
  const pkX = x25519.getPublicKey(skX);
  return { pkM, dkM, skX, pkX };
}
const combine = (ssM, ssX, ctX, pkX) => sha3_256(concatBytes(ssM, ssX, ctX, pkX, XWING_COMBINER));

// Identities: { kind, text, recipient, unwrap(stanza) -> fileKey | null }.
export function x25519Identity(sk = randomBytes(32)) {
  const pk = x25519.getPublicKey(sk);
  return {
    kind: 'x25519', text: bech32Encode('AGE-SECRET-KEY-', sk), recipient: bech32Encode('age', pk),
    async unwrap(s) {
      if (s.type !== 'X25519') return null;
      const share = unb64(s.args[0]);
      const shared = x25519.getSharedSecret(sk, share);
      const key = hkdf(sha256, shared, concatBytes(share, pk), X25519_LABEL, 32);
      try { return chacha20poly1305(key, ZERO_NONCE).decrypt(s.body); } catch { return null; }
    },
  };
}

export function xwingIdentity(seed = randomBytes(32)) {
  const k = xwingKeys(seed);
  return {
    kind: 'xwing', text: bech32Encode('AGE-SECRET-KEY-XW-', seed),
    recipient: bech32Encode('age1xw', concatBytes(k.pkM, k.pkX)),
    async unwrap(s) {
      if (s.type !== 'xwing') return null;
      const ct = unb64(s.args[0]);
      const ctM = ct.subarray(0, 1088), ctX = ct.subarray(1088);
      const ssM = ml_kem768.decapsulate(ctM, k.dkM);
      const ssX = x25519.getSharedSecret(k.skX, ctX);
      const key = hkdf(sha256, combine(ssM, ssX, ctX, k.pkX), ct, XWING_LABEL, 32);
      try { return chacha20poly1305(key, ZERO_NONCE).decrypt(s.body); } catch { return null; }
    },
  };
}

export async function hybridIdentity(seed = randomBytes(32)) {
  const kp = await suite.kem.generateKeyPairDerand(seed);
  const pk = new Uint8Array(await suite.kem.serializePublicKey(kp.publicKey));
  return {
    kind: 'hybrid', text: bech32Encode('AGE-SECRET-KEY-PQ-', seed), recipient: bech32Encode('age1pq', pk),
    async unwrap(s) {
      if (s.type !== 'mlkem768x25519') return null;
      const ctx = await suite.createRecipientContext({ recipientKey: kp.privateKey, enc: unb64(s.args[0]), info: HYBRID_INFO });
      try { return new Uint8Array(await ctx.open(s.body)); } catch { return null; }
    },
  };
}

export function parseIdentity(text) {
  const { hrp: lower, bytes } = bech32Decode(text);
  const hrp = lower.toUpperCase();
  if (hrp === 'AGE-SECRET-KEY-') return x25519Identity(bytes);
  if (hrp === 'AGE-SECRET-KEY-XW-') return xwingIdentity(bytes);
  if (hrp === 'AGE-SECRET-KEY-PQ-') return hybridIdentity(bytes);
  throw new Error('unknown identity ' + hrp);
}

// Wraps a file key to a recipient text; returns one stanza.
export async function wrap(recipient, fileKey) {
  const { hrp, bytes } = bech32Decode(recipient);
  if (hrp === 'age') {
    const e = randomBytes(32);
    const share = x25519.getPublicKey(e);
    const key = hkdf(sha256, x25519.getSharedSecret(e, bytes), concatBytes(share, bytes), X25519_LABEL, 32);
    return { type: 'X25519', args: [b64(share)], body: chacha20poly1305(key, ZERO_NONCE).encrypt(fileKey) };
  }
  if (hrp === 'age1xw') {
    const pkM = bytes.subarray(0, 1184), pkX = bytes.subarray(1184);
    const { cipherText: ctM, sharedSecret: ssM } = ml_kem768.encapsulate(pkM);
    const e = randomBytes(32);
    const ctX = x25519.getPublicKey(e);
    const ct = concatBytes(ctM, ctX);
    const key = hkdf(sha256, combine(ssM, x25519.getSharedSecret(e, pkX), ctX, pkX), ct, XWING_LABEL, 32);
    return { type: 'xwing', args: [b64(ct)], body: chacha20poly1305(key, ZERO_NONCE).encrypt(fileKey) };
  }
  if (hrp === 'age1pq') {
    const pk = await suite.kem.deserializePublicKey(bytes);
    const ctx = await suite.createSenderContext({ recipientPublicKey: pk, info: HYBRID_INFO });
    return { type: 'mlkem768x25519', args: [b64(new Uint8Array(ctx.enc))], body: new Uint8Array(await ctx.seal(fileKey)) };
  }
  throw new Error('unknown recipient ' + hrp);
}

function stanzaText(s) {
  let t = '-> ' + [s.type, ...s.args].join(' ') + '\n';
  const body = b64(s.body);
  for (let i = 0; i < body.length; i += 64) {
    const line = body.slice(i, i + 64);
    t += line + '\n';
  }
  if (body.length % 64 === 0) t += '\n';
  return t;
}

const headerMAC = (fileKey, headerNoMAC) =>
  hmac(sha256, hkdf(sha256, fileKey, new Uint8Array(0), enc.encode('header'), 32), enc.encode(headerNoMAC));

function streamKey(fileKey, nonce) { return hkdf(sha256, fileKey, nonce, enc.encode('payload'), 32); }

function chunkNonce(counter, last) {
  const n = new Uint8Array(12);
  let c = BigInt(counter);
  for (let i = 10; i >= 0; i--) { n[i] = Number(c & 0xffn); c >>= 8n; }
  if (last) n[11] = 1;
  return n;
}

export function sealPayload(key, pt) {
  const out = [];
  let off = 0, counter = 0;
  for (;;) {
    const n = Math.min(65536, pt.length - off);
    const last = off + n >= pt.length;
    out.push(chacha20poly1305(key, chunkNonce(counter, last)).encrypt(pt.subarray(off, off + n)));
    off += n; counter++;
    if (last) return concatBytes(...out);
  }
}

export function openPayload(key, ct) {
  const out = [];
  let off = 0, counter = 0;
  for (;;) {
    if (off >= ct.length) throw new Error('payload ended without a last chunk');
    const n = Math.min(65552, ct.length - off);
    const chunk = ct.subarray(off, off + n);
    let pt;
    if (off + n < ct.length) {
      pt = chacha20poly1305(key, chunkNonce(counter, false)).decrypt(chunk);
    } else {
      pt = chacha20poly1305(key, chunkNonce(counter, true)).decrypt(chunk);
      out.push(pt);
      return concatBytes(...out);
    }
    out.push(pt);
    off += n; counter++;
  }
}

// Encrypts to recipient texts; `extraStanzas` are appended before the MAC.
export async function encrypt(recipients, pt) {
  const fileKey = randomBytes(16);
  const stanzas = [];
  for (const r of recipients) stanzas.push(await wrap(r, fileKey));
  let hdr = VERSION + '\n' + stanzas.map(stanzaText).join('') + '---';
  const mac = headerMAC(fileKey, hdr);
  hdr += ' ' + b64(mac) + '\n';
  const nonce = randomBytes(16);
  return concatBytes(enc.encode(hdr), nonce, sealPayload(streamKey(fileKey, nonce), pt));
}

export async function decrypt(identities, file) {
  const text = Buffer.from(file).toString('latin1');
  const lines = [];
  let pos = 0;
  const next = () => { const lf = text.indexOf('\n', pos); const l = text.slice(pos, lf); pos = lf + 1; return l; };
  if (next() !== VERSION) throw new Error('bad intro');
  const stanzas = [];
  for (;;) {
    const l = next();
    if (l.startsWith('--- ')) { lines.push(l); break; }
    const f = l.split(' ');
    if (f[0] !== '->') throw new Error('bad stanza line');
    let body = '';
    for (;;) { const b = next(); body += b; if (b.length < 64) break; }
    stanzas.push({ type: f[1], args: f.slice(2), body: unb64(body) });
  }
  const macText = lines[0].slice(4);
  const hdrNoMAC = text.slice(0, pos - 1 - 1 - macText.length);
  let fileKey = null;
  for (const id of identities) {
    for (const s of stanzas) { fileKey = await id.unwrap(s); if (fileKey) break; }
    if (fileKey) break;
  }
  if (!fileKey) throw new Error('no identity matched');
  if (b64(headerMAC(fileKey, hdrNoMAC)) !== macText) throw new Error('bad header MAC');
  const nonce = file.subarray(pos, pos + 16);
  return openPayload(streamKey(fileKey, nonce), file.subarray(pos + 16));
}

export function plaintext(n) {
  const b = new Uint8Array(n);
  for (let i = 0; i < n; i++) b[i] = (i * 7 + (i >> 9)) & 0xff;
  return b;
}
