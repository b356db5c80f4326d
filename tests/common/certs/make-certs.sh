#!/usr/bin/env bash
# Makes the test certificates of the TLS link (run by hand; the results are committed): a CA and
# the server certificates the wizard must accept or refuse. Test material only: no key here
# protects anything.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ca() { # name subject
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 36500 -subj "/CN=$2" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$1.key" -out "$1.pem" 2>/dev/null
}
# leaf name ca common-name subject-alt-names startdate enddate
leaf() {
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$3" -keyout "$1.key" -out "$work/$1.csr" 2>/dev/null
  : > "$work/index.txt"
  echo 01 > "$work/serial"
  cat > "$work/ca.cnf" <<CNF
[ca]
default_ca = c
[c]
database = $work/index.txt
new_certs_dir = $work
serial = $work/serial
policy = p
default_md = sha256
copy_extensions = none
x509_extensions = x
[p]
commonName = supplied
[x]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = $4
CNF
  openssl ca -batch -notext -config "$work/ca.cnf" -cert "$2.pem" -keyfile "$2.key" -in "$work/$1.csr" \
    -out "$1.pem" -startdate "$5" -enddate "$6" 2>/dev/null
}

ca ca "Zazirod Test CA"
ca other-ca "Another Test CA"
leaf localhost ca localhost "DNS:localhost,IP:127.0.0.1" 20260101000000Z 21260101000000Z
leaf other-host ca other.example "DNS:other.example" 20260101000000Z 21260101000000Z
leaf expired ca localhost "DNS:localhost,IP:127.0.0.1" 20200101000000Z 20200201000000Z
leaf other-ca-localhost other-ca localhost "DNS:localhost,IP:127.0.0.1" 20260101000000Z 21260101000000Z
rm -f ca.key other-ca.key
ls
