#!/bin/sh
# Regenerates the certificates and keys the emulator tests use: a root CA,
# an intermediate CA, an RSA and an EC server certificate under it, and a
# spare RSA key that belongs to no certificate. DER files are what a chain
# blob carries; the PEM keys are what the tests build key lists from.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/ext.cnf" <<'CNF'
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
[srv]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
subjectAltName=DNS:server.example.test
CNF
q() { "$@" >/dev/null 2>&1; }
q openssl req -new -newkey rsa:2048 -nodes -keyout "$tmp/root.key" -out "$tmp/root.csr" -subj "/O=Example/CN=Example Root CA"
q openssl x509 -req -in "$tmp/root.csr" -signkey "$tmp/root.key" -set_serial 1 -days 36500 -extfile "$tmp/ext.cnf" -extensions ca -outform DER -out root.der
q openssl req -new -newkey rsa:2048 -nodes -keyout "$tmp/int.key" -out "$tmp/int.csr" -subj "/O=Example/CN=Example Intermediate CA"
q openssl x509 -req -in "$tmp/int.csr" -CA root.der -CAform DER -CAkey "$tmp/root.key" -set_serial 2 -days 36500 -extfile "$tmp/ext.cnf" -extensions ca -outform DER -out int.der
q openssl req -new -newkey rsa:2048 -nodes -keyout server.key -out "$tmp/server.csr" -subj "/O=Example/CN=server.example.test"
q openssl x509 -req -in "$tmp/server.csr" -CA int.der -CAform DER -CAkey "$tmp/int.key" -set_serial 3 -days 36500 -extfile "$tmp/ext.cnf" -extensions srv -outform DER -out server.der
q openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server-ec.key -out "$tmp/ec.csr" -subj "/O=Example/CN=ec.example.test"
q openssl x509 -req -in "$tmp/ec.csr" -CA int.der -CAform DER -CAkey "$tmp/int.key" -set_serial 4 -days 36500 -extfile "$tmp/ext.cnf" -extensions srv -outform DER -out server-ec.der
q openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out other.key
