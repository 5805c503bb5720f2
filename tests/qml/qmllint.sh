#!/usr/bin/env bash
# Runs qmllint over every listed document. Context properties are how the program reaches the
# documents, so unqualified names are reported as information only; everything else counts.
# Usage: qmllint.sh <qmllint> <qml folder> <pending list> <documents...>
set -u
qmllint=$1 root=$2 pending=$3
shift 3
declare -A skip
while read -r doc _; do
  [ -n "$doc" ] && [ "${doc:0:1}" != "#" ] && skip[$doc]=1
done < "$pending"
status=0
for doc in "$@"; do
  case "$doc" in *.qml) ;; *) continue ;; esac
  rel=${doc#Quillon_Desk/}
  if [ -n "${skip[$rel]:-}" ]; then
    echo "pending: $rel"
    continue
  fi
  if ! (cd "$root/Quillon_Desk" && "$qmllint" --unqualified info "$rel" 2>&1 | grep -v '^Info:' | grep -B1 -A4 '^Warning\|^Error'; exit "${PIPESTATUS[0]}") ; then
    echo "qmllint: $rel has warnings"
    status=1
  fi
done
[ $status -eq 0 ] && echo "qmllint: every document clean"
exit $status
