// Control keys of known mnemonics, from independent libraries, for
// src/cmd/key_test.cc. Uses the packages installed under ../keys:
//   (cd ../keys && npm ci) && node control_key.mjs
import { mnemonicToSeedSync, validateMnemonic } from '../keys/node_modules/@scure/bip39/index.js';
import { wordlist } from '../keys/node_modules/@scure/bip39/wordlists/english.js';
import { HDKey } from '../keys/node_modules/@scure/bip32/index.js';
import { bech32 } from '../keys/node_modules/@scure/base/index.js';
import { sha256 } from '../keys/node_modules/@noble/hashes/sha2.js';
import { ripemd160 } from '../keys/node_modules/@noble/hashes/legacy.js';

const mnemonics = [
  'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about',
  'legal winner thank year wave sausage worth useful legal winner thank yellow',
];
const H = 0x80000000;
const rows = [];
for (const m of mnemonics) {
  if (!validateMnemonic(m, wordlist)) throw new Error('invalid ' + m);
  const root = HDKey.fromMasterSeed(mnemonicToSeedSync(m, ''));
  for (const index of [5, 0, H, 0xffffffff]) {
    const leaf = root.deriveChild(44 + H).deriveChild(9000 + H).deriveChild(0 + H)
        .deriveChild(0).deriveChild(index);
    const addr = ripemd160(sha256(leaf.publicKey));
    for (const hrp of ['kiv', 'dev', 'test']) {
      rows.push({ mnemonic: m, index, hrp,
                  controlKey: 'P-' + bech32.encode(hrp, bech32.toWords(addr)) });
    }
  }
}
console.log(JSON.stringify(rows, null, 1));
