# Shared by the project's commands: installs what is missing, builds, and says what it does.
# shellcheck shell=bash

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${NRFW_BUILD_DIR:-$ROOT/build}
# The checks of scripts/run-tests build beside it: $BUILD_DIR-asan, -tsan and -fuzz.
ASAN_BUILD_DIR=$BUILD_DIR-asan
TSAN_BUILD_DIR=$BUILD_DIR-tsan
FUZZ_BUILD_DIR=$BUILD_DIR-fuzz
# The Windows build (scripts/build-windows): its kits, and the project in $WIN_DIR/build.
WIN_DIR=${NRFW_WIN_DIR:-$ROOT/build-win}

say() { printf '==> %s\n' "$*"; }

# Says why the command stops, on standard error, and ends it: fail LINE...
fail() {
    printf '==> %s\n' "$@" >&2
    exit 1
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

# Installs the Debian packages of the list that are not installed yet; nothing when all are.
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        say "all needed packages are installed"
        return
    fi
    say "installing missing packages: ${missing[*]}"
    as_root apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

# qt6-tools-dev and qt6-l10n-tools: lupdate and lrelease, for the command's Japanese.
BUILD_PACKAGES=(g++ make cmake qt6-base-dev qt6-tools-dev qt6-l10n-tools libgl-dev libgtest-dev
    libgmock-dev fonts-ipafont-gothic qt6-translations-l10n nlohmann-json3-dev)
DISPLAY_PACKAGES=(xvfb xauth imagemagick)
# The sanitizer runtimes come with g++; the fuzzers need clang and its libFuzzer runtime.
CHECK_PACKAGES=(clang libclang-rt-14-dev)
BENCH_PACKAGES=(libbenchmark-dev python3)
# The driver tests' guest: QEMU, a static busybox for its initramfs, Python for the driver.
# The guest's kernel comes from Debian's linux-image-amd64, unpacked by the tests themselves.
DRIVER_PACKAGES=(qemu-system-x86 busybox-static python3)

# Makes sure apt knows Debian's kernel package, so that the guest's kernel can be fetched.
ensure_kernel_known() {
    if ! apt-cache show linux-image-amd64 >/dev/null 2>&1; then
        say "apt does not know linux-image-amd64 yet: updating its package lists"
        as_root apt-get update
    fi
}

# The layout of a window's picture, blind to its fonts and the background's shade: the cells of
# 10 x 10 pixels that hold dark ink (text, frames, dark panels; a cell is inked when 5 % of its
# pixels are darker than middle grey), printed as 0s and 1s, a row a line: screen_layout FILE.
screen_layout() {
    convert "$1" -colorspace Gray -threshold 50% -negate -filter box -resize 10% -threshold 5% \
        -compress none pbm:- | tail -n +3 | tr -s ' \n' '\n' | grep -x '[01]' | paste -sd ''
}

# How many cells the layouts of two pictures differ in; the whole count of cells when their
# sizes differ: layout_distance FILE FILE.
layout_distance() {
    local a b
    a=$(screen_layout "$1")
    b=$(screen_layout "$2")
    awk -v a="$a" -v b="$b" 'BEGIN {
        if (length(a) != length(b)) { print (length(a) > length(b) ? length(a) : length(b)); exit }
        for (i = 1; i <= length(a); i++) n += substr(a, i, 1) != substr(b, i, 1)
        print n + 0
    }'
}
# Two pictures of one screen differ in at most this many cells, whatever draws the fonts; two
# screens differ in far more (a window of 320 x 250 pixels has 800 cells).
SCREEN_LIMIT=30

# Configures the project in a build directory: configure DIR [CMAKE-OPTION...].
configure() {
    local dir=$1
    shift
    say "configuring in $dir${*:+ with $*}"
    cmake -S "$ROOT" -B "$dir" "$@" >/dev/null
}

# Builds targets of a configured directory, all of them when none are named: build DIR [TARGET...].
build() {
    local dir=$1
    shift
    say "building ${*:-everything} in $dir with $(nproc) jobs"
    if [ $# -gt 0 ]; then
        set -- --target "$@"
    fi
    cmake --build "$dir" -j "$(nproc)" "$@"
}

# Configures and builds the project in $BUILD_DIR with the given build type.
build_project() {
    local type=${1:-RelWithDebInfo}
    configure "$BUILD_DIR" -DCMAKE_BUILD_TYPE="$type"
    build "$BUILD_DIR"
}
