#!/bin/bash
# Installs the Debian packages the build, the programs and the tests need.
# One line per step; the package manager's own output goes to a log file
# (build-logs/apt.log, or $KALTRION_LOG_DIR/apt.log) that is shown when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."

# One package per line, grouped by what needs it.
PKGS=(
	# build
	build-essential
	cmake
	ninja-build
	pkg-config
	git
	# libraries
	libusb-1.0-0-dev
	qtbase5-dev
	qttools5-dev
	qttools5-dev-tools
	libqwt-qt5-dev
	libfftw3-dev
	libqt5svg5
	swig
	python3-dev
	# tests and benchmarks
	libgtest-dev
	libgmock-dev
	libbenchmark-dev
	xvfb
	xauth
	socat
	umockdev
	libumockdev-dev
	python3-zeroconf
	python3-xlib
	python3-numpy
	valgrind
	iproute2
	locales
	# clang: UBSan build, libFuzzer targets
	clang
	libclang-rt-14-dev
)

log_dir="${KALTRION_LOG_DIR:-build-logs}"
mkdir -p "$log_dir"
log="$log_dir/apt.log"
: >"$log"

missing=()
for p in "${PKGS[@]}"; do
	dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
	echo "deps: all ${#PKGS[@]} packages installed"
	exit 0
fi

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo

step(){
	local what="$1"
	shift
	local t0=$SECONDS
	if "$@" >>"$log" 2>&1; then
		echo "deps: $what ($((SECONDS - t0)) s)"
	else
		echo "deps: $what FAILED; the package manager said ($log):"
		cat "$log"
		exit 1
	fi
}

echo "deps: missing ${#missing[@]}: ${missing[*]}"
# A mirror that drops a connection now and then is tried again, not a failed run.
retries=(-o Acquire::Retries=5)
step "apt-get update" $SUDO apt-get "${retries[@]}" update -q
step "apt-get install (${#missing[@]} packages)" $SUDO env DEBIAN_FRONTEND=noninteractive apt-get "${retries[@]}" install -y -q --no-install-recommends "${missing[@]}"
