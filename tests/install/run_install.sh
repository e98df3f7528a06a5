#!/bin/bash
# Installs the build into a scratch prefix and builds a program outside the tree
# against the installed headers and libraries, the way a user's program would.
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/kaltrion-cmd bin/kaltrion-sim lib/libkaltrion.a lib/libtarq.a \
	include/kaltrion/BString.h include/kaltrion/VrexMc1.h include/kaltrion/KaltrionD.h \
	include/kaltrion/KaltrionB.h include/kaltrion/KaltrionUnit.h include/kaltrion/KaltrionUnits.h \
	include/kaltrion/DataFile.h include/kaltrion/Dfu.h; do
	[ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done

cat >"$prefix/outside.cpp" <<'CPP'
#include "KaltrionUnits.h"
#include "DataFile.h"
#include <stdio.h>
int main(){
	KaltrionApi::KaltrionUnits	units;
	BString				s = KaltrionApi::toBString(KaltrionApi::ModeRun);

	printf("%s %u\n", s.retStr(), units.unitsNum());
	return 0;
}
CPP
# A sanitizer build's libraries need the same runtime in the program.
san="$(sed -n 's/^KALTRION_SANITIZE:STRING=//p' "$build/CMakeCache.txt")"
flags=""
[ "$san" = "address" ] && flags="-fsanitize=address,undefined"
[ "$san" = "thread" ] && flags="-fsanitize=thread"
g++ -std=c++17 -Wall -Wextra $flags "$prefix/outside.cpp" -I"$prefix/include/kaltrion" -L"$prefix/lib" \
	-lkaltrion -ltarq -lusb-1.0 -pthread -o "$prefix/outside"
out="$("$prefix/outside")"
[ "$out" = "Run 0" ] || { echo "unexpected output: $out"; exit 1; }
echo "1 passed, 0 failed"
