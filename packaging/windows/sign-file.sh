#!/bin/sh
# sign-file.sh KEY-OPTIONS [--password-file F] [--timestamp URL] [--time T] FILE: signs FILE
# (a PE executable or an MSI) in place with an Authenticode signature, SHA-256, by
# osslsigncode. KEY-OPTIONS:
#
#   --pkcs12 FILE                       a PKCS#12 file with the key and its certificate chain
#   --pkcs11 URI --certificate PEM --module MODULE
#                                       a key in a token: its PKCS#11 URI, the certificate
#                                       chain, the token's PKCS#11 module
#
# --password-file: the PKCS#12 password or the token's PIN, read by osslsigncode itself (it
# never appears on a command line). --timestamp: an RFC 3161 time stamp server. --time
# (seconds since 1970): the signing time written into the signature, so that a reproducible
# build signs reproducibly. The file is replaced only by a complete signed copy.
set -eu
usage() { echo "usage: sign-file.sh (--pkcs12 F | --pkcs11 URI --certificate PEM --module M)" \
               "[--password-file F] [--timestamp URL] [--time T] FILE" >&2; exit 2; }
pkcs12="" pkcs11="" certificate="" module="" password_file="" timestamp="" time=""
while [ $# -gt 1 ]; do
    case $1 in
        --pkcs12) pkcs12=$2 ;;
        --pkcs11) pkcs11=$2 ;;
        --certificate) certificate=$2 ;;
        --module) module=$2 ;;
        --password-file) password_file=$2 ;;
        --timestamp) timestamp=$2 ;;
        --time) time=$2 ;;
        *) usage ;;
    esac
    shift 2
done
[ $# -eq 1 ] || usage
file=$1

set -- sign -h sha256 -n Oskerin
if [ -n "$pkcs12" ] && [ -z "$pkcs11" ]; then
    set -- "$@" -pkcs12 "$pkcs12"
elif [ -n "$pkcs11" ] && [ -z "$pkcs12" ] && [ -n "$certificate" ] && [ -n "$module" ]; then
    set -- "$@" -pkcs11module "$module" -certs "$certificate" -key "$pkcs11"
else
    usage
fi
[ -z "$password_file" ] || set -- "$@" -readpass "$password_file"
[ -z "$timestamp" ] || set -- "$@" -ts "$timestamp"
[ -z "$time" ] || set -- "$@" -time "$time"

signed="$file.signed"
rm -f "$signed"
trap 'rm -f "$signed"' EXIT
osslsigncode "$@" -in "$file" -out "$signed" >/dev/null
mv "$signed" "$file"
