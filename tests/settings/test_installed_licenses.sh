#!/usr/bin/env bash
# The open-source list as installed: `cmake --install` of this build into a
# folder of the test holds the list generated from what the programs link,
# byte for byte, with the components only that generation knows.
set -euo pipefail
BUILD=$1
BUILT=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

cmake --install "$BUILD" --prefix "$WORK/prefix" >/dev/null
INSTALLED="$WORK/prefix/share/halyard/Licenses.json"
[ -f "$INSTALLED" ] || { echo "FAIL: $INSTALLED is not installed"; exit 1; }
cmp -s "$BUILT" "$INSTALLED" || { echo "FAIL: the installed list is not the generated $BUILT"; exit 1; }
python3 - "$INSTALLED" <<'PY'
import json, sys
names = {i["name"] for g in json.load(open(sys.argv[1]))["groups"] for i in g["items"]}
wanted = ["Qt", "libqrencode", "Eclipse Mosquitto client library", "libcanberra", "libxcb",
          "Moonshine base model", "Silero VAD (through vad-web)", "Bootstrap Icons"]
missing = [n for n in wanted if n not in names]
if missing:
    sys.exit("FAIL: the installed list lacks " + ", ".join(missing))
print("ok: %d components in the installed list" % len(names))
PY
