# Shared by the project's commands: installs what is missing, builds, and says what it does.
# shellcheck shell=bash

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${NRFW_BUILD_DIR:-$ROOT/build}

say() { printf '==> %s\n' "$*"; }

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

BUILD_PACKAGES=(g++ make cmake qt6-base-dev libgl-dev libgtest-dev libgmock-dev fonts-ipafont-gothic)
DISPLAY_PACKAGES=(xvfb xauth imagemagick)
BENCH_PACKAGES=(libbenchmark-dev python3)

# Configures and builds the project in $BUILD_DIR with the given build type.
build_project() {
    local type=${1:-RelWithDebInfo}
    say "configuring ($type) in $BUILD_DIR"
    cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="$type" >/dev/null
    say "building with $(nproc) jobs"
    cmake --build "$BUILD_DIR" -j "$(nproc)"
}
