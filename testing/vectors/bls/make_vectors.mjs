// Golden vectors for the BLS key code: secret key from input key material
// (HKDF key generation with the iterated-hash salt), the G1 public key in
// compressed and uncompressed form, and G2 signatures under the
// proof-of-possession scheme's signature tag, computed with @noble/curves.
//   npm install @noble/curves@1.4.0 @noble/hashes@1.4.0 && node make_vectors.mjs > keys.json
import { bls12_381 } from '@noble/curves/bls12-381';
import { hkdf } from '@noble/hashes/hkdf';
import { sha256 } from '@noble/hashes/sha256';
import { bytesToHex, hexToBytes, concatBytes } from '@noble/hashes/utils';

const r = bls12_381.params.r;

function keyGen(ikm, info = new Uint8Array()) {
  let salt = new TextEncoder().encode('BLS-SIG-KEYGEN-SALT-');
  const L = 48;
  for (;;) {
    salt = sha256(salt);
    const okm = hkdf(sha256, concatBytes(ikm, new Uint8Array([0])), salt,
                     concatBytes(info, new Uint8Array([0, L])), L);
    const sk = BigInt('0x' + bytesToHex(okm)) % r;
    if (sk !== 0n) return sk;
  }
}

const hex32 = (n) => n.toString(16).padStart(64, '0');
function entry(sk, ikm) {
  const p = bls12_381.G1.ProjectivePoint.fromPrivateKey(sk);
  const e = { sk: hex32(sk), pk_uncompressed: bytesToHex(p.toRawBytes(false)),
              pk_compressed: bytesToHex(p.toRawBytes(true)) };
  if (ikm) e.ikm = bytesToHex(ikm);
  return e;
}

const fromIKM = [];
const ikms = [
  new Uint8Array(32),
  new Uint8Array(32).fill(0xff),
  hexToBytes('000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f'),
  hexToBytes('c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e53495531f09a6987599d18264c1e1c92f2cf141630c7a3c4ab7c81b2f001698e7463b04'),
];
for (const ikm of ikms) fromIKM.push(entry(keyGen(ikm), ikm));

const fromScalar = [1n, 2n, 0xdeadbeefn, r - 1n,
  0x263dbd792f5b1be47ed85f8938c0f29586af0d3ac7b977f21c278fe1462040e3n].map((s) => entry(s));

const sigDST = 'BLS_SIG_BLS12381G2_XMD:SHA-256_SSWU_RO_POP_';
const enc = (t) => new TextEncoder().encode(t);
const signatures = [
  [1n, new Uint8Array()],
  [0xdeadbeefn, enc('abc')],
  [keyGen(ikms[2]), enc('create chain')],
  [r - 1n, new Uint8Array(200).fill(0x61)],
].map(([sk, msg]) => ({
  sk: hex32(sk),
  msg: bytesToHex(msg),
  sig: bytesToHex(bls12_381.G2.hashToCurve(msg, { DST: sigDST }).multiply(sk).toRawBytes(true)),
}));

console.log(JSON.stringify({ from_ikm: fromIKM, from_scalar: fromScalar, signatures }, null, 1));
