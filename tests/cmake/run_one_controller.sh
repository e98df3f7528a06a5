#!/bin/bash
# The build refuses a program that links both controller libraries
# (cmake/KaltrionController.cmake): a small project configured twice, with
# one controller (it must generate) and with both (it must fail, naming the
# property and the program).
set -uo pipefail
build="$1"
source="$2"
work="$build/tests/cmake/one_controller"
rm -rf "$work"
mkdir -p "$work"

if ! out="$(cmake -S "$source/tests/cmake/one_controller" -B "$work/one" -DKALTRION_SOURCE_DIR="$source" -DBOTH=OFF 2>&1)"; then
	echo "one controller library: configure failed"
	echo "$out"
	exit 1
fi
if out="$(cmake -S "$source/tests/cmake/one_controller" -B "$work/both" -DKALTRION_SOURCE_DIR="$source" -DBOTH=ON 2>&1)"; then
	echo "both controller libraries: configure succeeded"
	exit 1
fi
flat="$(echo "$out" | tr '\n' ' ')"
for want in 'INTERFACE_KALTRION_ONE_CONTROL_CLASS_PER_PROGRAM property of "cmd_controller"' '"program"'; do
	if [[ "$flat" != *"$want"* ]]; then
		echo "both controller libraries: the error does not name $want"
		echo "$out"
		exit 1
	fi
done
echo "refused: $(echo "$out" | grep -A3 'CMake Error' | tr '\n' ' ')"
