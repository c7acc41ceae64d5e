#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh" all
export QT_QPA_PLATFORM=offscreen

# One layout for every C++ file, checked before anything is built.
"$here/scripts/check-format.sh"
# Every translated text is one lupdate can collect.
"$here/scripts/check-translations.sh"

"$here/scripts/build.sh" "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir "$here/build" --output-on-failure --timeout 300
# Again under a German locale, where printf writes "16,0" and the system
# names errors and signals in German: what the tests compare, messages and
# numbers, must not change with the language.
LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 ctest --test-dir "$here/build" --output-on-failure --timeout 300

# vocoder, the engine and the plugin alone, as on a machine without Qt (a
# packager building the plugin's package alone): they configure, build and
# pass their tests with Qt out of sight.
"$here/scripts/build.sh" "$here/build-noqt" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON
ctest --test-dir "$here/build-noqt" --output-on-failure --timeout 300

# The Debian package from the same build: Debian's checks, its files, and
# tessaphon-start for a new and an existing working folder.
"$here/scripts/check-package.sh" "$here/build"

# Every fuzzer replays its corpus, then fuzzes for a few seconds.
"$here/scripts/fuzz.sh" "${TPX_FUZZ_SECONDS:-5}"

# The same tests again under AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer. Any finding fails the test it happens in, also
# inside a program a test starts: abort_on_error turns it into a crash, which
# no test mistakes for an expected exit status.
"$here/scripts/build.sh" "$here/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTPX_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:check_initialization_order=1:detect_stack_use_after_return=1 \
LSAN_OPTIONS=suppressions=$here/scripts/lsan.supp:print_suppressions=0 \
UBSAN_OPTIONS=print_stacktrace=1:abort_on_error=1 \
    ctest --test-dir "$here/build-asan" --output-on-failure --timeout 600

# The plugin's tests again under ThreadSanitizer: its worker thread, the
# audio thread and a host's own FFTW thread side by side. Only their targets
# are built.
"$here/scripts/build.sh" "$here/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTPX_TSAN=ON \
    -- tessaphon_vocoder_lv2 test_plugin test_plugin_fftw test_plugin_synth
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir "$here/build-tsan" --output-on-failure --timeout 900 -R '^test_plugin'
