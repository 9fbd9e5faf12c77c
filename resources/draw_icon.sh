#!/usr/bin/env bash
# Draws the program's icon: a converter chip (dark body, gold pins) with a
# green arrow writing into it. Made at build time; the .ico is not kept in git.
# Usage: draw_icon.sh OUT.ico
set -euo pipefail
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in 48 32 16; do
    s=$((size * 4))  # drawn large, then scaled down smoothly
    /usr/bin/convert -size ${s}x${s} xc:none \
        -fill '#c8a040' \
        -draw "rectangle $((s*7/48)),$((s*23/48)) $((s*41/48)),$((s*26/48))" \
        -draw "rectangle $((s*7/48)),$((s*29/48)) $((s*41/48)),$((s*32/48))" \
        -draw "rectangle $((s*7/48)),$((s*35/48)) $((s*41/48)),$((s*38/48))" \
        -fill '#20304a' -stroke '#0c1424' -strokewidth $((s/48+1)) \
        -draw "roundrectangle $((s*11/48)),$((s*20/48)) $((s*37/48)),$((s*42/48)) $((s/16)),$((s/16))" \
        -stroke none -fill '#5f8fd0' \
        -draw "circle $((s*15/48)),$((s*24/48)) $((s*16/48)),$((s*25/48))" \
        -fill '#38b040' -stroke '#1c6020' -strokewidth $((s/64+1)) \
        -draw "polygon $((s*20/48)),$((s*2/48)) $((s*28/48)),$((s*2/48)) $((s*28/48)),$((s*16/48)) $((s*35/48)),$((s*16/48)) $((s*24/48)),$((s*30/48)) $((s*13/48)),$((s*16/48)) $((s*20/48)),$((s*16/48))" \
        -resize ${size}x${size} "PNG32:$work/icon$size.png"
done
/usr/bin/convert "$work/icon48.png" "$work/icon32.png" "$work/icon16.png" "$out"
