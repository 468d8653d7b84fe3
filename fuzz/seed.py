#!/usr/bin/env python3
"""Writes seed inputs for the fuzz targets from the test vectors in testdata/ and values the
tests use; scripts/fuzz --merge then keeps what adds coverage. Run from anywhere:
    fuzz/seed.py            # into fuzz/corpus/TARGET/seed-*
Each seed starts with the selector byte its target reads first."""
import hashlib
import json
import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "testdata")


def put(target, data):
    folder = os.path.join(ROOT, "fuzz", "corpus", target)
    os.makedirs(folder, exist_ok=True)
    name = "seed-" + hashlib.sha1(data).hexdigest()[:16]
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def mls():
    messages = json.load(open(os.path.join(DATA, "mls", "messages.json")))
    # Structure by selector of mls_structs_fuzz; MLSMessage-wrapped fields lose their four bytes.
    proposal_types = {"add_proposal": 1, "update_proposal": 2, "remove_proposal": 3,
                      "pre_shared_key_proposal": 4, "re_init_proposal": 5,
                      "external_init_proposal": 6, "group_context_extensions_proposal": 7}
    for entry in messages[:6]:
        b = {k: bytes.fromhex(v) for k, v in entry.items()}
        for key in ("mls_welcome", "mls_group_info", "mls_key_package", "public_message_application",
                    "public_message_commit", "private_message"):
            put("mls_message", b[key])
        put("mls_structs", bytes([0]) + b["mls_key_package"][4:])
        put("mls_structs", bytes([1, 0]) + b["ratchet_tree"])
        put("mls_structs", bytes([3]) + b["mls_group_info"][4:])
        put("mls_structs", bytes([4]) + b["mls_welcome"][4:])
        put("mls_structs", bytes([5]) + b["group_secrets"])
        put("mls_structs", bytes([6]) + b["commit"])
        for key, t in proposal_types.items():
            put("mls_structs", bytes([7]) + t.to_bytes(2, "big") + b[key])
        put("mls_structs", bytes([10]) + b["public_message_commit"][4:])
        put("mls_structs", bytes([11]) + b["private_message"][4:])
    trees = json.load(open(os.path.join(DATA, "mls", "tree-validation.json")))
    for entry in trees[::12]:
        put("mls_structs", bytes([1, entry["cipher_suite"] - 1]) + bytes.fromhex(entry["tree"]))


def text_codecs():
    for plain, encoded in json.load(open(os.path.join(DATA, "base58", "base58_encode_decode.json")))[:8]:
        put("text_codecs", b"\x00" + encoded.encode())
        put("text_codecs", b"\x03" + plain.encode())
    for text in (b"aGVsbG8gd29ybGQ=", b"AAEC/w==", b"", b"YQ"):
        put("text_codecs", b"\x01" + text)
        put("text_codecs", b"\x02" + text.replace(b"/", b"_").rstrip(b"="))
    for text in (b'{"a":[1,2.5,-3e10,true,null,"\\u00e9x"],"b":{}}', b"[]", b'"x"', b"18446744073709551615"):
        put("text_codecs", b"\x04" + text)


def bip39():
    vectors = json.load(open(os.path.join(DATA, "bip39", "vectors.json")))["english"]
    for v in vectors[:6]:
        put("bip39", v[1].encode())


def noise():
    # First and second messages of the patterns the target reads, as lengths to start from.
    vectors = json.load(open(os.path.join(DATA, "noise", "cacophony.txt")))["vectors"]
    wanted = {"Noise_NK_25519_ChaChaPoly_BLAKE2s": 0, "Noise_IK_25519_ChaChaPoly_BLAKE2s": 1,
              "Noise_XXpsk0_25519_ChaChaPoly_BLAKE2s": 2}
    for v in vectors:
        index = wanted.get(v["protocol_name"])
        if index is None:
            continue
        for i, message in enumerate(v["messages"][:2]):
            put("noise", bytes([index + 3 * i]) + bytes.fromhex(message["ciphertext"]))


def texts():
    for text in (b"velmora://join/AAEC", b"velmora://dm/AAEC", b"velmora://relay/AAEC"):
        put("invite", b"\x00" + text)
        put("signed_records", b"\x02" + text)
    for text in (b"42-aardvark-adroitness-acme", b"7-aardvark-adroitness-acme-aggregate-adult-alkali"):
        put("invite", b"\x02" + text)
        put("invite", b"\x03" + text)
    put("signed_records", b'\x04{"manifest":"AAEC"}')


if __name__ == "__main__":
    mls()
    text_codecs()
    bip39()
    noise()
    texts()
