#!/bin/bash
# The front ends (cli/, app/dialog/) include no emulation and no chip
# model: they reach the backends through app/backend_set.h, so a change to
# an emulated driver or the chip model rebuilds only the library that makes
# the backends. Read from what the compiler recorded (ninja's deps log).
# gfx/linux/driver_personality.h is the real Linux backend's (its hints
# read it), not the emulation's.
# Usage: front_end_includes.sh NINJA BUILD_DIR
set -euo pipefail
ninja=$1 build=$2
"$ninja" -C "$build" -t deps | awk '
    /^[^ ]/ { object = $1; sub(/:$/, "", object); front = object ~ /^(cli|app\/dialog)\//; fronts += front; next }
    !front { next }
    {
        header = $1
        if (header ~ /(^|\/)(sim|emulated)\/[^\/]*$/ || header ~ /_model\.h$/ ||
            (header ~ /(^|\/)simknobs\// && header !~ /simknobs\/(sim_handle|dotted_number)\.h$/)) {
            print object ": " header
            bad++
        }
    }
    END {
        if (fronts < 10) { print "only " fronts " objects of cli/ and app/dialog/ in the deps log: build first"; exit 1 }
        if (bad) { print bad " includes of an emulation or the chip model in the front ends"; exit 1 }
        print fronts " objects of cli/ and app/dialog/, none including an emulation"
    }'
