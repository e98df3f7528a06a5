#!/bin/bash
# The KaltrionLib object as a user's program gets it: installs the build into a
# scratch prefix, links programs outside the tree with the installed objects and
# libraries, and checks
# - the printer (no routines of its own) under de_DE.UTF-8, its texts read
#   strictly by Python's json module and compared field by field;
# - that a program defining all three number and table routines itself links,
#   uses its own, and never loads the library's member that holds them;
# - that a program defining only one of them links (the library's are weak).
# Exit 77 (skipped) when the de_DE.UTF-8 locale cannot be made.
set -euo pipefail
build="$1"
src="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
# The build's own compiler; a sanitizer build's libraries need the same runtime in the program.
cxx="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")"
san="$(sed -n 's/^KALTRION_SANITIZE:STRING=//p' "$build/CMakeCache.txt")"
flags=""
[ "$san" = "address" ] && flags="-fsanitize=address,undefined"
[ "$san" = "thread" ] && flags="-fsanitize=thread"
[ "$san" = "undefined" ] && flags="-fsanitize=undefined"
objs="$prefix/lib/kaltrion/KaltrionLib.o $prefix/lib/kaltrion/CommsSerial.o $prefix/lib/kaltrion/BMdns.o"
link() {	# link <program> <sources...>
	local out="$1"; shift
	"${cxx:-g++}" -std=c++17 -Wall -Wextra -Werror $flags "$@" $objs -I"$prefix/include/kaltrion" -I"$src/tests/tools" \
		-L"$prefix/lib" -lkaltrion -ltarq -lusb-1.0 -pthread -Wl,-Map,"$work/$out.map" -o "$work/$out"
}
loads_json_member() {	# true when the link map shows the member with the routines loaded
	grep -q 'libkaltrion\.a(KaltrionJson\.cpp\.o)' "$work/$1.map"
}
passed=0

link printer "$src/tests/kaltrion-lib/kaltrionlib_printer.cpp" "$src/tests/tools/GermanLocale.cpp"
loads_json_member printer || { echo "printer: the library's routines were not linked"; exit 1; }
rc=0
"$work/printer" >"$work/printer.txt" || rc=$?
# A missing locale is a skip, but not in CI (CI=true), whose scripts install every tool.
[ "$rc" = 77 ] && { echo "skipped: de_DE.UTF-8 cannot be made"; [ "${CI:-}" = true ] && exit 1; exit 77; }
[ "$rc" = 0 ] || { echo "printer failed with $rc"; exit 1; }
/usr/bin/python3 "$src/tests/kaltrion-lib/check_kaltrionlib_json.py" "$work/printer.txt"
passed=$((passed + 1))

# The program's own routines: UInt8 as a string "u<n>", Float32 as "f", any table as "table".
cat >"$work/own.h" <<'CPP'
#include "KaltrionLib.h"
#include <stdio.h>
#define OWN_UINT8 BString toBStringJson(BString name, BUInt8 v){ return BString("\"") + name + "\":\"u" + BString(unsigned(v)) + "\""; }
#define OWN_FLOAT32 BString toBStringJson(BString name, BFloat32){ return BString("\"") + name + "\":\"f\""; }
#define OWN_TABLE BString toBStringJson(BString name, const BObjMember*, const void*, BList<BString>){ return BString("\"") + name + "\":\"table\""; }
static void printAll(){
	KaltrionApi::Version		v;
	KaltrionApi::AlarmConfig	a;
	KaltrionApi::NodeInfo		n;

	v.ver2 = 7;
	a.mode = KaltrionApi::AlarmModeHigh;
	a.outputChannel = 3;
	printf("%s\n%s\n%s\n", toBStringJson("v", v).retStr(), toBStringJson("a", a).retStr(), toBStringJson("n", n).retStr());
}
CPP
printf '#include "own.h"\nOWN_UINT8\nOWN_FLOAT32\nOWN_TABLE\nint main(){ printAll(); return 0; }\n' >"$work/all.cpp"
printf '#include "own.h"\nOWN_FLOAT32\nint main(){ printAll(); return 0; }\n' >"$work/one.cpp"

link all "$work/all.cpp"
! loads_json_member all || { echo "all: the library's member was loaded although the program defines all three"; exit 1; }
want='"v":{"type":"u0","ver0":"u0","ver1":"u0","ver2":"u7"}
"a":{"mode":"High","output":"Off","outputChannel":"u3","levelHigh":"f","levelLow":"f"}
"n":"table"'
out="$("$work/all")"
[ "$out" = "$want" ] || { echo "all: unexpected output:"; echo "$out"; exit 1; }
passed=$((passed + 1))

link one "$work/one.cpp"
want='"v":{"type":0,"ver0":0,"ver1":0,"ver2":7}
"a":{"mode":"High","output":"Off","outputChannel":3,"levelHigh":"f","levelLow":"f"}'
out="$("$work/one" | head -2)"
[ "$out" = "$want" ] || { echo "one: unexpected output:"; echo "$out"; exit 1; }
passed=$((passed + 1))
echo "$passed passed, 0 failed"
