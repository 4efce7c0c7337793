// Golden vectors for the key packages, produced with independent libraries
// (@noble/curves, @noble/hashes, @scure/bip32, @scure/bip39).
// Usage: npm install && node gen_vectors.mjs > keys_vectors.json
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { ripemd160 } from '@noble/hashes/legacy.js';
import { keccak_256 } from '@noble/hashes/sha3.js';
import { bytesToHex, hexToBytes, utf8ToBytes } from '@noble/hashes/utils.js';
import { HDKey } from '@scure/bip32';
import * as bip39 from '@scure/bip39';
import { wordlist as english } from '@scure/bip39/wordlists/english.js';

const N = secp256k1.Point.CURVE().n;
const hex32 = (n) => n.toString(16).padStart(64, '0');

function checksumAddress(addr20) {
  const lower = bytesToHex(addr20);
  const h = bytesToHex(keccak_256(utf8ToBytes(lower)));
  let out = '0x';
  for (let i = 0; i < 40; i++) out += parseInt(h[i], 16) >= 8 ? lower[i].toUpperCase() : lower[i];
  return out;
}

function keyInfo(skHex) {
  const sk = hexToBytes(skHex);
  const comp = secp256k1.getPublicKey(sk, true);
  const unc = secp256k1.getPublicKey(sk, false);
  return {
    private: skHex,
    compressed: bytesToHex(comp),
    uncompressed: bytesToHex(unc),
    address: bytesToHex(ripemd160(sha256(comp))),
    eth_address: checksumAddress(keccak_256(unc.slice(1)).slice(12)),
  };
}

// Signatures: R ‖ S ‖ recovery id over a 32-byte digest, RFC 6979, low S.
function sign(skHex, digest) {
  const rec = secp256k1.sign(digest, hexToBytes(skHex), { prehash: false, lowS: true, format: 'recovered' });
  // noble puts the recovery byte first.
  return bytesToHex(rec.slice(1)) + bytesToHex(rec.slice(0, 1));
}

const keys = [
  hex32(1n), hex32(2n), hex32(N - 1n),
  bytesToHex(sha256(utf8ToBytes('kiv test key 1'))),
  bytesToHex(sha256(utf8ToBytes('kiv test key 2'))),
  // Leading zero bytes in the scalar.
  '0000000000000000000000000000000000000000000000000000000000c0ffee',
];
// A key whose public X starts with a zero byte: the Ethereum-style address
// hashes all 32 bytes of X.
for (let k = 1n; ; k++) {
  if (secp256k1.getPublicKey(hexToBytes(hex32(k)), false)[1] === 0) { keys.push(hex32(k)); break; }
}
const messages = ['', 'hello', 'kiv create chains', 'x'.repeat(300)];
const signatures = [];
for (const sk of keys) {
  for (const m of messages) {
    const digest = sha256(utf8ToBytes(m));
    signatures.push({ private: sk, message: m, digest: bytesToHex(digest), signature: sign(sk, digest) });
  }
}

const bip32Vectors = [
  { seed: '000102030405060708090a0b0c0d0e0f', path: [0x80000000, 1, 0x80000002, 2, 1000000000] },
  {
    seed: 'fffcf9f6f3f0edeae7e4e1dedbd8d5d2cfccc9c6c3c0bdbab7b4b1aeaba8a5a29f9c999693908d8a8784817e7b7875726f6c696663605d5a5754514e4b484542',
    path: [0, 2147483647 + 0x80000000, 1, 2147483646 + 0x80000000, 2],
  },
  {
    seed: '4b381541583be4423346c643850da4b320e46a87ae3d2a4e6da11eba819cd4acba45d239319ac14f863b8d5ab5a0d0c64d2e8a1e7d1457df2e5a3c51c73235be',
    path: [0x80000000],
  },
  { seed: '3ddd5602285899a946114506157c7997e5444528f3003f6134712147db19b678', path: [0x80000000, 0x80000001] },
].map(({ seed, path }) => {
  let k = HDKey.fromMasterSeed(hexToBytes(seed));
  const levels = [];
  const level = (k) => ({
    private: bytesToHex(k.privateKey), chain_code: bytesToHex(k.chainCode), depth: k.depth,
    child_number: k.index, fingerprint: k.parentFingerprint, xprv: k.privateExtendedKey,
  });
  levels.push(level(k));
  for (const i of path) { k = k.deriveChild(i); levels.push(level(k)); }
  return { seed, path, levels };
});
if (bip32Vectors[0].levels[0].xprv !== 'xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi')
  throw new Error('bip32 library disagrees with the published master key');

// The published English entropies; the seeds use the passphrase "TREZOR".
const entropies = [
  '00000000000000000000000000000000', '7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f', '80808080808080808080808080808080',
  'ffffffffffffffffffffffffffffffff', '000000000000000000000000000000000000000000000000',
  '7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f', '808080808080808080808080808080808080808080808080',
  'ffffffffffffffffffffffffffffffffffffffffffffffff',
  '0000000000000000000000000000000000000000000000000000000000000000',
  '7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f',
  '8080808080808080808080808080808080808080808080808080808080808080',
  'ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff',
  '9e885d952ad362caeb4efe34a8e91bd2', '6610b25967cdcca9d59875f5cb50b0ea75433311869e930b',
  '68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7c', 'c0ba5a8e914111210f2bd131f3d5e08d',
  '6d9be1ee6ebd27a258115aad99b7317b9c8d28b6d76431c3', '9f6a2878b2520799a44ef18bc7df394e7061a224d2c33cd015b157d746869863',
  '23db8160a31d3e97dca3688e0c1df64e', '8197a4a47f0425faeaa69deebc05ca29c0a5b5cc76ceacc0',
  '066dca1a2bb7e8a1db2832148ce9933eea0f3ac9548d793112d9a95c9407efad', 'f30f8c1da665478f49b001d94c5fc452',
  'c10ec20dc3cd9f652c7fac2f1230f7a3c828389a14392f05', 'f585c11aec520db57dd353c69554b21a89b20fb0650966fa0a9d6f74fd989d8f',
];
const bip39Vectors = entropies.map((e) => {
  const mnemonic = bip39.entropyToMnemonic(hexToBytes(e), english);
  return { entropy: e, mnemonic, passphrase: 'TREZOR', seed: bytesToHex(bip39.mnemonicToSeedSync(mnemonic, 'TREZOR')) };
});

// The funding-key path of the tool: m/44'/9000'/0'/0/5 from an empty passphrase.
const fundingMnemonic = bip39.entropyToMnemonic(sha256(utf8ToBytes('kiv funding mnemonic')), english);
const fundingKey = HDKey.fromMasterSeed(bip39.mnemonicToSeedSync(fundingMnemonic, '')).derive("m/44'/9000'/0'/0/5");
const funding = { mnemonic: fundingMnemonic, path: "m/44'/9000'/0'/0/5", ...keyInfo(bytesToHex(fundingKey.privateKey)) };

console.log(JSON.stringify({
  keys: keys.map(keyInfo), signatures, bip32: bip32Vectors, bip39: bip39Vectors, funding,
}, null, 1));
