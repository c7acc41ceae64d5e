#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Tessaphon
# need, but only those that are missing, so a second run costs nothing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev libsndfile1-dev libfftw3-dev libsoxr-dev
    libbenchmark-dev libgtest-dev clang clang-format libclang-rt-14-dev
    xvfb xauth fonts-liberation2 fonts-dejavu-core sox python3-xlib
    file time
    # scripts/check-translations.sh (lupdate); scripts/test.sh runs the tests
    # again under de_DE.UTF-8, which locale-gen makes below
    qt6-l10n-tools locales
    help2man lintian desktop-file-utils appstream
    # the LV2 plugin: its headers, the test host's library, and the tools that
    # validate, list and run it (lv2_validate, lv2ls, lv2info, lv2apply, lv2file)
    lv2-dev liblilv-dev sordi lilv-utils lv2file
    # the plugin in a real host (tests/plugin/jalv-latency.sh): JACK with its
    # dummy driver and its tools (jack_lsp, jack_wait), and jalv
    jackd2 jalv
    # scripts/bench.sh compares vocoder with this 16-band vocoder (under 100 KiB)
    lv2vocoder
    # the sound measures (scripts/measures, checked by test_measures) and the
    # speech scripts/measure-sound.sh scores them on
    python3-numpy python3-scipy espeak-ng
    # the 16-band LV2 vocoders that measure-sound.sh --peers and
    # bench/instrument.sh score beside vocoder
    mda-lv2 calf-plugins
)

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

if ! locale -a | grep -qx 'de_DE.utf8'; then
    echo "Generating the locale de_DE.UTF-8"
    grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
    $sudo locale-gen
fi
