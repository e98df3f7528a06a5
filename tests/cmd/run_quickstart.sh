#!/bin/bash
# The README's main job (scripts/quickstart.sh): it must start a simulated unit,
# capture 3 s at 8000 samples/s into a csv file, stop the unit and name the file.
# Run with the programs of this build, and as from a fresh clone with every
# package installed: there its build step must build the two programs the job
# runs and nothing else, print a short summary instead of the build's lines,
# keep those in its log, and show the log when the build fails. cmake and
# dpkg-query are stand-ins there: the stand-in build puts this build's
# programs where the real one would. Arguments: build dir, source dir.
set -euo pipefail
build="$1"
src="$2"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT

fail(){ cat "$dir/log"; echo "FAIL: $*"; exit 1; }

# check_capture CSV: 24000 lines of 16 channels with the values the unit sent.
check_capture(){
	grep -qx "  $1" "$dir/log" || fail "the file is not named"
	grep -q "^Stopping the simulated unit" "$dir/log" || fail "the unit is not stopped"
	[ "$(wc -l <"$1")" -eq 24000 ] || fail "expected 24000 lines, got $(wc -l <"$1")"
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
		END { exit bad }' "$1" || fail "values differ from what the unit sent"
}

# The programs of this build.
out="$dir/capture.csv"
KALTRION_QUICKSTART_BIN="$build" KALTRION_QUICKSTART_OUT="$out" \
	bash "$src/scripts/quickstart.sh" >"$dir/log" 2>&1 || fail "quickstart failed"
check_capture "$out"

# A fresh clone: the scripts, and stand-ins for the package query and for cmake.
clone="$dir/clone"
mkdir -p "$clone" "$dir/bin"
cp -r "$src/scripts" "$clone/"
cat >"$dir/bin/dpkg-query" <<'EOF'
#!/bin/sh
printf 'install ok installed'
EOF
cat >"$dir/bin/cmake" <<'EOF'
#!/bin/bash
# Runs in the clone (scripts/build.sh changes there). Notes every call.
echo "$*" >>"$QUICKSTART_CMAKE_CALLS"
[ "$1" = --build ] || { mkdir -p build; exit 0; }
echo "[1/3] Building CXX object libTarq/CMakeFiles/tarq.dir/BString.cpp.o"
if [ -n "${QUICKSTART_BUILD_FAILS:-}" ]; then
	echo "FAILED: libTarq/CMakeFiles/tarq.dir/BString.cpp.o"
	echo "libTarq/BString.cpp:1:1: error: the stand-in compiler refuses"
	exit 1
fi
echo "[2/3] Linking CXX executable cmd/kaltrion-cmd"
echo "[3/3] Linking CXX executable sim/kaltrion-sim"
mkdir -p build/cmd build/sim
cp "$QUICKSTART_PROGRAMS/cmd/kaltrion-cmd" build/cmd/
cp "$QUICKSTART_PROGRAMS/sim/kaltrion-sim" build/sim/
EOF
chmod +x "$dir/bin/dpkg-query" "$dir/bin/cmake"
export QUICKSTART_CMAKE_CALLS="$dir/cmake-calls" QUICKSTART_PROGRAMS="$build"

PATH="$dir/bin:$PATH" bash "$clone/scripts/quickstart.sh" >"$dir/log" 2>&1 || fail "quickstart from a fresh clone failed"
check_capture "$clone/build/quickstart-capture.csv"
[ "$(grep -c -- '--build' "$dir/cmake-calls")" -eq 1 ] || fail "not one build: $(cat "$dir/cmake-calls")"
grep -qx -- '--build --preset default --target kaltrion-cmd kaltrion-sim' "$dir/cmake-calls" \
	|| fail "the build is not of the two programs: $(cat "$dir/cmake-calls")"
grep -qx -- '--preset default' "$dir/cmake-calls" || fail "not configured with the default preset"
! grep -q '^\[' "$dir/log" || fail "the build's lines are printed"
grep -q "^Built in [0-9]* s (3 build steps; log: build/quickstart-build.log)" "$dir/log" || fail "no build summary"
grep -q '^\[3/3\] Linking CXX executable sim/kaltrion-sim' "$clone/build/quickstart-build.log" || fail "the build's log lacks its lines"
[ "$(wc -l <"$dir/log")" -le 16 ] || fail "$(wc -l <"$dir/log") lines printed"

# A build that fails: its log is shown, the job does not start.
rm -rf "$clone/build"
if QUICKSTART_BUILD_FAILS=1 PATH="$dir/bin:$PATH" bash "$clone/scripts/quickstart.sh" >"$dir/log" 2>&1; then
	fail "quickstart succeeded although its build failed"
fi
grep -q "^The build failed; its log (.*build/quickstart-build.log):" "$dir/log" || fail "no word of the failure"
grep -q "error: the stand-in compiler refuses" "$dir/log" || fail "the build's log is not shown"
! grep -q "^Starting a simulated unit" "$dir/log" || fail "the job started without its programs"
echo "PASS"
