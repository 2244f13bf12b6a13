# Debian packages the build, the app and the tests need; sourced by the other scripts.

corvantis_packages=(
    build-essential cmake pkg-config
    juce-modules-source libjack-jackd2-dev libflac-dev libogg-dev
)

# The end-to-end tests run the real app on a virtual display with a JACK
# server, drive it with xdotool, take screenshots and play audio through it,
# and run the LV2 plug-in in jalv and both plug-ins in Ardour, list the CLAP
# plug-in with qtractor's plug-in scanner, and restart a
# headless PipeWire beneath the app on ALSA's default device; the sanitizer
# and fuzzing builds use clang and its runtimes. The Debian package is checked
# with lintian and the desktop files' validators, and installed into a clean
# root made with debootstrap, where Debian's Chromium opens the installed
# manual. The renderer's tests make and decode FLAC files with Debian's flac,
# and read odd audio files under valgrind's memcheck. The browser suites run
# in Chromium, in Firefox ESR over its WebDriver BiDi (a websocket) and in
# WebKitGTK's MiniBrowser through WebKitWebDriver, playing into PipeWire
# (Firefox through pipewire-pulse).
corvantis_test_packages=(
    libgtest-dev libbenchmark-dev
    xvfb xdotool imagemagick
    jackd2 python3 python3-jack-client python3-numpy jalv ardour qtractor
    pipewire pipewire-bin pipewire-alsa wireplumber dbus-daemon
    clang libclang-rt-dev
    lintian desktop-file-utils appstream debootstrap flac valgrind chromium
    firefox-esr python3-websockets webkit2gtk-driver pipewire-pulse
)

# The browser's version (web/): emscripten builds it, with libFLAC from
# Debian's source package (apt-get source needs dpkg-dev), and Node runs its
# tests against the native build. emscripten depends on Debian's nodejs,
# which any Node from 18 on stands in for.
corvantis_web_packages=(emscripten dpkg-dev)

# The Web Audio Module's SDK from npm, as web/package-lock.json pins it, into
# web/node_modules; npm from Debian where the machine's Node came without one.
install_web_modules()
{
    command -v npm > /dev/null || install_missing_packages npm
    (cd "$corvantis_root/web" && npm ci --no-audit --no-fund --loglevel=error > /dev/null)
}

# The user's manual (scripts/manual): its figures drawn with matplotlib, its
# page converted from Markdown, its screenshots taken on a virtual display
# with a JACK server and cut with PIL, the plug-in's in jalv's GTK host (and
# the Windows app's under Wine, with the Windows packages).
corvantis_manual_packages=(python3-matplotlib python3-markdown python3-pil xvfb xdotool imagemagick jackd2 jalv)

# The Debian package's build, from a copy of what git tracks, with a compiler
# cache for the builds after the first.
corvantis_package_packages=(debhelper dpkg-dev ccache git)

# Installs whatever of the given packages is missing (as root, or through sudo).
install_missing_packages()
{
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done

    [ ${#missing[@]} -eq 0 ] && return 0

    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Fetches a Debian source package into the current folder, as apt-get source
# does, through apt lists of its own in DIR: the machine's archives with their
# source indexes, which the machine's apt is neither given nor told about.
# fetch_debian_source DIR PACKAGE/RELEASE
fetch_debian_source()
{
    local dir="$1" package="$2" list
    local options=(-o Dir::Etc::SourceList="$dir/sources.list" -o Dir::Etc::SourceParts="$dir/sources.list.d"
        -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache")
    if [ ! -f "$dir/updated" ]; then
        rm -rf "$dir"
        mkdir -p "$dir/sources.list.d" "$dir/lists/partial" "$dir/cache/archives/partial"
        for list in /etc/apt/sources.list.d/*.sources; do
            [ -f "$list" ] && grep -q '^Types: deb$' "$list" || continue
            sed 's/^Types: deb$/Types: deb-src/' "$list" > "$dir/sources.list.d/$(basename "$list")"
        done
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > "$dir/sources.list" 2> /dev/null || true
        apt-get "${options[@]}" update -qq >&2
        touch "$dir/updated"
    fi
    apt-get "${options[@]}" source -qq "$package" >&2
}

# Configures the Release build in build/ (with any corvantis_cmake_args) and
# builds the given targets (all when none).
corvantis_cmake_args=()
build_corvantis()
{
    corvantis_build="$corvantis_root/build"
    cmake -S "$corvantis_root" -B "$corvantis_build" -DCMAKE_BUILD_TYPE=Release "${corvantis_cmake_args[@]}"
    build_targets "$corvantis_build" "$@"
}

# Builds the given targets (all when none) of a configured tree: build_targets DIR [TARGETS...]
build_targets()
{
    local dir="$1"
    shift
    local targets=()
    local target
    for target in "$@"; do targets+=(--target "$target"); done
    cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
}

# The Windows build: MinGW-w64 with posix threads, zlib for it, tools to build
# Debian's source packages, and Wine and a PE reader to check the result.
# wine64 alone is the loader; wineboot, wine and the other front ends are in
# wine. ALSA's JACK plug-in (libasound2-plugins) carries the executable's
# audio under Wine to a JACK server. NSIS builds the installer; patch applies
# our patches to the framework; tesseract reads the window's text in tests;
# gdb reads the app's stacks under Wine when its audio test finds it hung.
corvantis_windows_packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    libz-mingw-w64-dev dpkg-dev nsis python3 patch
    wine wine64 libasound2-plugins python3-pefile xvfb xdotool imagemagick tesseract-ocr gdb
)

# The 64-bit ARM build (app/linux/build-arm64) and package (scripts/package-deb
# arm64) are made in a root of their own, build-root-arm64/: Debian 12 for
# this machine, with arm64 as its foreign architecture and Debian's cross
# toolchain, qemu-user to run what the build runs, and the package's build
# dependencies for arm64 (debian/control). This machine gets only mmdebstrap,
# which makes that root, and qemu-user to run the ARM programs in the tests;
# its own package system is not changed.
corvantis_arm64_host_packages=(mmdebstrap qemu-user-static)
corvantis_arm64_root_packages=(build-essential crossbuild-essential-arm64 dpkg-dev debhelper ccache)

# Makes the 64-bit ARM root, unless it is there for the same packages and
# debian/control, from this machine's archive lists. Sets corvantis_arm64_root.
make_arm64_root()
{
    corvantis_arm64_root="$corvantis_root/build-root-arm64"
    local stamp sudo="" lists=()
    stamp="$({ echo "${corvantis_arm64_root_packages[@]}"; cat "$corvantis_root/debian/control"; } | sha256sum | cut -d' ' -f1)"
    [ "$(cat "$corvantis_arm64_root/corvantis.stamp" 2>/dev/null)" = "$stamp" ] && return 0

    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list && lists+=(/etc/apt/sources.list)
    lists+=($(ls /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list 2>/dev/null | grep -v '/corvantis-src' || true))
    # Built beside, then put in place: a root is whole or not there. mmdebstrap
    # mounts the system's folders in the root while it works; in namespaces
    # of its own, those go with it however it ends.
    $sudo rm -rf "$corvantis_arm64_root" "$corvantis_arm64_root.partial"
    $sudo unshare --mount --propagation private --pid --fork --kill-child -- \
        mmdebstrap --quiet --mode=root --variant=apt --architectures=amd64,arm64 \
        --include="$(IFS=,; echo "${corvantis_arm64_root_packages[*]}")" \
        --customize-hook='mkdir -p "$1/tmp/corvantis/debian"' \
        --customize-hook="copy-in $corvantis_root/debian/control /tmp/corvantis/debian" \
        --customize-hook='chroot "$1" apt-get build-dep -y -qq -a arm64 -P cross,pkg.corvantis.tests /tmp/corvantis/' \
        --customize-hook='rm -rf "$1/tmp/corvantis"' \
        bookworm "$corvantis_arm64_root.partial" "${lists[@]}" >&2
    echo "$stamp" | $sudo tee "$corvantis_arm64_root.partial/corvantis.stamp" > /dev/null
    $sudo mv "$corvantis_arm64_root.partial" "$corvantis_arm64_root"
}

# Runs a command in the 64-bit ARM root, with no network, in namespaces of its
# own, with the given folders bound in at their own paths, as root:
# in_arm64_root FOLDER... -- [VARIABLE=VALUE...] COMMAND...
in_arm64_root()
{
    local folders=() sudo=""
    while [ "$1" != "--" ]; do folders+=("$1"); shift; done
    shift
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo unshare --mount --propagation private --pid --fork --kill-child --mount-proc --net -- bash -c '
        set -e
        root="$1" folders="$2"
        shift 2
        mount -t proc proc "$root/proc"
        mount -t tmpfs -o mode=755,nosuid dev "$root/dev"
        for node in null zero full random urandom tty; do
            touch "$root/dev/$node"
            mount --bind "/dev/$node" "$root/dev/$node"
        done
        mkdir "$root/dev/shm"
        mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
        ln -s /proc/self/fd "$root/dev/fd"
        while IFS= read -r folder; do
            [ -n "$folder" ] || continue
            mkdir -p "$root$folder"
            mount --bind "$folder" "$root$folder"
        done <<< "$folders"
        exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
    ' _ "$corvantis_arm64_root" "$(printf '%s\n' "${folders[@]}")" "$@"
}

# Configures a clang build with the given sanitizers in the given folder and
# builds the given targets: build_sanitized DIR SANITIZERS [CMAKE_ARGS...] -- TARGETS...
build_sanitized()
{
    local dir="$corvantis_root/$1" sanitizers="$2"
    shift 2
    local args=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do args+=("$1"); shift; done
    shift

    CC=clang CXX=clang++ cmake -S "$corvantis_root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCORVANTIS_SANITIZERS="$sanitizers" -DCORVANTIS_BUILD_E2E=OFF -DCORVANTIS_BUILD_BENCHMARK=OFF "${args[@]}"
    build_targets "$dir" "$@"
}
