#!/bin/bash
# scripts/fuzz.sh decides from what the fuzz build made: a run with no target
# to fuzz fails (nothing fuzzed is no pass), as does a target named but not
# built; a target that runs without a finding passes. Each case runs the script
# in a small project whose build-fuzz/tests/fuzz holds the fake targets given.
# Arguments: build dir, source dir.
set -euo pipefail
src="$2"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT

failures=0
# name | fake targets built | targets named | exit status | text its output holds
while IFS='|' read -r name built named want text; do
	rm -rf "$dir/p"
	mkdir -p "$dir/p/scripts" "$dir/p/build-fuzz/tests/fuzz"
	cp "$src/scripts/fuzz.sh" "$dir/p/scripts/"
	for t in $built; do
		# A libFuzzer program as far as the script looks at one: its final stats.
		printf '#!/bin/sh\necho "stat::number_of_executed_units: 5" >&2\n' >"$dir/p/build-fuzz/tests/fuzz/fuzz_$t"
		chmod +x "$dir/p/build-fuzz/tests/fuzz/fuzz_$t"
	done
	got=0
	# shellcheck disable=SC2086
	bash "$dir/p/scripts/fuzz.sh" 1 $named >"$dir/out" 2>&1 || got=$?
	if [ "$got" != "$want" ] || ! grep -q -- "$text" "$dir/out"; then
		echo "FAIL: $name: exit $got (wanted $want), looked for \"$text\":"
		cat "$dir/out"
		failures=$((failures + 1))
	fi
done <<'EOF'
no target built|||1|fuzz: no fuzz target in
a target runs|merge||0|fuzz_merge: 5 runs in 1 s, no finding
a named target not built|merge|stubs|1|fuzz_stubs: not built
EOF
[ "$failures" -eq 0 ] || exit 1
echo "PASS"
