#!/bin/sh
dir="$(dirname "$0")"
printf '%s\n' "$@" > "$dir/argv"
cat > "$dir/stdin"
for last; do :; done
case "$*" in
  *" -- hangs "*) echo "connected"; sleep 60 ;;
  *" -- changed "*)
    echo "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@" >&2
    echo "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @" >&2
    echo "Host key verification failed." >&2
    exit 255 ;;
  *" -- unknown "*) echo "Host key verification failed." >&2; exit 255 ;;
  *) echo "Copying the connector..."; sleep 0.6; echo "Joined the mesh."; echo "The inviting computer's code: AB-CD" ;;
esac
