#!/bin/sh
# Installs the library into a scratch prefix, builds one example with a plain
# C99 compiler against the installed headers, runs it, and checks that every
# line of examples/<name>.expected appears in its output.
set -eu
build_dir=$1 example=$2 cc=$3 sanitize=${4:-}
name=$(basename "$example" .c)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
flags=""
[ -n "$sanitize" ] && flags="-fsanitize=$(echo "$sanitize" | tr ';' ',')"
libdir=$(ls -d "$work"/prefix/lib* | head -n 1)
"$cc" -std=c99 -Wall -Wextra -Werror $flags -I"$work/prefix/include/vexo" "$example" \
    -L"$libdir" -lvexo -Wl,-rpath,"$libdir" -lm -o "$work/$name"
# Run in a scratch directory that sees the bundled example data under
# examples/, so relative paths in the examples resolve and their outputs
# land in the scratch directory.
ln -s "$(cd "$(dirname "$example")" && pwd)" "$work/examples"
(cd "$work" && "./$name" > out.txt)
cat "$work/out.txt"
expected="$(dirname "$example")/$name.expected"
if [ -f "$expected" ]; then
  while IFS= read -r line; do
    grep -qF -- "$line" "$work/out.txt" || { echo "missing from output: $line" >&2; exit 1; }
  done < "$expected"
fi
