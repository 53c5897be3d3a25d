#!/bin/sh
# Seeds of the flasher's fuzz targets, made by the generators:
#   make_seeds.sh MKFWD MAKE_LINK_SEEDS OUTDIR
# The descriptor target's inputs start with a mode byte (odd: enciphered,
# then two bytes of the seed less one); the ini target's with two bytes that
# choose a section and a key.
set -eu
mkfwd=$1
linkseeds=$2
out=$3
rm -rf "$out"
mkdir -p "$out/link" "$out/descriptor" "$out/ini"
"$linkseeds" "$out/link"
tmp="$out/tmp"
mkdir -p "$tmp"
"$mkfwd" descriptor "$tmp/plain.fwd" --full --area "0 0 0 img0.bin" --area "1 0 0 img1.bin" binfiles=2
"$mkfwd" descriptor "$tmp/enc.fwd" --seed 0xBEEF --full --xarea "f0 0 0 0 0 x.bin" fv=2
"$mkfwd" descriptor "$tmp/zqsoft.ini" --section applications PathZQRem=/opt/zq --section interface \
  CapiSwiz=1 CapiP4=512 --section i8n lng_zqflsh=e
printf '\000' | cat - "$tmp/plain.fwd" > "$out/descriptor/plain"
printf '\001\356\276' | cat - "$tmp/enc.fwd" > "$out/descriptor/enciphered"
printf '\001\356\276' | cat - "$tmp/plain.fwd" > "$out/descriptor/plain_as_enciphered"
printf '\000\000' | cat - "$tmp/zqsoft.ini" > "$out/ini/zqsoft"
printf '\006\001' | cat - "$tmp/plain.fwd" > "$out/ini/descriptor"
rm -rf "$tmp"
