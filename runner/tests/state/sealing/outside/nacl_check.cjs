// Sealed boxes and Ed25519 signatures checked by TweetNaCl with BLAKE2b from
// blakejs: implementations that share no code with libsodium.
//   node nacl_check.cjs DRIVER NODE_MODULES
// Our box opens with nacl.box.open under the nonce BLAKE2b-24(epk || pk);
// a box sealed here the same way opens with ours; our signature verifies
// with nacl.sign.detached.verify, and a changed message does not.
const { execFileSync } = require("child_process");
const path = require("path");
const fs = require("fs");
const [driver, modules] = process.argv.slice(2);
if (!fs.existsSync(path.join(modules, "tweetnacl"))) {
  console.log(`TweetNaCl is not in ${modules}: run tools/setup.sh`);
  process.exit(1);
}
const nacl = require(path.join(modules, "tweetnacl"));
const blake = require(path.join(modules, "blakejs"));

const hex = (bytes) => Buffer.from(bytes).toString("hex");
const bytes = (text) => new Uint8Array(Buffer.from(text, "hex"));
const nonceOf = (ephemeral, recipient) => {
  const both = new Uint8Array(64);
  both.set(ephemeral, 0);
  both.set(recipient, 32);
  return blake.blake2b(both, undefined, 24);
};
const failures = [];
const expect = (ok, what) => { if (!ok) failures.push(what); };

const ours = JSON.parse(execFileSync(driver, ["make"]).toString());
const secret = bytes(ours.box_secret);
const recipient = bytes(ours.box_public);
expect(hex(nacl.box.keyPair.fromSecretKey(secret).publicKey) === ours.box_public, "public key of the box secret");

const box = bytes(ours.box);
const ephemeral = box.slice(0, 32);
const opened = nacl.box.open(box.slice(32), nonceOf(ephemeral, recipient), ephemeral, secret);
expect(opened !== null && Buffer.from(opened).toString() === "sealed by zelto", "our box opens with TweetNaCl");

const pair = nacl.box.keyPair();
const sealed = nacl.box(Buffer.from("sealed by TweetNaCl"), nonceOf(pair.publicKey, recipient), recipient, pair.secretKey);
const theirs = new Uint8Array(32 + sealed.length);
theirs.set(pair.publicKey, 0);
theirs.set(sealed, 32);
const back = execFileSync(driver, ["open", ours.box_secret, hex(theirs)]).toString();
expect(back === "sealed by TweetNaCl", "a TweetNaCl box opens with ours");

const message = bytes(ours.message);
const signature = bytes(ours.signature);
const key = bytes(ours.sign_public);
expect(nacl.sign.detached.verify(message, signature, key), "our signature verifies");
const changed = message.slice();
changed[0] ^= 1;
expect(!nacl.sign.detached.verify(changed, signature, key), "a changed message does not verify");

if (failures.length) {
  console.error("failed: " + failures.join("; "));
  process.exit(1);
}
console.log("sealed boxes and signatures agree with TweetNaCl");
