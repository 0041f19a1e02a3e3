#!/usr/bin/env bash
# Writes the PKCS#12 seeds of the pkcs12 harness into the folder given: small
# files made afresh with the openssl tool (1024-bit keys and one iteration
# where the format allows, so each run of the harness stays quick), in the
# shapes the loader tells apart. The password is the one the harness uses.
set -euo pipefail
out=${1:?usage: make_pkcs12_seeds.sh <folder>}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pass=pass:A123456789
subj="/C=TW/O=Kestal Test/CN=A123456789"

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out "$work/rsa.pem" 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/ec.pem" 2>/dev/null
openssl req -new -x509 -key "$work/rsa.pem" -subj "$subj" -days 3650 -set_serial 256 -out "$work/rsa.crt" 2>/dev/null
openssl req -new -x509 -key "$work/ec.pem" -subj "$subj" -days 3650 -set_serial 0x0102030405060708090a0b0c0d0e0f \
  -out "$work/ec.crt" 2>/dev/null

p12() {  # name key cert options...
  local name=$1 key=$2 cert=$3
  shift 3
  openssl pkcs12 -export -inkey "$work/$key" -in "$work/$cert" -passout "$pass" -iter 1 -maciter "$@" \
    -out "$out/$name.p12" 2>/dev/null
}
p12 aes rsa.pem rsa.crt
p12 legacy rsa.pem rsa.crt -legacy
p12 nomac rsa.pem rsa.crt -nomac
p12 plain rsa.pem rsa.crt -keypbe NONE -certpbe NONE
p12 nocert_encryption rsa.pem rsa.crt -certpbe NONE -keypbe PBE-SHA1-3DES
p12 ec ec.pem ec.crt
p12 with_chain rsa.pem rsa.crt -certfile "$work/ec.crt"
openssl pkcs12 -export -nocerts -inkey "$work/rsa.pem" -passout "$pass" -iter 1 -out "$out/key_only.p12" 2>/dev/null
openssl pkcs12 -export -nokeys -in "$work/rsa.crt" -passout "$pass" -iter 1 -out "$out/cert_only.p12" 2>/dev/null
openssl pkcs12 -export -inkey "$work/rsa.pem" -in "$work/rsa.crt" -passout pass:other -iter 1 \
  -out "$out/other_password.p12" 2>/dev/null
