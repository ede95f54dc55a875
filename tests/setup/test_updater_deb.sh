#!/usr/bin/env bash
# The .deb: scripts/package builds it, apt-get installs it, the installed
# halyard prints its version, and purging it leaves none of its files.
# Skipped (77) where packages can't be installed: not root, no apt-get, or a
# halyard package already installed that this test must not touch.
set -euo pipefail
SRC=$1
BUILD=$2
[ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null || { echo "skip: needs root and apt-get"; exit 77; }
if dpkg-query -W -f='${Status}' halyard 2>/dev/null | grep -q installed || [ -e /usr/bin/halyard ]; then
  echo "skip: a halyard is already installed here"; exit 77
fi
WORK=$(mktemp -d)
cleanup() {
  if dpkg-query -W -f='${Status}' halyard 2>/dev/null | grep -q installed; then
    apt-get purge -y -qq -o DPkg::Lock::Timeout=300 halyard >/dev/null 2>&1 || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

BUILD_DIR=$BUILD "$SRC/scripts/package" --out "$WORK" --no-speech >/dev/null
DEB=$(ls "$WORK"/halyard_*_amd64.deb)
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$BUILD/CMakeCache.txt")

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=300 "$DEB" >/dev/null
# Its files (folders are shared with other packages, except its own two).
FILES=$(dpkg -L halyard | while IFS= read -r f; do [ -d "$f" ] || echo "$f"; done)
FILES+=$'\n/usr/libexec/halyard\n/usr/share/halyard'
[ "$(/usr/bin/halyard --version)" = "halyard $VERSION" ] || { echo "FAIL: halyard --version says $(/usr/bin/halyard --version)"; exit 1; }
for f in /usr/bin/halyard /usr/libexec/halyard/cleat /usr/libexec/halyard/cleat.sig \
         /usr/share/applications/halyard.desktop /usr/share/halyard/Licenses.json; do
  [ -e "$f" ] || { echo "FAIL: $f is not installed"; exit 1; }
done

DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=300 halyard >/dev/null
left=()
while IFS= read -r f; do
  [ -e "$f" ] && left+=("$f")
done <<< "$FILES"
if [ ${#left[@]} -gt 0 ]; then
  echo "FAIL: left behind: ${left[*]}"; exit 1
fi
echo "ok: halyard $VERSION installed, ran and was removed without a trace"
