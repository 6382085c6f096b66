#!/usr/bin/env bash
# Writes a small seed corpus for the reader fuzz target: patches of version 3.0 in each of their
# flavours (made by ppfmake), and hand-built 1.0 and 2.0 patches.
#   fuzz/make_seeds.sh <ppfmake> <corpus folder>
set -euo pipefail
ppfmake="$1"
out="$2"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

head -c 40000 /dev/zero | tr '\0' 'a' > "$work/a"
cp "$work/a" "$work/b"
printf 'XYZ' | dd of="$work/b" bs=1 seek=37700 conv=notrunc 2>/dev/null
printf 'Q' | dd of="$work/b" bs=1 seek=100 conv=notrunc 2>/dev/null
printf 'hello from the seeds\n' > "$work/diz"
"$ppfmake" c "$work/a" "$work/b" "$out/v3_plain.ppf" > /dev/null
"$ppfmake" c -u "$work/a" "$work/b" "$out/v3_undo.ppf" > /dev/null
"$ppfmake" c -n -g -d "seed" "$work/a" "$work/b" "$out/v3_gi_noval.ppf" > /dev/null
"$ppfmake" c -u -n -f "$work/diz" "$work/a" "$work/b" "$out/v3_diz.ppf" > /dev/null

desc="$(printf '%-50s' 'old')"
# 1.0: magic, method 0, description, records of a 4-byte position, a length and the data.
{ printf 'PPF10\x00%s' "$desc"; printf '\x64\x00\x00\x00\x01Q'; printf '\x10\x00\x00\x00\x02XY'; } \
  > "$out/v1.ppf"
# 2.0: magic, method 1, description, 4-byte size, 1,024-byte block, records, file description.
{ printf 'PPF20\x01%s' "$desc"; printf '\x40\x9c\x00\x00'; head -c 1024 /dev/zero | tr '\0' 'a'
  printf '\x64\x00\x00\x00\x01Q'
  printf '@BEGIN_FILE_ID.DIZhi@END_FILE_ID.DIZ\x02\x00\x00\x00'; } > "$out/v2_diz.ppf"
ls "$out"
