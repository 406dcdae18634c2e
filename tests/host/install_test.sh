#!/usr/bin/env bash
# Installs the build into a scratch prefix, then checks that the installed
# pict finds its module, and that another host builds against the install
# through find_package(pictfilter) and through pkg-config.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
"$prefix/bin/pict" --version | grep -q "module $prefix/"
answer=$("$prefix/bin/pict" info "$source/CMakeLists.txt" 2>&1 || true)
grep -q "not a PICT file" <<<"$answer"

cmake -S "$source/tests/host/consumer" -B "$scratch/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
LD_LIBRARY_PATH="$(dirname "$(find "$prefix" -name 'libpictkernel.so*' | head -1)")" \
  "$scratch/consumer/consumer" "$source/CMakeLists.txt" | grep -q "fltInfo -7"

pc=$(dirname "$(find "$prefix" -name pictfilter.pc)")
flags=$(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs pictfilter)
module=$(PKG_CONFIG_PATH=$pc pkg-config --variable=module pictfilter)
test -f "$module"
# shellcheck disable=SC2086
cc -o "$scratch/consumer-pc" "$source/tests/host/consumer/consumer.c" -DMODULE_PATH="\"$module\"" $flags -ldl
LD_LIBRARY_PATH="$(dirname "$module")" "$scratch/consumer-pc" "$source/CMakeLists.txt" | grep -q "fltInfo -7"

# The manual page follows --help; the completion offers each command's options.
manual=$prefix/share/man/man1/pict.1
grep -q '^\.SH OPTIONS' "$manual"
for option in depth dither jobs json; do grep -qF -- "\\-\\-$option" "$manual"; done
grep -q '^\.SH EXAMPLES' "$manual"
offered=$(bash -c 'source "$1"; COMP_WORDS=("$2" convert --d); COMP_CWORD=2; _pict; echo "${COMPREPLY[*]}"' \
  _ "$prefix/share/bash-completion/completions/pict" "$prefix/bin/pict")
[ "$offered" = "--density --depth --dither" ]
echo "install, find_package, pkg-config, manual page and completion work"
