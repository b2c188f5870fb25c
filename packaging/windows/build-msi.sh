#!/bin/sh
# Builds the Windows installer from a cross-built executable with wixl:
#   build-msi.sh <brivex-printer.exe> <version> <output.msi>
# The version may carry a suffix (2.2.8-rc1); the MSI takes its numbers (2.2.8).
set -eu
exe=$(realpath "$1")
version=$2
out=$(realpath -m "$3")
numeric=$(printf '%s\n' "$version" | grep -oE '^[0-9]+(\.[0-9]+){0,2}') || {
  echo "build-msi.sh: version \"$version\" does not start with a number" >&2
  exit 1
}
here=$(cd "$(dirname "$0")" && pwd)
# wixl finds sources only by names relative to the .wxs: gather them in one place.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$here/brivex-printer.wxs" "$here/Brivex Printer Manager.url" "$stage/"
cp "$here/../../src/resources/brivex-printer.ico" "$stage/"
cp "$exe" "$stage/brivex-printer.exe"
cd "$stage"
wixl -a x64 -D "Version=$numeric" -o "$out" brivex-printer.wxs
