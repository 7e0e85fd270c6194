#!/usr/bin/env bash
# Makes the certificates of the https tests in the folder $1, fresh for every run:
#   ca.pem                 a test certificate authority (its key stays in the folder)
#   server.pem/.key        signed by it for 127.0.0.1 and localhost
#   wrongname.pem/.key     signed by it, but for another name only
#   proxied.pem/.key       signed by it for kogaki.postdelta.test, a name reached only by proxy
#   untrusted.pem/.key     for 127.0.0.1, signed by an authority nobody trusts
set -euo pipefail
cd "$1"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
ca() {  # name subject
    key "$1.key"
    openssl req -x509 -new -key "$1.key" -sha256 -days 2 -subj "/CN=$2" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -out "$1.pem" 2>/dev/null
}
leaf() {  # name ca san
    key "$1.key"
    openssl req -new -key "$1.key" -subj "/CN=$1" -out "$1.csr" 2>/dev/null
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -sha256 -days 2 \
        -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}
ca ca "Loopback Test CA"
ca rogue "Untrusted Test CA"
leaf server ca "IP:127.0.0.1,DNS:localhost"
leaf wrongname ca "DNS:elsewhere.test"
leaf proxied ca "DNS:kogaki.postdelta.test"
leaf untrusted rogue "IP:127.0.0.1,DNS:localhost"
