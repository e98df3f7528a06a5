#!/bin/bash
# A capture's cost against plain yardsticks, whole programs timed side by side
# in paired runs (A B A B ...), each row with min / median / max:
#  1. a 13-sample csv capture (kaltrion-cmd -s 8000 -c 13 from a paced
#     kaltrion-sim) against sigrok-cli writing 13 samples of its demo driver
#     to csv: wall time and peak memory, A/B of each pair;
#  2. 1,000,000 samples to csv from kaltrion-sim --fast against sigrok-cli's
#     1,000,000 csv rows (demo driver at 1 GHz, so that it is not paced):
#     rate of A over rate of B per pair (our rows carry 16 values with six
#     decimals, sigrok's 16 single digits: 5.5 times the bytes);
#  3. 1,000,000 samples to kaltr from kaltrion-sim --fast against fwrite_loop
#     writing the same number of bytes in records of the same size: rate of A
#     over rate of B per pair;
#  4. one call's round trip through the unit connection's transport against a
#     bare ping-pong of the same bytes (bench_vrexmc1, when built).
# sigrok-cli is a yardstick only (a general logic-analyser program): rows 1
# and 2 are left out without it. Files go to a temporary folder on the disk
# of /tmp and are overwritten in each run, by both programs alike.
#
# Runs itself in a private network namespace (unshare -n). Not run by CI.
#
# Usage: bench/capture_bench.sh [-b build dir] [-n runs (default 9)] [-r rows (default "1 2 3 4")]
set -uo pipefail
cd "$(dirname "$0")/.."

if [ -z "${KALTRION_BENCH_NS:-}" ]; then
	ns="-n"
	unshare -n true 2>/dev/null || ns="-rn"
	exec unshare $ns env KALTRION_BENCH_NS=1 "$0" "$@"
fi
ip link set lo up

build=build
runs=9
rows="1 2 3 4"
while [ $# -gt 0 ]; do
	case "$1" in
	-b) build="$2"; shift 2;;
	-n) runs="$2"; shift 2;;
	-r) rows="$2"; shift 2;;
	*) sed -n '2,/^set -uo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 2;;
	esac
done
build="$(cd "$build" && pwd)"
sim="$build/sim/kaltrion-sim"
cmd="$build/cmd/kaltrion-cmd"
fwrite="$build/bench/fwrite_loop"
for p in "$sim" "$cmd" "$fwrite"; do
	[ -x "$p" ] || { echo "missing $p: build first (scripts/build.sh)"; exit 1; }
done
sigrok="$(command -v sigrok-cli || true)"

work="$(mktemp -d)"
sims=""
cleanup(){
	[ -n "$sims" ] && kill -TERM $sims 2>/dev/null && wait $sims 2>/dev/null
	rm -rf "$work"
}
trap cleanup EXIT

# start_sim ADDRESS [options]
start_sim(){
	local address=$1 k
	shift
	"$sim" --address "$address" --no-pty "$@" >"$work/sim-$address.log" 2>&1 &
	sims="$sims $!"
	for k in $(seq 100); do grep -q '^tcp ' "$work/sim-$address.log" && break; sleep 0.1; done
	grep -q '^tcp ' "$work/sim-$address.log" || { echo "kaltrion-sim did not start"; exit 1; }
}

# timed NAME CMD...: one run; appends "wall_s peak_kib status" to $work/NAME.
timed(){
	local name=$1 t0 t1 status
	shift
	t0=$EPOCHREALTIME
	/usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>"$work/$name.err"
	status=$?
	t1=$EPOCHREALTIME
	echo "$t0 $t1 $(tail -1 "$work/rss") $status" | awk '{ printf "%.6f %s %s\n", $2 - $1, $3, $4 }' >>"$work/$name"
}

# stats FILE COLUMN [SCALE]: min median max of a column.
stats(){
	awk -v c="$2" -v s="${3:-1}" '{ print $c * s }' "$1" | sort -g |
		awk '{ v[NR] = $1 } END { if (NR) printf "%10.4f %10.4f %10.4f", v[1], v[int((NR + 1) / 2)], v[NR]; else printf "%32s", "-" }'
}

# ratio A B: per pair, B's wall over A's (rate of A over rate of B).
ratios(){ paste "$work/$1" "$work/$2" | awk '{ if ($1 > 0) print $4 / $1 }' >"$work/ratio"; }
failed(){ awk '$3 != 0 { n++ } END { print n + 0 }' "$work/$1"; }

# pairs NAME_A NAME_B CMD_A -- CMD_B
pairs(){
	local a=$1 b=$2 i
	shift 2
	local -a ca=() cb=()
	while [ "$1" != "--" ]; do ca+=("$1"); shift; done
	shift
	cb=("$@")
	rm -f "$work/$a" "$work/$b"
	"${ca[@]}" >/dev/null 2>&1; "${cb[@]}" >/dev/null 2>&1		# warm-up
	for i in $(seq "$runs"); do
		timed "$a" "${ca[@]}"
		timed "$b" "${cb[@]}"
	done
}

echo "capture bench: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $runs paired runs; min median max"

for row in $rows; do
	case $row in
	1)
		[ -n "$sigrok" ] || { echo "row 1: sigrok-cli not installed, left out"; continue; }
		start_sim 127.0.0.71
		pairs cmd13 sigrok13 "$cmd" -d vrexn://127.0.0.71 -s 8000 -c 13 -f csv -o "$work/c13.csv" -- \
			"$sigrok" -d demo:analog_channels=0:logic_channels=16 -c samplerate=1000000 --samples 13 -O csv -o "$work/s13.csv"
		paste "$work/cmd13" "$work/sigrok13" | awk '{ if ($4 > 0) print $1 / $4 }' >"$work/ratio"
		echo "1. 13-sample csv capture, whole process ($(failed cmd13) of $runs failed)"
		printf "   %-34s %s s\n" "kaltrion-cmd wall" "$(stats "$work/cmd13" 1)"
		printf "   %-34s %s s\n" "sigrok-cli wall" "$(stats "$work/sigrok13" 1)"
		printf "   %-34s %s\n" "wall A/B (target <= 0.5)" "$(stats "$work/ratio" 1)"
		printf "   %-34s %s MiB\n" "kaltrion-cmd peak RSS (target <= 20)" "$(stats "$work/cmd13" 2 0.0009765625)"
		printf "   %-34s %s MiB\n" "sigrok-cli peak RSS" "$(stats "$work/sigrok13" 2 0.0009765625)"
		;;
	2)
		[ -n "$sigrok" ] || { echo "row 2: sigrok-cli not installed, left out"; continue; }
		start_sim 127.0.0.72 --fast
		pairs cmd1m sigrok1m "$cmd" -d vrexn://127.0.0.72 -s 1000000 -c 1000000 -f csv -o "$work/c1m.csv" -- \
			"$sigrok" -d demo:analog_channels=0:logic_channels=16 -c samplerate=1000000000 --samples 1000000 -O csv -o "$work/s1m.csv"
		ratios cmd1m sigrok1m
		echo "2. 1,000,000 samples to csv from a fast unit ($(failed cmd1m) of $runs failed; $(stat -c %s "$work/c1m.csv") against $(stat -c %s "$work/s1m.csv") bytes)"
		printf "   %-34s %s s\n" "kaltrion-cmd wall" "$(stats "$work/cmd1m" 1)"
		printf "   %-34s %s s\n" "sigrok-cli wall" "$(stats "$work/sigrok1m" 1)"
		printf "   %-34s %s\n" "rate A/B (target >= 4)" "$(stats "$work/ratio" 1)"
		printf "   %-34s %s MiB\n" "kaltrion-cmd peak RSS" "$(stats "$work/cmd1m" 2 0.0009765625)"
		rm -f "$work/c1m.csv" "$work/s1m.csv"
		;;
	3)
		start_sim 127.0.0.73 --fast
		"$cmd" -d vrexn://127.0.0.73 -s 1000000 -c 1000000 -f kaltr -o "$work/k1m.kaltr" >/dev/null 2>&1
		size=$(stat -c %s "$work/k1m.kaltr")
		pairs kaltr1m fwrite1m "$cmd" -d vrexn://127.0.0.73 -s 1000000 -c 1000000 -f kaltr -o "$work/k1m.kaltr" -- \
			"$fwrite" "$size" 876 "$work/f1m.bin"
		ratios kaltr1m fwrite1m
		echo "3. 1,000,000 samples to kaltr from a fast unit against an fwrite loop of its $size bytes ($(failed kaltr1m) of $runs failed)"
		printf "   %-34s %s s\n" "kaltrion-cmd wall" "$(stats "$work/kaltr1m" 1)"
		printf "   %-34s %s s\n" "fwrite_loop wall" "$(stats "$work/fwrite1m" 1)"
		printf "   %-34s %s\n" "rate A/B (target >= 0.5)" "$(stats "$work/ratio" 1)"
		rm -f "$work/k1m.kaltr" "$work/f1m.bin"
		;;
	4)
		if [ ! -x "$build/bench/bench_vrexmc1" ]; then
			echo "row 4: bench_vrexmc1 not built (Google Benchmark missing), left out"
			continue
		fi
		echo "4. one call's round trip against a bare ping-pong of the same bytes (target <= 1.3)"
		"$build/bench/bench_vrexmc1" --benchmark_filter='BM_RoundTripRatio' --benchmark_repetitions="$runs" 2>/dev/null |
			awk '/^BM_RoundTripRatio[A-Za-z]*\/real_time / { n = $1; sub("/real_time", "", n); for (i = 1; i <= NF; i++) if ($i ~ /^ratio=/) { sub("ratio=", "", $i); print n, $i } }' |
			sort -k1,1 -k2g | awk '{ v[$1] = v[$1] " " $2; c[$1]++ } END { for (k in v) { split(substr(v[k], 2), a, " "); printf "   %-34s %10.4f %10.4f %10.4f\n", k " ratio", a[1], a[int((c[k] + 1) / 2)], a[c[k]] } }'
		;;
	esac
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
