#!/usr/bin/env bash
# Builds the Debian packages from a build folder (default build/) into a
# scratch folder and checks them the way Debian and software centres would:
# lintian on both; Tessaphon's package with desktop-file-validate,
# appstreamcli, the files it must hold, and tessaphon-start run from the
# unpacked package for a new user, a first start that cannot finish, a
# returning user and a file in the folder's place; the plugin's package
# (unless the build leaves the plugin out, TPX_LV2=OFF) for its files, its
# dependencies (FFTW and the C/C++ run-time libraries, nothing that pulls in
# Qt) and its LV2 bundle as hosts see it (scripts/check-lv2-bundle.sh).
#   scripts/check-package.sh [BUILD_FOLDER]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
scratch=$(mktemp -d)
started=()
cleanup() {
    for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
    echo "check-package: $*" >&2
    exit 1
}

cmake --build "$build" >/dev/null
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/cpack" >"$scratch/cpack.log" 2>&1) ||
    fail "cpack could not build the packages: $(cat "$scratch/cpack.log")"

# The build makes the plugin's package unless it leaves the plugin out.
with_plugin=false
case $(sed -n 's/^TPX_LV2:BOOL=//p' "$build/CMakeCache.txt" | tr '[:lower:]' '[:upper:]') in
ON | TRUE | YES | Y | 1) with_plugin=true ;;
esac
deb=$(ls "$scratch"/cpack/tessaphon_*.deb)
debs=("$deb")
if $with_plugin; then
    plugin_deb=$(ls "$scratch"/cpack/tessaphon-vocoder-lv2_*.deb)
    debs+=("$plugin_deb")
fi
made=$(ls "$scratch"/cpack/*.deb)
[ "$(wc -l <<<"$made")" = "${#debs[@]}" ] || fail "cpack made other packages than ${debs[*]}: $made"

# Debian's own checks. Overrides, if ever needed, live in the package with a
# one-line reason each; none are needed today.
lintian_ok=true
lintian --info --pedantic --fail-on error,warning "${debs[@]}" >"$scratch/lintian.log" 2>&1 || lintian_ok=false
grep -v 'running with root privileges' "$scratch/lintian.log" || true
$lintian_ok || fail "lintian reports errors or warnings (above)"

files_of() { # DEB: the paths of its files, without its folders
    dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./|/|'
}

root=$scratch/root
dpkg-deb -x "$deb" "$root"
listing=$(files_of "$deb")

expected=(
    /usr/bin/tessaphon /usr/bin/tessaphon-start /usr/bin/vocoder
    /usr/share/man/man1/tessaphon.1.gz /usr/share/man/man1/tessaphon-start.1.gz /usr/share/man/man1/vocoder.1.gz
    /usr/share/doc/tessaphon/copyright /usr/share/doc/tessaphon/changelog.gz
    /usr/share/doc/tessaphon/README.md /usr/share/doc/tessaphon/docs/vocoder.md
    /usr/share/doc/tessaphon/docs/plugin.md /usr/share/doc/tessaphon/docs/window.md
    /usr/share/applications/example.tessaphon.tessaphon.desktop
    /usr/share/metainfo/example.tessaphon.tessaphon.metainfo.xml
    /usr/share/icons/hicolor/scalable/apps/tessaphon.svg
    /usr/share/icons/hicolor/48x48/apps/tessaphon.png
    /usr/share/icons/hicolor/128x128/apps/tessaphon.png
    /usr/share/tessaphon/demo/tpx.cfg /usr/share/tessaphon/demo/tpx.txt
)
# Every sound a demo preset names (modulator and carrier: lines 2 and 3 of
# each seven; the file has DOS line ends) must come along, or that preset's
# Go fails.
mapfile -t sounds < <(tr -d '\r' <"$here/demo/tpx.cfg" | awk 'NR % 7 == 2 || NR % 7 == 3' | sort -u)
for sound in "${sounds[@]}"; do expected+=("/usr/share/tessaphon/demo/$sound"); done
for path in "${expected[@]}"; do
    grep -qxF "$path" <<<"$listing" || fail "$(basename "$deb") lacks $path"
done
if grep -E '\.out\.|make-sounds|/\.' <<<"$listing"; then
    fail "$(basename "$deb") holds the demo's outputs or working files (above)"
fi
if grep '^/usr/lib/lv2/' <<<"$listing"; then
    fail "$(basename "$deb") holds the plugin, which has a package of its own (above)"
fi

desktop-file-validate "$root"/usr/share/applications/*.desktop || fail "desktop-file-validate (above)"
appstreamcli validate --no-net --pedantic "$root"/usr/share/metainfo/*.metainfo.xml ||
    fail "appstreamcli validate (above)"

# tessaphon-start from the unpacked package, headless. It has started once
# the installed tessaphon runs and has set up its main window (Qt logs the
# window's backing store); then its working folder is checked and it is ended.
wait_until_started() { # PID FOLDER LOG
    local pid=$1 folder=$2 log=$3
    for _ in $(seq 600); do
        kill -0 "$pid" 2>/dev/null || fail "tessaphon-start ended on its own: $(cat "$log")"
        if [ "$(readlink "/proc/$pid/exe")" = "$root/usr/bin/tessaphon" ] && grep -q 'qt.qpa.backingstore' "$log"; then
            local cwd
            cwd=$(readlink "/proc/$pid/cwd")
            [ "$cwd" = "$folder" ] || fail "tessaphon started in $cwd instead of $folder"
            return 0
        fi
        sleep 0.1
    done
    fail "tessaphon did not start within a minute: $(cat "$log")"
}

start_and_end() { # HOME FOLDER
    local home=$1 folder=$2 log=$scratch/start.log
    HOME=$home QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES='qt.qpa.backingstore.debug=true' \
        "$root/usr/bin/tessaphon-start" >"$log" 2>&1 &
    local pid=$!
    started+=("$pid")
    wait_until_started "$pid" "$folder" "$log"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    started=()
}

# A new user: ~/Tessaphon is made as an exact copy of the demo, and nothing
# else is left in the home folder.
newcomer=$scratch/newcomer
mkdir "$newcomer"
start_and_end "$newcomer" "$newcomer/Tessaphon"
diff -r "$root/usr/share/tessaphon/demo" "$newcomer/Tessaphon" || fail "$newcomer/Tessaphon differs from the demo (above)"
[ "$(ls -A "$newcomer")" = Tessaphon ] || fail "tessaphon-start left more than ~/Tessaphon: $(ls -A "$newcomer")"
[ -z "$(find "$newcomer/Tessaphon" ! -perm -u+w)" ] || fail "the user cannot change every file of ~/Tessaphon"

# A first start that cannot finish its copy (here the file size limit stops
# it, as a full disk would) leaves no half-made folder behind.
interrupted=$scratch/interrupted
mkdir "$interrupted"
if (ulimit -f 64 && HOME=$interrupted QT_QPA_PLATFORM=offscreen "$root/usr/bin/tessaphon-start") 2>/dev/null; then
    fail "tessaphon-start went on although its copy of the demo failed"
fi
[ -z "$(ls -A "$interrupted")" ] || fail "a failed first start left $(ls -A "$interrupted") behind"

# A returning user: their folder and presets stay exactly as they were.
returning=$scratch/returning
mkdir -p "$returning/Tessaphon"
printf 'Mine\nme.wav\nsynth.wav\nout.wav\n1024\n512\n16\n' >"$returning/Tessaphon/tpx.cfg"
cp -a "$returning/Tessaphon" "$scratch/before"
start_and_end "$returning" "$returning/Tessaphon"
diff -r "$scratch/before" "$returning/Tessaphon" || fail "tessaphon-start changed an existing ~/Tessaphon (above)"

# A file where the folder should be: a message, the file untouched, no start.
blocked=$scratch/blocked
mkdir "$blocked"
echo notes >"$blocked/Tessaphon"
if HOME=$blocked QT_QPA_PLATFORM=offscreen "$root/usr/bin/tessaphon-start" 2>"$scratch/blocked.log"; then
    fail "tessaphon-start started although ~/Tessaphon is a file"
fi
grep -q 'is not a folder' "$scratch/blocked.log" || fail "no clear message for a file at ~/Tessaphon: $(cat "$scratch/blocked.log")"
[ "$(cat "$blocked/Tessaphon")" = notes ] || fail "tessaphon-start changed the file at ~/Tessaphon"

# The plugin's package: the bundle with its own copyright and changelog and
# nothing else; dependencies, which dpkg-shlibdeps takes from the module,
# only FFTW and the C/C++ run-time libraries, and none of theirs Qt; the
# bundle valid, found by hosts, and run where the package puts it.
check_plugin_package() {
    local name=tessaphon-vocoder-lv2 bundle=/usr/lib/lv2/tessaphon-vocoder.lv2 depends names others closure
    diff <(printf '%s\n' "$bundle"/{manifest.ttl,tessaphon-vocoder.ttl,tessaphon-vocoder-synth.ttl,presets.ttl,tessaphon-vocoder.so} \
        /usr/share/doc/$name/{copyright,changelog.gz} | sort) <(files_of "$plugin_deb" | sort) ||
        fail "$(basename "$plugin_deb") does not hold exactly the bundle and its papers (above: < lacking, > extra)"

    depends=$(dpkg-deb -f "$plugin_deb" Depends)
    names=$(tr ',|' '\n' <<<"$depends" | sed 's/(.*//; s/[[:space:]]//g' | grep -v '^$' | sort -u)
    if others=$(grep -vxE 'libc6|libgcc-s1|libstdc\+\+6|libfftw3-single3' <<<"$names"); then
        fail "$name needs more than FFTW and the C/C++ run-time libraries: $others (Depends: $depends)"
    fi
    # shellcheck disable=SC2086 # one argument per package name
    closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
        --no-replaces --no-enhances $names) || fail "apt does not know every package in Depends: $depends"
    closure=$(grep -v '^ ' <<<"$closure" | tr -d '<>' | sort -u)
    if grep -iE '^(lib)?qt' <<<"$closure"; then
        fail "$name pulls in Qt (above)"
    fi

    local plugin_root=$scratch/plugin-root
    dpkg-deb -x "$plugin_deb" "$plugin_root"
    "$here/scripts/check-lv2-bundle.sh" "$plugin_root/usr/lib/lv2" ||
        fail "the LV2 bundle in $(basename "$plugin_deb") (above)"
    echo "Package: $(basename "$plugin_deb") passes lintian and holds the bundle and its papers only;" \
        "it needs $(wc -l <<<"$closure") packages, none of them Qt; its LV2 bundle runs"
}
if $with_plugin; then
    check_plugin_package
fi

echo "Package: $(basename "$deb") passes lintian, desktop-file-validate and appstreamcli;" \
    "tessaphon-start makes a new working folder whole or not at all, and leaves an existing one alone"
