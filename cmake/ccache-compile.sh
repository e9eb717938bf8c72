#!/bin/sh
# Compiler launcher: ccache-compile.sh <ccache> <compiler> <args...>
# Runs the compile through ccache. A compile that writes a precompiled header
# removes the previous one first: while it stands beside the header, ccache
# takes it for a precompiled header that this compile uses and keys the result
# on it instead of on the headers' text, so it could hand back a precompiled
# header made from other versions of the headers (another checkout's, or an
# earlier state of this one).
out=
prev=
for arg in "$@"; do
  [ "$prev" = -o ] && out=$arg
  prev=$arg
done
case $out in
  *.gch) rm -f "$out" ;;
esac
exec "$@"
