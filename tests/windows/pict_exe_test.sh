#!/usr/bin/env bash
# End-to-end tests of pict.exe under Wine: conversions between PICT, BMP,
# PNM and PNG, JPEG, GIF and TIFF (the Windows Imaging Component), round
# trips, standard input, batches, replaced targets, names in other scripts,
# wildcards, PNG size limits, QuickTime JPEG, EXIF orientation, resolution,
# hostile photographs, and failures with their exit statuses and messages.
# Ends with "N passed, M failed".
#   pict_exe_test.sh FOLDER_OF_PICT_EXE SOURCE_FOLDER [LINUX_PICT]
# With LINUX_PICT, the outputs are also held against those of pict on Linux.
set -uo pipefail
bin=$(cd "$1" && pwd) source=$(cd "$2" && pwd) linux=${3:+$(realpath "$3")}
sample=$source/host/samples/sunset.pict seeds=$source/fuzz/seeds/images
corpus=$source/../shared/corpus/pict
# Wine turns the arguments into UTF-16 by the locale's character set, so
# names outside ASCII need a UTF-8 locale (C.UTF-8 is always there).
export LC_ALL=C.UTF-8
work=$(mktemp -d "$bin/pict-exe-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
cp "$sample" sunset.pict

passed=0 failed=0
check() {  # check NAME COMMAND...: passes when COMMAND succeeds
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $name"; fi
}
# pict.exe ARGS...: runs it, keeping status, standard output and error (CR stripped).
pict() {
  status=0
  wine "$bin/pict.exe" "$@" >out.txt 2>err.txt || status=$?
  tr -d '\r' <out.txt >stdout.txt
  tr -d '\r' <err.txt >stderr.txt
}
ok() { [ "$status" = 0 ] || { cat stderr.txt; return 1; }; }
says() { grep -qF -- "$1" "$2" || { echo "expected '$1' in:"; cat "$2"; return 1; }; }
fails() {  # fails STATUS MESSAGE: the last run ended with STATUS, naming its file and MESSAGE
  [ "$status" = "$1" ] || { echo "status $status, expected $1:"; cat stderr.txt; return 1; }
  says "$2" stderr.txt
}
# near A B MEAN: two PPM images of the same size whose samples differ by
# MEAN on average at most, and by no more than 64 anywhere: JPEG decoders
# (WIC's and libjpeg-turbo) differ in how they round and upsample colour,
# most at sharp colour edges; a wrong decode differs by tens.
near() {
  [ "$(head -c 20 "$1" | head -n 2)" = "$(head -c 20 "$2" | head -n 2)" ] &&
    [ "$(wc -c <"$1")" = "$(wc -c <"$2")" ] || { echo "$1 and $2 differ in size"; return 1; }
  { cmp -l "$1" "$2" || true; } | awk -v size="$(wc -c <"$1")" -v most="$3" '
    function octal(s,  v, i) { v = 0; for (i = 1; i <= length(s); i++) v = v * 8 + substr(s, i, 1); return v }
    { d = octal($2) - octal($3); if (d < 0) d = -d; sum += d; if (d > top) top = d }
    END { mean = sum / size; if (mean > most || top > 64) { printf "mean difference %.2f, largest %d\n", mean, top; exit 1 } }'
}
no_leftovers() { [ -z "$(ls -A | grep -vxE "$1")" ] || { echo "left behind:"; ls -A; return 1; }; }

pict info sunset.pict
check "info" eval 'ok && says "192 x 128, 4 bits per pixel" stdout.txt'

# PICT to every kind; the PNG read back through the Windows Imaging
# Component gives the same pixels as the PPM.
pict convert sunset.pict sunset.bmp; check "to BMP" ok
pict convert sunset.pict sunset.ppm; check "to PPM" ok
pict convert sunset.pict sunset.png; check "to PNG" ok
pict convert sunset.png from-png.ppm; check "PNG read back" eval 'ok && cmp -s from-png.ppm sunset.ppm'
pict convert sunset.bmp from-bmp.ppm; check "BMP read back" eval 'ok && cmp -s from-bmp.ppm sunset.ppm'

# Into PICT at every depth the module writes and back; 24 bits keeps every
# pixel, and the 4-bit picture keeps its 16 colours.
for depth in 1 4 8 24; do
  pict convert --depth $depth sunset.ppm d$depth.pict
  check "PPM to $depth-bit PICT" ok
  pict info d$depth.pict
  check "$depth-bit PICT info" eval "ok && says '$depth bits per pixel' stdout.txt"
  pict convert d$depth.pict d$depth.ppm
  check "$depth-bit PICT read back" ok
done
check "24-bit round trip is exact" cmp -s d24.ppm sunset.ppm
check "4-bit round trip of a 16-colour picture is exact" cmp -s d4.ppm sunset.ppm
pict convert sunset.png from-png.pict && pict convert from-png.pict from-png-pict.ppm
check "PNG to PICT to PPM" eval 'ok && cmp -s from-png-pict.ppm sunset.ppm'

# Standard input, read as bytes.
status=0
wine "$bin/pict.exe" convert - stdin.ppm <sunset.pict >/dev/null 2>stderr.txt || status=$?
check "standard input" eval 'ok && cmp -s stdin.ppm sunset.ppm'

# A batch on several threads (each input keeping its folder under -o),
# and a target replaced whole.
mkdir in && cp sunset.pict in/a.pict && cp d8.pict in/b.pict
pict convert --to bmp -o batch in/a.pict in/b.pict
check "batch" eval 'ok && cmp -s batch/in/a.bmp sunset.bmp && [ -s batch/in/b.bmp ]'
pict convert --to ppm -o 'batch2\' 'in\a.pict'
check "batch with Windows separators" eval 'ok && cmp -s batch2/in/a.ppm sunset.ppm'
printf 'old contents, longer than nothing' >target.ppm
pict convert sunset.pict target.ppm
check "replaces a target" eval 'ok && cmp -s target.ppm sunset.ppm'

# Names in other scripts and with spaces, both ways: read by the module
# through the kernel DLL, written by the module (PICT) and by pict.exe
# (PNG, BMP), in a folder so named, and named as they are in messages.
names=("日本 語" "Ελληνικά" "русский файл" "עברית" "☀ sun" "sunset 🌅")
for word in "${names[@]}"; do
  cp sunset.pict "$word.pict"
  pict info "$word.pict"
  check "info of '$word.pict'" eval 'ok && says "$word.pict: 192 x 128" stdout.txt'
  pict convert "$word.pict" "$word.png" && pict convert "$word.png" "$word 24.pict" &&
    pict convert "$word 24.pict" "$word.ppm"
  check "'$word' through PNG and PICT" eval 'ok && cmp -s "$word.ppm" sunset.ppm'
done
pict convert --to bmp -o "出力 ☀" "${names[0]}.pict" "${names[5]}.pict"
check "batch into a folder named in Japanese" eval 'ok && cmp -s "出力 ☀/${names[0]}.bmp" sunset.bmp &&
  cmp -s "出力 ☀/${names[5]}.bmp" sunset.bmp'
pict convert "無い ファイル.pict" out.png
check "a missing file named in Japanese" fails 4 "無い ファイル.pict: "

# Wildcards, which cmd.exe passes on unexpanded: pict.exe expands them.
pict info 'in/*.pict'
check "a wildcard" eval 'ok && says "in/a.pict: 192 x 128" stdout.txt && says "in/b.pict: " stdout.txt'
pict convert --to ppm -o globbed 'in\?.pict' '*語.pict'
check "wildcards in a batch" eval 'ok && cmp -s globbed/in/a.ppm sunset.ppm && [ -s globbed/in/b.ppm ] &&
  cmp -s "globbed/${names[0]}.ppm" sunset.ppm'
pict info 'in/*.none'
check "a wildcard matching nothing" fails 4 "in/*.none: "

# PNG is written to the file as the rows come; an image over the rows or
# columns the encoder takes is refused before anything is written.
{ printf 'P4\n1 1000000\n'; head -c 1000000 /dev/zero; } >tall.pbm
pict convert --max-memory 2M tall.pbm tall.png
check "a PNG a million rows high in 2 MiB" eval 'ok && [ -s tall.png ]'
{ printf 'P4\n1 1000001\n'; head -c 1000001 /dev/zero; } >taller.pbm
{ printf 'P4\n1000001 1\n'; head -c 125001 /dev/zero; } >wider.pbm

# QuickTime JPEG pictures, drawn by the renderer with their images decoded
# by the Windows Imaging Component (the Linux cross-check below compares
# the pixels): no note may say the image was left out.
jpegs=(twelvemonkeys/J19 twelvemonkeys/qt_jpeg twelvemonkeys/qt_mire quickdrawviewer/docs/samples/PhotoShop3Gradient)
for jpeg in "${jpegs[@]}"; do
  pict convert "$corpus/$jpeg.pict" "jpeg-${jpeg##*/}.ppm"
  check "QuickTime JPEG ${jpeg##*/}" eval 'ok && [ -s "jpeg-${jpeg##*/}.ppm" ] && ! grep -qF "not decoded" stderr.txt'
done

# Failures: status, the file named, what was wrong, nothing left behind.
before=$(ls -A | tr '\n' '|')
pict convert missing.pict out.png
check "missing input" fails 4 "missing.pict: "
printf 'hello, not a picture\n' >text.pict
pict convert text.pict out.png
check "not a picture" fails 5 "text.pict: "
pict convert sunset.pict no-such-folder/out.png
check "unwritable target" fails 8 "no-such-folder"
pict convert --depth 16 sunset.ppm out.pict
check "bad depth" fails 2 "--depth"
pict --module missing.dll info sunset.pict
check "missing module" fails 3 "missing.dll"
pict --module "$bin/pictkernel.dll" info sunset.pict
check "a DLL without the entry points" fails 3 "not a PICT filter module"
for image in taller wider; do
  pict convert $image.pbm $image.png
  check "$image than PNG through WIC takes" fails 7 "$image.pbm: "
done
check "failures leave no files" no_leftovers "$(echo "${before}text.pict|out.txt|err.txt|stdout.txt|stderr.txt" | sed 's/|$//')"

# Every small PNG, BMP and PNM image of the fuzzers' seeds (palettes,
# grey, 16-bit, alpha, interlacing, OS/2 and v5 headers, plain PNM) reads.
for seed in "$seeds"/*; do
  name=$(basename "$seed")
  pict convert "$seed" "seed-$name.ppm"
  check "reads $name" ok
done

# JPEG, GIF and TIFF through the Windows Imaging Component: the seeds read
# in one batch (the kind by content: a TIFF named .png reads as TIFF), GIF
# transparency composited on white with its note, WebP refused.
mkdir photos && cp "$source"/fuzz/seeds/photos/*.{jpg,gif,tif} photos/ && cp photos/tiff-deflate.tif photos/tiff-named.png
pict convert --to ppm -o read photos/*
check "reads the JPEG, GIF and TIFF seeds" eval 'ok && [ "$(ls read/photos | wc -l)" = "$(ls photos | wc -l)" ]'
check "a GIF's transparency on white, with a note" says "gif-transparent.gif: note: transparency composited on white" stderr.txt
check "kind by content" cmp -s read/photos/tiff-named.ppm read/photos/tiff-deflate.ppm
pict convert "$source/fuzz/seeds/photos/webp-lossy.webp" out.png
check "WebP refused" fails 6 "webp-lossy.webp: WebP image: this build of pict does not read it"

# JPEG and TIFF written through WIC: TIFF keeps every pixel, palette (the
# 16-colour sunset) or RGB, deflated or LZW; JPEG reads back (and libjpeg
# reads it as WIC does, below).
pict convert sunset.pict sunset.tif && pict convert sunset.tif from-tif.ppm
check "palette TIFF round trip is exact" eval 'ok && cmp -s from-tif.ppm sunset.ppm'
pict convert --compress lzw sunset.ppm rgb.tif && pict convert rgb.tif from-rgb-tif.ppm
check "RGB TIFF round trip is exact" eval 'ok && cmp -s from-rgb-tif.ppm sunset.ppm'
pict convert --quality 90 sunset.pict sunset.jpg && pict convert sunset.jpg from-jpg.ppm
check "JPEG round trip" eval 'ok && [ "$(sed -n 2p from-jpg.ppm)" = "192 128" ]'
{ printf 'P4\n65501 1\n'; head -c 8188 /dev/zero; } >wide.pbm
pict convert wide.pbm wide.jpg
check "wider than a JPEG can be" fails 7 "65501 x 1 pixels is larger than a JPEG can be (65500 x 65500)"

# The EXIF orientation: each of the eight turns and flips of sunset.jpg
# (the Linux cross-check below compares their pixels).
exif() {  # exif ORIENTATION: an APP1 holding just the orientation, after SOI
  head -c 2 sunset.jpg
  printf '\xff\xe1\x00\x22Exif\x00\x00II*\x00\x08\x00\x00\x00\x01\x00\x12\x01\x03\x00\x01\x00\x00\x00'
  printf "\\x0$1\\x00\\x00\\x00\\x00\\x00\\x00\\x00"
  tail -c +3 sunset.jpg
}
mkdir turned && for o in 1 2 3 4 5 6 7 8; do exif $o >turned/o$o.jpg; done
pict convert --to ppm -o turned-read turned/*.jpg
check "eight orientations read" ok
for o in 1 2 3 4 5 6 7 8; do
  size="192 128" && [ $o -ge 5 ] && size="128 192"
  check "orientation $o is $size" eval '[ "$(sed -n 2p turned-read/turned/o$o.ppm)" = "$size" ]'
done

# The resolution, from a JPEG's JFIF header (300 x 150 pixels an inch)
# through PNG, TIFF and PNG again back to JPEG; none where the file
# states none (WIC's 96 stays out).
cp sunset.jpg dense.jpg && printf '\x01\x01\x2c\x00\x96' | dd of=dense.jpg bs=1 seek=13 conv=notrunc 2>/dev/null
pict convert dense.jpg dense.png && pict convert dense.png dense.tif && pict convert dense.tif dense2.png &&
  pict convert dense2.png dense2.jpg
check "resolution kept through PNG and TIFF" eval 'ok && [ "$(od -An -tx1 -j13 -N5 dense2.jpg | tr -d " ")" = 01012c0096 ]'
cp "$seeds/png-rgb-8bit.png" plain.png && pict convert plain.png plain.jpg
check "no resolution where the file has none" eval 'ok && ! grep -q pHYs plain.png &&
  [ "$(od -An -tx1 -j13 -N5 plain.jpg | tr -d " ")" = 0000010001 ]'

# What info tells of them: size, stored depth, palette, resolution (held
# against Linux below).
facts=(photos/* plain.png dense.jpg dense.png dense.tif dense2.png turned/o6.jpg)
pict info "${facts[@]}"
check "info on JPEG, GIF, TIFF and PNG" eval 'ok && says "photos/tiff-palette-rle.tif: TIFF image, 5 x 3, 2 bits per pixel, palette" stdout.txt &&
  says "dense.tif: TIFF image, 192 x 128, 24 bits per pixel, direct colour, 300 x 150 dpi" stdout.txt'
cp stdout.txt facts.txt

# Hostile files refused before WIC reads them, with the statuses and words
# of pict on Linux (compared below): cut short, or claiming sizes their
# files cannot fill.
tiff() {  # tiff WIDTH_AND_LENGTH: a grey TIFF claiming that size (4 bytes, little-endian), one byte of data
  printf 'II*\x00\x08\x00\x00\x00\x06\x00\x00\x01\x04\x00\x01\x00\x00\x00%b\x01\x01\x04\x00\x01\x00\x00\x00%b' "$1" "$1"
  printf '\x02\x01\x03\x00\x01\x00\x00\x00\x08\x00\x00\x00\x06\x01\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00'
  printf '\x11\x01\x04\x00\x01\x00\x00\x00\x56\x00\x00\x00\x17\x01\x04\x00\x01\x00\x00\x00\x01\x00\x00\x00'
  printf '\x00\x00\x00\x00\x00'
}
mkdir hostile
head -c $(($(wc -c <sunset.jpg) / 2)) sunset.jpg >hostile/cut.jpg
head -c 60 photos/gif-interlaced.gif >hostile/cut.gif
{ head -c 6 photos/gif-transparent.gif; printf '\xff\xff\xff\xff'; tail -c +11 photos/gif-transparent.gif; } >hostile/screen.gif
tiff '\xa0\x86\x01\x00' >hostile/huge.tif
tiff '\x80\x3e\x00\x00' >hostile/unfillable.tif
hostile=("cut.jpg 5 damaged JPEG: file ends inside the pixel data"
  "cut.gif 5 damaged GIF: file ends inside the pixel data"
  "screen.gif 7 image of 65535 x 65535 pixels is over --max-pixels"
  "huge.tif 7 image of 100000 x 100000 pixels is over --max-pixels"
  "unfillable.tif 7 image of 16000 x 16000 pixels from a file of 87 bytes: more than its data can fill")
for case in "${hostile[@]}"; do
  read -r file code words <<<"$case"
  pict convert "hostile/$file" hostile.ppm
  check "hostile $file" fails "$code" "hostile/$file: $words"
  cp stderr.txt "hostile/$file.txt"
done
# A strip WIC decodes at once is asked of the budget first.
{ tiff '\x80\x3e\x00\x00'; head -c 300000 /dev/zero; } >strip.tif
pict convert --max-memory 100M strip.tif strip.ppm
check "a TIFF strip over the budget" fails 7 "a TIFF strip of 16000 rows of 16000 pixels (decoded at once by the Windows Imaging Component)"

# The same bytes as pict on Linux, and PNG written through the Windows
# Imaging Component read by libpng.
if [ -n "$linux" ]; then
  for seed in "$seeds"/*; do
    name=$(basename "$seed")
    "$linux" convert "$seed" "linux-seed-$name.ppm" 2>/dev/null
    check "$name read as on Linux" cmp -s "seed-$name.ppm" "linux-seed-$name.ppm"
  done
  "$linux" convert sunset.png linux-from-png.ppm
  check "libpng reads the PNG" cmp -s linux-from-png.ppm sunset.ppm
  for out in sunset.bmp sunset.ppm d1.pict d4.pict d8.pict d24.pict; do
    rm -f "linux-$out"
    case $out in
      *.pict) "$linux" convert --depth "${out//[!0-9]/}" sunset.ppm "linux-$out" 2>/dev/null ;;
      *) "$linux" convert sunset.pict "linux-$out" 2>/dev/null ;;
    esac
    check "$out as on Linux" cmp -s "$out" "linux-$out"
  done
  "$linux" convert tall.png linux-tall.pbm
  check "libpng reads the PNG a million rows high" cmp -s linux-tall.pbm tall.pbm
  for jpeg in "${jpegs[@]}"; do
    "$linux" convert "$corpus/$jpeg.pict" "linux-jpeg-${jpeg##*/}.ppm" 2>/dev/null
    check "QuickTime JPEG ${jpeg##*/} as on Linux" near "jpeg-${jpeg##*/}.ppm" "linux-jpeg-${jpeg##*/}.ppm" 5
  done
  # The photographs: GIF and TIFF pixel for pixel, JPEG near (the seeds are
  # 5 x 3 pixels of sharp colour edges, where decoders differ most); the
  # orientations; hostile files in the same words; what WIC wrote.
  for photo in photos/*; do
    name=$(basename "${photo%.*}")
    "$linux" convert "$photo" "linux-$name.ppm" 2>/dev/null
    case $photo in
      *.jpg) check "$name read as on Linux" near "read/photos/$name.ppm" "linux-$name.ppm" 8 ;;
      *) check "$name read as on Linux" cmp -s "read/photos/$name.ppm" "linux-$name.ppm" ;;
    esac
  done
  for o in 1 2 3 4 5 6 7 8; do
    "$linux" convert "turned/o$o.jpg" "linux-o$o.ppm" 2>/dev/null
    check "orientation $o as on Linux" near "turned-read/turned/o$o.ppm" "linux-o$o.ppm" 2
  done
  for case in "${hostile[@]}"; do
    read -r file _ <<<"$case"
    "$linux" convert "hostile/$file" hostile.ppm 2>"hostile/linux-$file.txt"
    check "hostile $file in the words of Linux" cmp -s "hostile/$file.txt" "hostile/linux-$file.txt"
  done
  "$linux" info "${facts[@]}" >linux-facts.txt
  check "info as on Linux" cmp -s facts.txt linux-facts.txt
  "$linux" convert sunset.tif linux-from-tif.ppm && "$linux" convert rgb.tif linux-from-rgb-tif.ppm
  check "libtiff reads the TIFFs" eval 'cmp -s linux-from-tif.ppm sunset.ppm && cmp -s linux-from-rgb-tif.ppm sunset.ppm'
  "$linux" convert sunset.jpg linux-from-jpg.ppm
  check "libjpeg reads the JPEG as WIC does" near linux-from-jpg.ppm from-jpg.ppm 2
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
