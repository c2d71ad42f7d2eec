#!/usr/bin/env python3
"""The other side of the interoperability test, on python3-cryptography.

  interop.py check FILE.json   decrypts what the client made; exit 0 when all of it matches
  interop.py make DIR          writes DIR/made.json and DIR/file.bin for the client to decrypt
"""
import base64
import gzip
import json
import os
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def fields(text):
    return text.split("|")


def open_text(key, text):
    sealed, iv = (base64.b64decode(f) for f in fields(text)[:2])
    return base64.b64decode(AESGCM(key).decrypt(iv, sealed, None))


def check(path):
    with open(path) as f:
        made = json.load(f)
    failures = []
    blob = made["blob"]
    if open_text(bytes.fromhex(blob["key"]), blob["text"]) != blob["plain"].encode():
        failures.append("blob")
    if base64.b64decode(fields(blob["text"])[2]) != bytes.fromhex(blob["salt"]):
        failures.append("blob salt")
    string = made["string"]
    if open_text(bytes.fromhex(string["key"]), string["text"]) != bytes.fromhex(string["data"]):
        failures.append("string")
    packed = made["gzip"]
    plain = AESGCM(bytes.fromhex(packed["key"])).decrypt(bytes.fromhex(packed["iv"]), bytes.fromhex(packed["sealed"]), None)
    if gzip.decompress(plain) != bytes.fromhex(packed["data"]):
        failures.append("gzip")
    item = made["file"]
    with open(item["encrypted"], "rb") as f:
        sealed = f.read()
    with open(item["plain"], "rb") as f:
        expected = f.read()
    if AESGCM(bytes.fromhex(item["key"])).decrypt(bytes.fromhex(item["iv"]), sealed, None) != expected:
        failures.append("file")
    if failures:
        print("mismatch:", ", ".join(failures))
        return 1
    return 0


def make(folder):
    key256, key128 = os.urandom(32), os.urandom(16)
    iv12, iv16, salt = os.urandom(12), os.urandom(16), os.urandom(40)
    private_key = b"-----BEGIN PRIVATE KEY-----\nmade elsewhere\n-----END PRIVATE KEY-----\n"
    data = "folder metadata, äöü".encode()
    content = os.urandom(70000)
    sealed_blob = AESGCM(key256).encrypt(iv12, base64.b64encode(private_key), None)
    sealed_string = AESGCM(key128).encrypt(iv16, base64.b64encode(data), None)
    file_path = os.path.join(folder, "file.bin")
    with open(file_path, "wb") as f:
        f.write(AESGCM(key128).encrypt(iv16, content, None))
    made = {
        "blob": {"key": key256.hex(), "plain": private_key.decode(), "salt": salt.hex(),
                 "text": "|".join(base64.b64encode(x).decode() for x in (sealed_blob, iv12, salt))},
        "string": {"key": key128.hex(), "data": data.hex(),
                   "text": "|".join(base64.b64encode(x).decode() for x in (sealed_string, iv16))},
        "gzip": {"key": key128.hex(), "iv": iv16.hex(), "data": data.hex(),
                 "sealed": AESGCM(key128).encrypt(iv16, gzip.compress(data), None).hex()},
        "file": {"key": key128.hex(), "iv": iv16.hex(), "encrypted": file_path, "plain": content.hex()},
    }
    with open(os.path.join(folder, "made.json"), "w") as f:
        json.dump(made, f)
    return 0


if __name__ == "__main__":
    sys.exit(check(sys.argv[2]) if sys.argv[1] == "check" else make(sys.argv[2]))
