#!/usr/bin/env bash
# Signs a packed launcher with a throwaway certificate, checks that the
# signature verifies and that the signed launcher still runs: its
# application sees the arguments and its exit code comes back.
#
#   signed_launcher_test.sh LAUNCHER.exe WINE-RUN WORK-FOLDER [TOLBEK-PACK]
#
# With TOLBEK-PACK, `info` must say "signed: no" before and "signed: yes"
# after, with every other field as it was (the README's signing section).
#
# LAUNCHER.exe must pack probe_app.dll (tests/fixtures). Authenticode
# appends the certificate after the last section and hashes everything
# else, so a section table, SizeOfImage or file layout that does not
# match the file makes `verify` fail or the signed image not load.
set -euo pipefail
launcher=$1
wine_run=$2
work=$3
packer=${4:-}

for tool in openssl osslsigncode; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/setup.sh installs it)"; exit 1; }
done

rm -rf "$work"
mkdir -p "$work"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tolbek test signer" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>"$work/openssl.log"
osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -n "Tolbek signing test" \
  -in "$launcher" -out "$work/signed.exe" >"$work/sign.log"
if ! osslsigncode verify -CAfile "$work/cert.pem" -in "$work/signed.exe" >"$work/verify.log" 2>&1; then
  cat "$work/verify.log"
  echo "FAIL: the signature of the signed launcher does not verify"
  exit 1
fi
grep -q "Signature verification: ok" "$work/verify.log" || { cat "$work/verify.log"; echo "FAIL: no verified signature"; exit 1; }

if [ -n "$packer" ]; then
  "$packer" info "$launcher" >"$work/info-before.txt"
  "$packer" info "$work/signed.exe" >"$work/info-after.txt"
  if ! grep -qx "signed: no" "$work/info-before.txt" || ! grep -qx "signed: yes" "$work/info-after.txt" ||
     [ "$(grep -v '^signed: ' "$work/info-before.txt")" != "$(grep -v '^signed: ' "$work/info-after.txt")" ]; then
    diff "$work/info-before.txt" "$work/info-after.txt" || true
    echo "FAIL: info does not tell the signed launcher as it was but signed"
    exit 1
  fi
fi

set +e
output=$(PROBE_APP_ACTIONS="args,exit:7" "$wine_run" "$work/signed.exe" signed 2>"$work/run.err")
status=$?
set -e
output=${output//$'\r'/}
# "signed" as UTF-16 code units in hex.
if [ "$status" -ne 7 ] || [ "$(head -n 1 <<<"$output")" != "argc=2" ] ||
   ! grep -qx 'argv\[1\]=007300690067006e00650064' <<<"$output"; then
  echo "FAIL: the signed launcher ran with status $status and printed:"
  printf '%s\n' "$output"
  cat "$work/run.err"
  exit 1
fi
rm -rf "$work"
echo "signed launcher verified and ran with status 7"
