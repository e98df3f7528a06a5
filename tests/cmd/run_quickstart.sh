#!/bin/bash
# The README's main job (scripts/quickstart.sh) with the programs of this build:
# it must start a simulated unit, capture 3 s at 8000 samples/s into a csv file,
# stop the unit and name the file. Arguments: build dir, source dir.
set -euo pipefail
build="$1"
src="$2"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
out="$dir/capture.csv"

KALTRION_QUICKSTART_BIN="$build" KALTRION_QUICKSTART_OUT="$out" \
	bash "$src/scripts/quickstart.sh" >"$dir/log" 2>&1 || { cat "$dir/log"; echo "FAIL: quickstart failed"; exit 1; }

fail(){ cat "$dir/log"; echo "FAIL: $*"; exit 1; }
grep -qx "  $out" "$dir/log" || fail "the file is not named"
grep -q "^Stopping the simulated unit" "$dir/log" || fail "the unit is not stopped"
[ "$(wc -l <"$out")" -eq 24000 ] || fail "expected 24000 lines, got $(wc -l <"$out")"
# Sample n, analogue channel c: (n * 8 + c) mod 65536 + 0.25; channel 8 + b: bit b of n mod 256.
awk -F, '
	NF != 16 { print "line " NR ": " NF " fields"; bad = 1; exit }
	{
		n = NR - 1
		for(c = 0; c < 8; c++)
			if($(c + 1) + 0 != (n * 8 + c) % 65536 + 0.25){ print "line " NR " channel " c ": " $(c + 1); bad = 1; exit }
		for(b = 0; b < 8; b++)
			if($(b + 9) + 0 != int((n % 256) / 2 ^ b) % 2){ print "line " NR " channel " b + 8 ": " $(b + 9); bad = 1; exit }
	}
	END { exit bad }' "$out" || fail "values differ from what the unit sent"
echo "PASS"
