#!/usr/bin/env python3
"""Writes vectors.json: known answers of the end-to-end-encryption primitives, computed
with python3-cryptography, independently of the client. Run it again only to change
the vectors: python3 make-vectors.py > vectors.json"""
import base64
import json

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC


def b64(data):
    return base64.b64encode(data).decode()


def derive(algorithm, iterations, password, salt):
    return PBKDF2HMAC(algorithm=algorithm, length=32, salt=salt, iterations=iterations).derive(password)


def blob(key, iv, salt, private_key):
    sealed = AESGCM(key).encrypt(iv, base64.b64encode(private_key), None)
    return b64(sealed) + "|" + b64(iv) + "|" + b64(salt)


def symmetric_string(key, iv, data):
    sealed = AESGCM(key).encrypt(iv, base64.b64encode(data), None)
    return b64(sealed) + "|" + b64(iv)


salt = bytes(range(40))
derivations = []
for mnemonic in ["abandonabilityableaboutaboveabsentabsorbabstractabsurdabuseaccessaccident", "grüßeñandé"]:
    password = mnemonic.encode("utf-8")
    derivations.append({
        "mnemonic": mnemonic,
        "salt": salt.hex(),
        "sha256_600000": derive(hashes.SHA256(), 600000, password, salt).hex(),
        "sha1_600000": derive(hashes.SHA1(), 600000, password, salt).hex(),
        "sha1_1024": derive(hashes.SHA1(), 1024, password, salt).hex(),
    })

key256 = bytes(range(0x20, 0x40))
iv12 = bytes(range(0xa0, 0xac))
private_key = b"-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----\n"

key128 = bytes(range(0x40, 0x50))
iv16 = bytes(range(0xb0, 0xc0))
data = "Metadaten mit Umlauten: äöü, and a pipe | inside".encode("utf-8")
buffer = bytes((i * 7 + 3) % 256 for i in range(2500))

print(json.dumps({
    "derivations": derivations,
    "privateKey": {"key": key256.hex(), "iv": iv12.hex(), "salt": salt.hex(), "plain": private_key.decode(),
                   "blob": blob(key256, iv12, salt, private_key)},
    "string": {"key": key128.hex(), "iv": iv16.hex(), "data": data.hex(),
               "text": symmetric_string(key128, iv16, data)},
    "buffer": {"key": key128.hex(), "iv": iv16.hex(), "data": buffer.hex(),
               "sealed": AESGCM(key128).encrypt(iv16, buffer, None).hex()},
}, indent=1, ensure_ascii=False))
