#!/usr/bin/env bash
# Builds the third-party libraries of the Windows build as static MinGW-w64 libraries from
# Debian's own source packages: FFTW (single precision), FLAC, Ogg, Vorbis, libmpg123,
# libpng, libjpeg-turbo and expat. zlib comes from Debian's libz-mingw-w64-dev.
#
# Sources are fetched with `apt-get source` through a private apt configuration holding
# deb-src entries for the archives this machine already uses; the system's apt set-up is not
# touched. Each library is built once into the prefix and remembered by a stamp naming its
# source version, so a second run does nothing.
#
# Usage: scripts/build-windows-deps.sh DEPS_DIR   (the prefix is DEPS_DIR/prefix)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="$(mkdir -p "$1" && cd "$1" && pwd)"
prefix="$deps/prefix"
host=x86_64-w64-mingw32
jobs="${CORVANE_JOBS:-$(nproc)}"
mkdir -p "$prefix" "$deps/src" "$deps/logs" "$deps/stamps"

# The cross compilers go through ccache where it is installed; paths below $deps/src are
# hashed relative to it, so fresh checkouts share cached objects.
cc="$host-gcc-posix"
cxx="$host-g++-posix"
if command -v ccache > /dev/null; then
    cc="ccache $cc"
    cxx="ccache $cxx"
    export CCACHE_BASEDIR="$deps/src"
fi

configure_static() {
    CC="$cc" CXX="$cxx" AR="$host-ar" RANLIB="$host-ranlib" STRIP="$host-strip" \
    CPPFLAGS="-I$prefix/include -I/usr/$host/include ${CPPFLAGS_EXTRA:-}" \
    CFLAGS="-O2 ${CFLAGS_EXTRA:-}" LDFLAGS="-L$prefix/lib" \
    PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH="" \
        ./configure --host="$host" --prefix="$prefix" --enable-static --disable-shared "$@"
}

cmake_static() {
    cmake -S . -B build-mingw -G Ninja \
        -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 \
        -DCMAKE_C_COMPILER="$host-gcc-posix" -DCMAKE_CXX_COMPILER="$host-g++-posix" \
        -DCMAKE_RC_COMPILER="$host-windres" \
        ${CCACHE_BASEDIR:+-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache} \
        -DCMAKE_FIND_ROOT_PATH="/usr/$host;$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib" \
        -DBUILD_SHARED_LIBS=OFF "$@"
    cmake --build build-mingw -j "$jobs"
    cmake --install build-mingw
}

build_libogg() {
    configure_static
    make -j "$jobs" && make install
}

build_libvorbis() {
    configure_static --disable-docs --disable-examples --disable-oggtest --with-ogg="$prefix"
    make -j "$jobs" -C lib && make -C lib install && make install-pkgconfigDATA && make -C include install
}

build_flac() {
    # A static libFLAC on Windows: its headers must not declare DLL imports.
    CPPFLAGS_EXTRA="-DFLAC__NO_DLL" configure_static --disable-cpplibs --disable-programs \
        --disable-examples --disable-doxygen-docs --disable-xmms-plugin --disable-oggtest \
        --disable-stack-smash-protection --disable-fortify-source --with-ogg="$prefix"
    make -j "$jobs" -C src/libFLAC && make -C src/libFLAC install && make -C include install
    make install-pkgconfigDATA 2>/dev/null || make -C src/libFLAC install-pkgconfigDATA
}

build_mpg123() {
    # Only the decoding library: no programs, no output modules (this release has no switch
    # to leave them out of the configuration, so only the library's targets are built).
    # --with-optimization=0 keeps configure's own flags, -ffast-math among them, out of CFLAGS.
    # x86-64 holds the SSE and AVX decoders with float output, picked at run time.
    # Large files stay on: the library keeps 64-bit offsets inside and also exports the
    # unsuffixed names with `long` offsets, which is what mpg123.h gives a client that does
    # not define _FILE_OFFSET_BITS (JUCE does not); a client that does gets the _64 names.
    configure_static --with-cpu=x86-64 --with-optimization=0 --enable-gapless --disable-modules \
        --with-audio=dummy --with-default-audio=dummy --disable-network
    grep -qx '#define GAPLESS 1' src/config.h && ! grep -qx '#define NO_REAL 1' src/config.h \
        || { echo "libmpg123 is configured without gapless decoding or float output" >&2; return 1; }
    make -j "$jobs" src/libmpg123/libmpg123.la
    make install-libLTLIBRARIES install-nodist_includeHEADERS install-includeHEADERS \
        install-pkgconfigDATA lib_LTLIBRARIES=src/libmpg123/libmpg123.la \
        nodist_include_HEADERS=src/libmpg123/mpg123.h include_HEADERS=src/libmpg123/fmt123.h \
        pkgconfig_DATA=libmpg123.pc
}

build_libpng1.6() {
    configure_static --disable-tools --disable-tests
    make -j "$jobs" libpng16.la && make install-libLTLIBRARIES install-pkgincludeHEADERS \
        install-nodist_pkgincludeHEADERS install-pkgconfigDATA install-header-links \
        install-library-links
}

build_libjpeg-turbo() {
    # Without the SIMD code: it needs an assembler that is not otherwise required, and JPEG
    # decoding is not on any time-critical path here.
    cmake_static -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF \
        -DWITH_JPEG8=OFF
    # JUCE reads libjpeg's internal header, which is not installed.
    cp jpegint.h "$prefix/include/"
    # libjpeg declares `boolean` only where the Windows headers have not declared it first,
    # but JUCE includes jpeglib.h inside its own namespace after them and needs it there.
    if ! grep -q "corvane: boolean" "$prefix/include/jconfig.h"; then
        cat >> "$prefix/include/jconfig.h" <<'JCONFIG'

/* corvane: boolean declared unconditionally (the same type as the Windows headers') */
typedef unsigned char boolean;
JCONFIG
    fi
}

build_fftw3() {
    CPPFLAGS_EXTRA="-DWITH_OUR_MALLOC" configure_static --enable-float --enable-sse2 --enable-avx \
        --enable-avx2 --disable-fortran --disable-doc --disable-threads --disable-openmp \
        --with-our-malloc --disable-alloca
    # Only the library: FFTW's test and benchmark programs are not needed.
    local dir
    for dir in support kernel simd-support dft rdft reodft api; do
        make -j "$jobs" -C "$dir"
    done
    make -j "$jobs" libfftw3f.la
    make install-libLTLIBRARIES install-pkgconfigDATA && make -C api install-includeHEADERS
}

build_expat() {
    cd expat
    # Debian's patches test XML_DTD by value, as the autotools configuration defines it (1);
    # the CMake configuration defines it empty.
    sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/; s/^#cmakedefine XML_NS$/#cmakedefine XML_NS 1/' \
        expat_config.h.cmake
    cmake_static -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
        -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_FUZZERS=OFF -DEXPAT_MSVC_STATIC_CRT=OFF
}

libraries=(libogg libvorbis flac mpg123 libpng1.6 libjpeg-turbo fftw3 expat)

log() { echo "windows-deps: $*"; }

stamp_of() { echo "$deps/stamps/$1"; }

# A library is rebuilt when its recipe (or the shared configure helpers) change.
recipe_of() { declare -f configure_static cmake_static "build_$1" | sha1sum | cut -c1-12; }

is_built() { [ -f "$(stamp_of "$1")" ] && grep -qx "recipe $(recipe_of "$1")" "$(stamp_of "$1")"; }

pending=()
for lib in "${libraries[@]}"; do
    is_built "$lib" || pending+=("$lib")
done
if [ ${#pending[@]} -eq 0 ]; then
    log "all libraries are built (cached in $deps)"
    exit 0
fi

# ---------------------------------------------------------------------------------------------
# A private apt state: deb-src twins of the system's Debian entries, its own lists.
apt_dir="$deps/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
sources="$apt_dir/sources.list"
{
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        # One-line entries: deb [options] URI SUITE COMPONENT...
        awk '$1 == "deb" {
                 $1 = "deb-src"; out = $0
                 # keep only bookworm suites of the Debian archives
                 for (i = 2; i <= NF; ++i) if ($i ~ /^bookworm/) { print out; break }
             }' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        # deb822 stanzas: one deb-src line per URI and bookworm suite.
        awk 'function flush() {
                 if (types ~ /(^| )deb( |$)/ && enabled != "no")
                     for (u in uris) for (s in suites) if (suites[s] ~ /^bookworm/)
                         print "deb-src [signed-by=" signed "] " uris[u] " " suites[s] " " comps
                 types = ""; comps = ""; signed = ""; enabled = ""; delete uris; delete suites
             }
             /^[ \t]*#/ { next }
             /^[ \t]*$/ { flush(); next }
             { key = $1; sub(/:$/, "", key); $1 = ""; sub(/^ /, "") }
             key == "Types" { types = $0 }
             key == "URIs" { split($0, uris, " ") }
             key == "Suites" { split($0, suites, " ") }
             key == "Components" { comps = $0 }
             key == "Signed-By" { signed = $0 }
             key == "Enabled" { enabled = $0 }
             END { flush() }' "$f"
    done
} > "$sources"
if [ ! -s "$sources" ]; then
    echo "windows-deps: no Debian bookworm archive found in the apt configuration" >&2
    exit 1
fi

apt_opts=(-o "Dir::Etc::SourceList=$sources" -o "Dir::Etc::SourceParts=/dev/null"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=" -o "APT::Sandbox::User=root")
log "updating the private source lists"
apt-get "${apt_opts[@]}" update -q > "$deps/logs/apt-update.log" 2>&1 \
    || { cat "$deps/logs/apt-update.log" >&2; exit 1; }

# Some mirrors lack the detached signature of an upstream tarball (.asc), and apt-get source
# then stops after fetching everything else. The source is unpacked without it when every
# other file the .dsc names is there and matches the .dsc's checksum; apt has checked the
# .dsc itself against the signed archive index.
unpack_without_signatures() {
    local dsc
    dsc="$(cd "$1" && find . -maxdepth 1 -name '*.dsc' | head -n 1)"
    [ -n "$dsc" ] || return 1
    (cd "$1" &&
     awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 }
          on && $3 !~ /\.asc$/ { print $1 "  " $3 }' "$dsc" | sha256sum --check --strict &&
     dpkg-source --no-check -x "$dsc")
}

# apt-get source SOURCE into DIR, logging to LOG.
apt_source() {
    local dir="$1" source="$2" logfile="$3"
    (cd "$dir" && apt-get "${apt_opts[@]}" source -q --only-source "$source" >> "$logfile" 2>&1) && return 0
    unpack_without_signatures "$dir" >> "$logfile" 2>&1 || return 1
    log "${source%%/*}: unpacked without the upstream signature, which the archive lacks" >&2
}

# Unpacks the newest source of a package into $deps/src/NAME and prints its folder. The
# newest security revision can be missing from the archive (404): then the release version
# is taken instead, and the log says so.
fetch_source() {
    local pkg="$1" dir="$deps/src/$1" logfile="$deps/logs/$1-source.log"
    rm -rf "$dir" && mkdir -p "$dir" && : > "$logfile"
    if ! apt_source "$dir" "$pkg" "$logfile"; then
        log "$pkg: the newest source could not be fetched; using the bookworm release version" >&2
        rm -rf "$dir" && mkdir -p "$dir"
        apt_source "$dir" "$pkg/bookworm" "$logfile" || { cat "$logfile" >&2; return 1; }
    fi
    find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

build_one() {
    local lib="$1" src version
    src="$(fetch_source "$lib")"
    version="$(basename "$src")"
    log "$lib: building $version"
    local start=$SECONDS
    (cd "$src" && "build_$lib") > "$deps/logs/$lib-build.log" 2>&1 \
        || { tail -n 40 "$deps/logs/$lib-build.log" >&2; log "$lib: build failed, see $deps/logs/$lib-build.log" >&2; return 1; }
    printf 'version %s\nrecipe %s\n' "$version" "$(recipe_of "$lib")" > "$(stamp_of "$lib")"
    log "$lib: done in $((SECONDS - start)) s"
    rm -rf "$deps/src/$lib"
}

# FFTW takes longest: it builds beside the others, which are built in dependency order.
pids=()
if [[ " ${pending[*]} " == *" fftw3 "* ]]; then
    build_one fftw3 & pids+=($!)
fi
status=0
for lib in "${pending[@]}"; do
    [ "$lib" = fftw3 ] && continue
    build_one "$lib" || status=1
done
for pid in "${pids[@]}"; do
    wait "$pid" || status=1
done
exit $status
