# Shared by the project's commands: installs what is missing, builds, and says what it does.
# shellcheck shell=bash

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${NRFW_BUILD_DIR:-$ROOT/build}
# The checks of scripts/run-tests build beside it: $BUILD_DIR-asan, -tsan and -fuzz.
ASAN_BUILD_DIR=$BUILD_DIR-asan
TSAN_BUILD_DIR=$BUILD_DIR-tsan
FUZZ_BUILD_DIR=$BUILD_DIR-fuzz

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
