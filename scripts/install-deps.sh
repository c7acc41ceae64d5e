#!/usr/bin/env bash
# Installs the Debian 12 packages that Tessaphon needs, but only those that
# are missing, so a second run costs nothing.
#   scripts/install-deps.sh build   what configuring and building the programs
#                                   and running the window need (scripts/run.sh)
#   scripts/install-deps.sh [all]   that, and everything the tests, fuzzers,
#                                   benchmarks and sound measures need
#                                   (scripts/test.sh)
set -euo pipefail

set_name=${1:-all}

# Configuring asks for all of these even when only two targets are built:
# every find_package, pkg_check_modules and find_program REQUIRED in the
# CMakeLists.txt files, and the changelog's version read by
# dpkg-parsechangelog.
build_packages=(
    build-essential dpkg-dev cmake ninja-build pkg-config gzip
    qt6-base-dev libsndfile1-dev libfftw3-dev libsoxr-dev libgtest-dev
    # the plugin's headers, and lilv for its test host (tests/plugin)
    lv2-dev liblilv-dev
    # vocoder's manual page, made from its --help (packaging/)
    help2man
    # running the window: Qt's platform plugins, loaded at run time (xcb and
    # offscreen come with libqt6gui6, the others with qt6-qpa-plugins, which
    # Tessaphon's package depends on), and a font
    libqt6gui6 qt6-qpa-plugins fonts-dejavu-core
)

test_packages=(
    libbenchmark-dev clang clang-format libclang-rt-14-dev
    xvfb xauth fonts-liberation2 sox python3-xlib
    file time
    # scripts/check-translations.sh (lupdate); scripts/test.sh runs the tests
    # again under de_DE.UTF-8, which locale-gen makes below
    qt6-l10n-tools locales
    lintian desktop-file-utils appstream
    # the tools that validate, list and run the plugin (lv2_validate, lv2ls,
    # lv2info, lv2apply, lv2file)
    sordi lilv-utils lv2file
    # the plugin in a real host (tests/plugin/jalv-latency.sh): JACK with its
    # dummy driver and its tools (jack_lsp, jack_wait), and jalv; JACK's
    # headers for the MIDI and recording client of tests/plugin/jalv-synth.sh
    jackd2 jalv libjack-jackd2-dev
    # the instrument in Ardour, headless, through ardour7-lua
    # (tests/plugin/ardour-synth.sh)
    ardour
    # scripts/bench.sh compares vocoder with this 16-band vocoder (under 100 KiB)
    lv2vocoder
    # the sound measures (scripts/measures, checked by test_measures) and the
    # speech scripts/measure-sound.sh scores them on
    python3-numpy python3-scipy espeak-ng
    # the 16-band LV2 vocoders that measure-sound.sh --peers and
    # bench/instrument.sh score beside vocoder
    mda-lv2 calf-plugins
)

case $set_name in
build) packages=("${build_packages[@]}") ;;
all) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
*)
    echo "install-deps.sh: unknown set '$set_name'; use 'build' (to build and run the window) or 'all' (to test too)" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Only the tests run under German.
if [ "$set_name" = all ] && ! locale -a | grep -qx 'de_DE.utf8'; then
    echo "Generating the locale de_DE.UTF-8"
    grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
    $sudo locale-gen
fi
