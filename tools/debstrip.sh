#!/usr/bin/env bash
# The strip of the package build (tools/package.sh): symbols, and the compiler's notes that
# Debian's own packages drop too.
exec strip --remove-section=.comment --remove-section=.note "$@"
