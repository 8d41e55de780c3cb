#!/usr/bin/env bash
# Installs every Debian package that building Corvane and running its tests needs.
# With the argument "windows", also what the Windows cross build and its tests under Wine
# need (scripts/build-windows.sh); with "fuzz", clang and its libFuzzer and sanitizer runtimes
# (scripts/fuzz-state.sh, scripts/fuzz-samples.sh). Safe to run again: packages already
# present are left alone.
set -euo pipefail

packages=(
    juce-modules-source
    cmake ninja-build g++ pkg-config ccache
    libflac-dev libvorbis-dev libogg-dev libmpg123-dev libfftw3-dev libexpat1-dev
    libasound2-dev libjack-jackd2-dev
    libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev
    libxext-dev libgl-dev
    fonts-open-sans
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth
    lame sox flac vorbis-tools ffmpeg
)

if [ "${1:-}" = windows ]; then
    packages+=(
        g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev mingw-w64-tools
        libz-mingw-w64-dev binutils-mingw-w64-x86-64
        dpkg-dev make
        wine wine64
        x11-utils x11-apps netpbm
    )
fi

if [ "${1:-}" = fuzz ]; then
    packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

# Another apt or dpkg run (unattended upgrades, a second shell) holds the lock: wait for it.
wait_for_dpkg() {
    command -v fuser >/dev/null 2>&1 || return 0
    local waited=0
    while fuser /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock >/dev/null 2>&1; do
        if [ $waited -ge 600 ]; then
            echo "install-deps: dpkg is still locked after 10 minutes" >&2
            return 1
        fi
        sleep 2
        waited=$((waited + 2))
    done
}

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
wait_for_dpkg
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
wait_for_dpkg
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
