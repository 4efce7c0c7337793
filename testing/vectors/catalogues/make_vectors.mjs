// Golden vectors for the start-up catalogues, made with independent
// libraries (@noble/hashes, @noble/post-quantum):
//   - TupleHash256 of the SP 800-185 sample inputs;
//   - the digests of the four built-in chain security profiles;
//   - ML-DSA-44/65/87 and SLH-DSA-SHAKE-192s/192f/256s signatures with a
//     context string, each over a fixed message, from fixed seeds.
// Run: npm install && node make_vectors.mjs > vectors.json
import { tuplehash256 } from '@noble/hashes/sha3-addons';
import { ml_dsa44, ml_dsa65, ml_dsa87 } from '@noble/post-quantum/ml-dsa';
import {
  slh_dsa_shake_192s, slh_dsa_shake_192f, slh_dsa_shake_256s,
} from '@noble/post-quantum/slh-dsa';

const hex = (b) => Buffer.from(b).toString('hex');
const utf8 = (s) => new TextEncoder().encode(s);
const seq = (n, start = 0) => Uint8Array.from({ length: n }, (_, i) => (start + i) & 0xff);

// SP 800-185 TupleHash samples: X = 00 01 02, Y = 10 .. 15, Z = 20 .. 28.
const X = seq(3, 0x00), Y = seq(6, 0x10), Z = seq(9, 0x20);
const tuple = [
  { tuple: [X, Y], custom: '', bits: 512 },
  { tuple: [X, Y], custom: 'My Tuple App', bits: 512 },
  { tuple: [X, Y, Z], custom: 'My Tuple App', bits: 512 },
  { tuple: [], custom: '', bits: 384 },
  { tuple: [new Uint8Array(0), X], custom: 'c', bits: 384 },
].map(({ tuple, custom, bits }) => ({
  tuple: tuple.map(hex), custom, bits,
  digest: hex(tuplehash256(tuple, { dkLen: bits / 8, personalization: utf8(custom) })),
}));

// The built-in chain profiles, fields as the digest tuple takes them.
const u32 = (v) => Uint8Array.of(v >>> 24, (v >>> 16) & 255, (v >>> 8) & 255, v & 255);
const u16 = (v) => Uint8Array.of(v >>> 8, v & 255);
const b = (v) => Uint8Array.of(v ? 1 : 0);
const one = (v) => Uint8Array.of(v);
function profileTuple(p) {
  const sorted = (l) => Uint8Array.from([...l].sort((a, c) => a - c));
  return [
    utf8('Kiv/ChainSecurityProfile/v1'), u32(p.id), utf8(p.name),
    one(p.hashSuite), one(p.identity), one(p.finality), one(p.highValue), one(p.proofPolicy),
    sorted(p.backends), sorted(p.formats), u16(p.soundness), u16(p.hashBits),
    ...p.forbid7.map(b),
    one(p.wallet), one(p.tx), one(p.contract), one(p.kex), one(p.hvKem), one(p.recovery),
    ...p.forbid5.map(b),
  ];
}
const all = (n) => Array(n).fill(true);
const firstOf = (k, n) => Array.from({ length: n }, (_, i) => i < k);
const profiles = [
  { id: 1, name: 'STRICT', hashSuite: 1, identity: 66, finality: 82, highValue: 83, proofPolicy: 16,
    backends: [33, 32, 34, 35, 36], formats: [16, 32, 33, 34, 35, 36], soundness: 128, hashBits: 384,
    forbid7: all(7), wallet: 66, tx: 66, contract: 66, kex: 1, hvKem: 2, recovery: 6, forbid5: all(5) },
  { id: 2, name: 'PERMISSIVE', hashSuite: 1, identity: 66, finality: 82, highValue: 82, proofPolicy: 16,
    backends: [33, 32, 34, 35, 36], formats: [16, 32, 33, 34, 35, 36], soundness: 128, hashBits: 384,
    forbid7: firstOf(5, 7), wallet: 66, tx: 66, contract: 66, kex: 1, hvKem: 2, recovery: 6, forbid5: firstOf(0, 5) },
  { id: 3, name: 'FIPS', hashSuite: 1, identity: 66, finality: 82, highValue: 83, proofPolicy: 16,
    backends: [34], formats: [34], soundness: 128, hashBits: 384,
    forbid7: all(7), wallet: 66, tx: 66, contract: 66, kex: 1, hvKem: 2, recovery: 6, forbid5: all(5) },
  { id: 128, name: 'FORK_CLASSICAL_COMPAT_UNSAFE', hashSuite: 1, identity: 66, finality: 82, highValue: 83,
    proofPolicy: 17, backends: [34, 33, 32], formats: [16, 32, 33, 34], soundness: 128, hashBits: 384,
    forbid7: firstOf(6, 7), wallet: 144, tx: 144, contract: 144, kex: 144, hvKem: 144, recovery: 255,
    forbid5: firstOf(0, 5) },
].map((p) => {
  const t = profileTuple(p);
  if (t.length !== 30) throw new Error('tuple length');
  return {
    name: p.name,
    digest: hex(tuplehash256(t, { dkLen: 48, personalization: utf8('KIV-CHAIN-SECURITY-PROFILE-V1') })),
  };
});

// Signatures with a context string.
const msg = utf8('cross-chain finality evidence');
const ctx = utf8('kiv-quorum');
function signed(name, scheme, seedLen, rnd) {
  const keys = scheme.keygen(seq(seedLen, 7));
  const sig = scheme.sign(keys.secretKey, msg, ctx, rnd);
  if (!scheme.verify(keys.publicKey, msg, sig, ctx)) throw new Error(name);
  return { name, publicKey: hex(keys.publicKey), message: hex(msg), context: hex(ctx), signature: hex(sig) };
}
const signatures = [
  signed('ML-DSA-44', ml_dsa44, 32, seq(32, 99)),
  signed('ML-DSA-65', ml_dsa65, 32, seq(32, 99)),
  signed('ML-DSA-87', ml_dsa87, 32, seq(32, 99)),
  signed('SLH-DSA-SHAKE-192s', slh_dsa_shake_192s, 72, seq(24, 99)),
  signed('SLH-DSA-SHAKE-192f', slh_dsa_shake_192f, 72, seq(24, 99)),
  signed('SLH-DSA-SHAKE-256s', slh_dsa_shake_256s, 96, seq(32, 99)),
];
// Edge inputs: an empty message with the longest context, and an empty
// context.
function edge(name, scheme, seedLen, rnd, m, c) {
  const keys = scheme.keygen(seq(seedLen, 3));
  const sig = scheme.sign(keys.secretKey, m, c, rnd);
  if (!scheme.verify(keys.publicKey, m, sig, c)) throw new Error(name);
  return { name, publicKey: hex(keys.publicKey), message: hex(m), context: hex(c), signature: hex(sig) };
}
const long = seq(255, 1);
const edges = [
  edge('ML-DSA-65', ml_dsa65, 32, seq(32, 5), new Uint8Array(0), long),
  edge('ML-DSA-44', ml_dsa44, 32, seq(32, 5), msg, new Uint8Array(0)),
  edge('SLH-DSA-SHAKE-192f', slh_dsa_shake_192f, 72, seq(24, 5), new Uint8Array(0), long),
  edge('SLH-DSA-SHAKE-192f', slh_dsa_shake_192f, 72, seq(24, 5), msg, new Uint8Array(0)),
];

process.stdout.write(JSON.stringify({ tuplehash256: tuple, profiles, signatures, edges }, null, 1) + '\n');
