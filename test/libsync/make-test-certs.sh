#!/bin/sh
# Makes the certificates the credential and TLS tests use, into the folder given:
# a CA, two unrelated self-signed server certificates, and a client certificate signed
# by the CA with its key (PEM, RSA) and as a PKCS#12 bundle (password "bundle-pw").
set -eu
out="$1"
mkdir -p "$out"
cd "$out"
days=3650
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days $days -subj "/CN=Test CA" 2>/dev/null
for name in server1 server2; do
    openssl req -x509 -newkey rsa:2048 -nodes -keyout $name.key -out $name.pem -days $days \
        -subj "/CN=127.0.0.1 $name" -addext "subjectAltName=IP:127.0.0.1" 2>/dev/null
done
openssl req -newkey rsa:2048 -nodes -keyout client.key -out client.csr -subj "/CN=Test Client" 2>/dev/null
openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out client.pem -days $days 2>/dev/null
openssl pkcs12 -export -in client.pem -inkey client.key -out client.p12 -passout pass:bundle-pw \
    -keypbe AES-256-CBC -certpbe AES-256-CBC -macalg sha256
openssl ecparam -name prime256v1 -genkey -noout -out client-ec.key 2>/dev/null
