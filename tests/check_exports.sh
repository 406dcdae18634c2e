#!/bin/sh
# Usage: check_exports.sh LIBRARY NAME...  Passes when the library's defined
# dynamic symbols (functions and data, not the version nodes) are exactly NAME...
lib=$1; shift
actual=$(nm -D --defined-only "$lib" | awk '$2 != "A" {print $3}' | sed 's/@.*//' | sort)
expected=$(printf '%s\n' "$@" | sort)
if [ "$actual" != "$expected" ]; then
  echo "exports of $lib differ"; echo "expected:"; echo "$expected"; echo "actual:"; echo "$actual"
  exit 1
fi
echo "exports of $lib: $(echo $actual)"
