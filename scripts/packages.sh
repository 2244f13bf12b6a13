# Debian packages the build, the app and the tests need; sourced by the other scripts.

corvantis_packages=(
    build-essential cmake pkg-config
    juce-modules-source libjack-jackd2-dev
)

# The end-to-end tests run the real app on a virtual display with a JACK
# server, drive it with xdotool, take screenshots and play audio through it.
corvantis_test_packages=(
    libgtest-dev libbenchmark-dev
    xvfb xdotool imagemagick
    jackd2 python3 python3-jack-client python3-numpy
)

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

# Configures the Release build in build/ and builds the given targets (all when none).
build_corvantis()
{
    corvantis_build="$corvantis_root/build"
    cmake -S "$corvantis_root" -B "$corvantis_build" -DCMAKE_BUILD_TYPE=Release
    local targets=()
    local target
    for target in "$@"; do targets+=(--target "$target"); done
    cmake --build "$corvantis_build" -j"$(nproc)" "${targets[@]}"
}
