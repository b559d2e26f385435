#!/bin/sh
# signing-test.sh SIGN_SCRIPT WORK FILE...: signs copies of the built Windows files (the
# programs and the installer) in WORK with the build's own signing script and a code-signing
# certificate made here by a test authority, as the build does when it is given a key:
# osslsigncode verifies each signature against the test authority (Authenticode, SHA-256,
# the signing time given), and a file with one byte of its signed content changed fails
# the check. WORK is emptied first; the key and its password stay in it (mode 0600).
set -eu
sign=$1 work=$2
shift 2
fail() { echo "signing-test: $*" >&2; exit 1; }

rm -rf "$work" && mkdir -p "$work" && cd "$work"
umask 077
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Oskerin Test Authority" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout authority.key -out authority.pem 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=Oskerin Test Signer" \
    -keyout signer.key -out signer.csr 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
    >signer.ext
openssl x509 -req -in signer.csr -CA authority.pem -CAkey authority.key -CAcreateserial \
    -days 2 -extfile signer.ext -out signer.pem 2>/dev/null
od -An -N18 -tx1 /dev/urandom | tr -d ' \n' >password
openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile authority.pem \
    -passout file:password -out signer.p12

# The same key in a token of the test's own.
mkdir tokens
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' \
    "$PWD" >softhsm2.conf
export SOFTHSM2_CONF=$PWD/softhsm2.conf
module=/usr/lib/softhsm/libsofthsm2.so
od -An -N4 -tu4 /dev/urandom | tr -d ' \n' >pin
softhsm2-util --init-token --free --label signing --so-pin "$(cat pin)0" --pin "$(cat pin)" \
    >/dev/null
openssl pkey -in signer.key -outform DER -out signer.der
pkcs11-tool --module "$module" --token-label signing --login --pin "$(cat pin)" \
    --write-object signer.der --type privkey --label signer --id 01 >/dev/null 2>&1 ||
    fail "cannot put the key into the token"
rm -f signer.key signer.der authority.key

now=$(date +%s)
for file in "$@"; do
    name=$(basename "$file")
    cp "$file" "$name"
    osslsigncode verify -CAfile authority.pem -in "$name" >/dev/null 2>&1 &&
        fail "$name is signed before signing"
    sh "$sign" --pkcs12 signer.p12 --password-file password --time "$now" "$name" ||
        fail "$name could not be signed"
    osslsigncode verify -CAfile authority.pem -in "$name" >"$name.verify" 2>&1 ||
        { cat "$name.verify" >&2; fail "$name: the signature does not verify"; }
    grep -q "Message digest algorithm *: SHA256" "$name.verify" ||
        fail "$name: not a SHA-256 signature"
    grep -q "Signing time: .*$(date -u -d "@$now" '+%Y')" "$name.verify" ||
        { cat "$name.verify" >&2; fail "$name: no signing time"; }
    grep -q "Signer's certificate:" "$name.verify" && grep -q "Oskerin Test Signer" "$name.verify" ||
        fail "$name: not signed by the test signer"
    if [ "$file" = "$1" ]; then
        cp "$file" "token-$name"
        sh "$sign" --pkcs11 "pkcs11:token=signing;object=signer;type=private" \
            --certificate signer.pem --module "$module" --password-file pin "token-$name" ||
            fail "$name could not be signed with the key in the token"
        osslsigncode verify -CAfile authority.pem -in "token-$name" >"token-$name.verify" 2>&1 ||
            { cat "token-$name.verify" >&2; fail "token-$name: the signature does not verify"; }
    fi

    # One byte of the signed content changed: in a program, the first byte of its first
    # section's data; in an installer, a byte in the middle of the file's streams.
    cp "$name" "changed-$name"
    offset=$(python3 - "$name" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
if data[:2] == b"MZ":
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional
    print(struct.unpack_from("<I", data, table + 20)[0] + 16)
else:
    print(len(data) // 2)
PY
)
    python3 - "changed-$name" "$offset" <<'PY'
import sys
path, offset = sys.argv[1], int(sys.argv[2])
with open(path, "r+b") as f:
    f.seek(offset)
    byte = f.read(1)
    f.seek(offset)
    f.write(bytes([byte[0] ^ 0x01]))
PY
    osslsigncode verify -CAfile authority.pem -in "changed-$name" >"changed-$name.verify" 2>&1 &&
        { cat "changed-$name.verify" >&2; fail "changed-$name still verifies"; }
    grep -q "MISMATCH" "changed-$name.verify" ||
        { cat "changed-$name.verify" >&2; fail "changed-$name fails for another reason"; }
    echo "$name: signed, verified, a changed byte fails"
done
