#!/bin/bash
# The instrument in real time: N simulated units served by one kaltrion-sim
# process (--units N: unit n on its own address 127.0.1.<n>, pushing its blocks
# at the real sample rate), captured through one KaltrionUnits instrument
# (bench/instrument_capture) to kaltr and to csv. For each N and format it
# prints: elapsed over data time (1.00 = real time), CPU of the capture process
# in cores, CPU of the simulator process in cores over the same time (the
# instrument, apart from the host), blocks given up (dataOverruns), resident
# memory of the capture process at its peak, and samples written of those
# asked. With
# --syscalls it also counts the system calls of the units' receive threads
# (perf stat) per unit block. Then the in-process feed (bench_merge: unit
# blocks a second through the merge and one output stream, no sockets).
#
# Runs itself in a private network namespace (unshare -n), so the addresses are
# its own and other tests on the machine cannot collide with it. Not run by CI.
#
# Usage: bench/instrument_bench.sh [options]
#   -b DIR	build directory (default build)
#   -n LIST	unit counts (default "1 4 8 16 32")
#   -f LIST	formats (default "kaltr csv")
#   -t S	seconds of data per capture (default 10)
#   -s RATE	samples a second per unit (default 128000)
#   -o DIR	write the files into DIR (deleted after each capture); default
#		/dev/null, so that the figures are the host's CPU path, free of
#		disk speed (32 units make 262 MB/s of kaltr, about 650 MB/s of csv)
#   --syscalls	count the receive threads' system calls (needs perf)
#   --slow MB/s	a slow reader: the writer keeps to this rate (a slow disk),
#		so the figures show memory staying bounded and the overruns
#   --no-feed	skip the in-process feed figure
set -uo pipefail
cd "$(dirname "$0")/.."

if [ -z "${KALTRION_BENCH_NS:-}" ]; then
	# A user namespace as well where the user may not make network namespaces.
	ns="-n"
	unshare -n true 2>/dev/null || ns="-rn"
	exec unshare $ns env KALTRION_BENCH_NS=1 "$0" "$@"
fi
ip link set lo up

build=build
counts="1 4 8 16 32"
formats="kaltr csv"
seconds=10
rate=128000
outdir=""
syscalls=0
slow=""
feed=1
while [ $# -gt 0 ]; do
	case "$1" in
	-b) build="$2"; shift 2;;
	-n) counts="$2"; shift 2;;
	-f) formats="$2"; shift 2;;
	-t) seconds="$2"; shift 2;;
	-s) rate="$2"; shift 2;;
	-o) outdir="$2"; shift 2;;
	--syscalls) syscalls=1; shift;;
	--slow) slow="--reader-mbps $2"; shift 2;;
	--no-feed) feed=0; shift;;
	*) sed -n '2,/^set -uo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 2;;
	esac
done
build="$(cd "$build" && pwd)"
sim="$build/sim/kaltrion-sim"
capture="$build/bench/instrument_capture"
for p in "$sim" "$capture"; do
	[ -x "$p" ] || { echo "missing $p: build first (scripts/build.sh)"; exit 1; }
done
if [ $syscalls -eq 1 ] && ! perf stat -e raw_syscalls:sys_enter -- true >/dev/null 2>&1; then
	echo "perf cannot count system calls here: --syscalls ignored"
	syscalls=0
fi

work="$(mktemp -d)"
sims=""
cleanup(){
	[ -n "$sims" ] && kill -TERM $sims 2>/dev/null && wait $sims 2>/dev/null
	rm -rf "$work"
}
trap cleanup EXIT

# One simulator process serves all n units.
start_sims(){
	local n=$1 i k
	urls=""
	"$sim" --units "$n" --address 127.0.1.1 --no-pty --serial SIM001 >"$work/sim.log" 2>&1 &
	sims=$!
	for i in $(seq "$n"); do
		urls="$urls vrexn://127.0.1.$i"
	done
	for k in $(seq 100); do [ "$(grep -c '^tcp ' "$work/sim.log")" -ge "$n" ] && break; sleep 0.1; done
	[ "$(grep -c '^tcp ' "$work/sim.log")" -ge "$n" ] || { echo "kaltrion-sim did not start $n units"; cat "$work/sim.log"; exit 1; }
}

stop_sims(){
	kill -TERM $sims 2>/dev/null
	wait $sims 2>/dev/null
	sims=""
}

# CPU seconds of a process so far (user + system).
cpu_of(){ awk -v t="$(getconf CLK_TCK)" '{ printf "%.3f", ($14 + $15) / t }' "/proc/$1/stat" 2>/dev/null || echo 0; }
now(){ date +%s.%N; }

field(){ sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $2"; }

echo "instrument bench: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $seconds s of data at $rate samples/s per unit${slow:+, reader at ${slow#--reader-mbps } MB/s}"
printf "%-6s %-6s %7s %6s %9s %9s %9s %17s %s\n" units format ratio cores sim_cores overruns rss_peak samples "$( [ $syscalls -eq 1 ] && echo 'syscalls/block(receive)')"
for n in $counts; do
	for format in $formats; do
		start_sims "$n"
		file=/dev/null
		[ -n "$outdir" ] && file="$outdir/instrument_$n.$format"
		simcpu0=$(cpu_of $sims)
		t0=$(now)
		if [ $syscalls -eq 1 ]; then
			mkfifo "$work/go"
			"$capture" --hold $slow -f "$format" -o "$file" -s "$rate" -t "$seconds" $urls <"$work/go" >"$work/out" 2>"$work/err" &
			cap=$!
			exec 3>"$work/go"
			for k in $(seq 300); do grep -q '^ready' "$work/out" && break; kill -0 $cap 2>/dev/null || break; sleep 0.1; done
			perf stat --per-thread -e raw_syscalls:sys_enter -p $cap -o "$work/perf" 2>/dev/null &
			perfpid=$!
			sleep 0.5
			echo go >&3
			exec 3>&-
			wait $cap
			wait $perfpid 2>/dev/null
			rm -f "$work/go"
		else
			"$capture" $slow -f "$format" -o "$file" -s "$rate" -t "$seconds" $urls >"$work/out" 2>"$work/err"
		fi
		simcores=$(awk -v a="$simcpu0" -v b="$(cpu_of $sims)" -v t0="$t0" -v t1="$(now)" 'BEGIN { printf "%.2f", (b - a) / (t1 - t0) }')
		stop_sims
		[ -n "$outdir" ] && rm -f "$file"
		line="$(grep '^units=' "$work/out")"
		if [ -z "$line" ]; then
			printf "%-6s %-6s failed: %s\n" "$n" "$format" "$(head -c 200 "$work/err" | tr '\n' ' ')"
			continue
		fi
		extra=""
		if [ $syscalls -eq 1 ]; then
			calls=$(awk '$1 ~ /^KaltrionUnit-[0-9]+$/ { s += $2 } END { print s + 0 }' "$work/perf")
			blocks=$(field blocks "$line")
			extra=$(awk -v c="$calls" -v b="$blocks" -v n="$n" 'BEGIN { if (b > 0) printf "%.2f", c / (b * n); else print "-" }')
		fi
		ratio="$(field ratio "$line")"
		[ "$(field complete "$line")" = 1 ] || ratio=">$ratio"
		printf "%-6s %-6s %7s %6s %9s %9s %8sM %17s %s\n" "$n" "$format" "$ratio" "$(field cores "$line")" "$simcores" \
			"$(field overruns "$line")" "$(field rss_peak_mib "$line")" "$(field samples "$line")/$(field expected "$line")" "$extra"
		[ "$(field complete "$line")" = 1 ] || echo "       (did not end: stopped at the time or memory limit)"
	done
done

if [ $feed -eq 1 ]; then
	if [ -x "$build/bench/bench_merge" ]; then
		echo "in-process feed (bench_merge, no sockets; unitBlocks/s):"
		"$build/bench/bench_merge" --benchmark_filter='BM_Merge/units:(1|32)/' 2>/dev/null | \
			awk '/^BM_Merge/ { for (i = 1; i <= NF; i++) if ($i ~ /^unitBlocks/) printf "  %-40s %s\n", $1, $i }'
	else
		echo "bench_merge not built (Google Benchmark missing): no in-process feed figure"
	fi
fi
