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
# One run over every document: a process per document takes minutes on a busy machine.
checked=()
for doc in "$@"; do
  case "$doc" in *.qml) ;; *) continue ;; esac
  rel=${doc#Quillon_Desk/}
  if [ -n "${skip[$rel]:-}" ]; then
    echo "pending: $rel"
    continue
  fi
  checked+=("$rel")
done
if ! (cd "$root/Quillon_Desk" && "$qmllint" --unqualified info "${checked[@]}" 2>&1 | grep -v '^Info:' | grep -B1 -A4 '^Warning\|^Error'; exit "${PIPESTATUS[0]}"); then
  echo "qmllint: the documents named above have warnings"
  exit 1
fi
echo "qmllint: every document clean (${#checked[@]})"
