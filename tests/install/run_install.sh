#!/bin/bash
# Installs the build into a scratch prefix and builds programs outside the tree
# against the installed headers, libraries and relocatable objects, the way a
# user's program would.
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/kaltrion-cmd bin/kaltrion-sim lib/libkaltrion.a lib/libtarq.a \
	include/kaltrion/BString.h include/kaltrion/VrexMc1.h include/kaltrion/KaltrionD.h \
	include/kaltrion/KaltrionB.h include/kaltrion/KaltrionUnit.h include/kaltrion/KaltrionUnits.h \
	include/kaltrion/DataFile.h include/kaltrion/Dfu.h include/kaltrion/KaltrionLib.h \
	include/kaltrion/KaltrionJson.h lib/kaltrion/KaltrionLib.o lib/kaltrion/BMdns.o lib/kaltrion/CommsSerial.o; do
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
# The build's own compiler; a sanitizer build's libraries need the same runtime in the program.
cxx="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")"
san="$(sed -n 's/^KALTRION_SANITIZE:STRING=//p' "$build/CMakeCache.txt")"
flags=""
[ "$san" = "address" ] && flags="-fsanitize=address,undefined"
[ "$san" = "thread" ] && flags="-fsanitize=thread"
[ "$san" = "undefined" ] && flags="-fsanitize=undefined"
"${cxx:-g++}" -std=c++17 -Wall -Wextra $flags "$prefix/outside.cpp" -I"$prefix/include/kaltrion" -L"$prefix/lib" \
	-lkaltrion -ltarq -lusb-1.0 -pthread -o "$prefix/outside"
out="$("$prefix/outside")"
[ "$out" = "Run 0" ] || { echo "unexpected output: $out"; exit 1; }

# The relocatable objects: the JSON object and the multicast-DNS and serial
# objects, linked with the two libraries and nothing more.
cat >"$prefix/objects.cpp" <<'CPP'
#include "KaltrionLib.h"
#include "BMdns.h"
#include "CommsSerial.h"
#include <stdio.h>
int main(){
	KaltrionApi::Version		v;
	KaltrionApi::CommsSerial	serial;
	BUInt8				query[BMdns::queryLength];

	v.ver0 = 1;
	BMdns::buildQuery(0x1234, query);
	BError	err = serial.connect("/nonexistent/tty");
	printf("%s %u %s\n", toBStringJson("v", v).retStr(), query[0], err.getString().retStr());
	return 0;
}
CPP
obj="$prefix/lib/kaltrion"
"${cxx:-g++}" -std=c++17 -Wall -Wextra $flags "$prefix/objects.cpp" "$obj/KaltrionLib.o" "$obj/BMdns.o" "$obj/CommsSerial.o" \
	-I"$prefix/include/kaltrion" -L"$prefix/lib" -lkaltrion -ltarq -lusb-1.0 -pthread -o "$prefix/objects"
out="$("$prefix/objects")"
[ "$out" = '"v":{"type":0,"ver0":1,"ver1":0,"ver2":0} 18 Unable to open serial port' ] ||
	{ echo "unexpected output of the objects program: $out"; exit 1; }

# The Python module, when built, imports from <prefix>/lib/python3.11/dist-packages.
if grep -q '^KALTRION_BUILD_PYTHON:BOOL=ON' "$build/CMakeCache.txt"; then
	py="$(sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p' "$build/CMakeCache.txt")"
	pydir="$(sed -n 's/^KALTRION_PY_INSTALL_DIR:STRING=//p' "$build/CMakeCache.txt")"
	ls "$prefix/$pydir"/_kaltrion*.so >/dev/null || { echo "missing after install: $pydir/_kaltrion*.so"; exit 1; }
	out="$(cd / && PYTHONPATH="$prefix/$pydir" "$py" -c \
		'import kaltrion; print(kaltrion.__file__.rsplit("/", 1)[0], kaltrion.cvar.VrexMc1Magic)')"
	[ "$out" = "$prefix/$pydir 21826" ] || { echo "unexpected Python output: $out"; exit 1; }
	echo "3 passed, 0 failed"
else
	echo "2 passed, 0 failed"
fi
