#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# CI: builds the Debian packages (scripts/package.sh) and checks them: lintian
# finds neither an error nor a warning; their file lists and fields, the
# dependencies dpkg-shlibdeps found, one version everywhere, the manual pages,
# the desktop entry, the AppStream metadata (appstreamcli validate), the user
# unit (systemd-analyze verify) and the bash completion. Then the command line
# and the simulator taken out of the packages (dpkg-deb -x) mirror the sample
# device the simulator's package carries, on 127.0.0.1, with HOME a temporary
# folder that holds the settings; and a settings file beside the command line
# is the one it reads, edits included.
# Last, "cmake --install" to /usr/local (staged) and to a user's ~/.local puts
# the user unit where systemctl --user reads it for each.
#
#   bash scripts/checkpackage.sh            the checks above
#   bash scripts/checkpackage.sh --install  also apt install the package, check
#                                           it in place and apt remove it again
set -euo pipefail
source "$(dirname "$0")/setup.sh"
install_missing dpkg-dev file systemd man-db bash-completion desktop-file-utils lintian appstream

install=false
case "${1:-}" in
    --install) install=true ;;
    "") ;;
    *) echo "Usage: bash scripts/checkpackage.sh [--install]" >&2; exit 2 ;;
esac

bash "$repo/scripts/package.sh"

work=$(mktemp -d /tmp/vellumsync-package.XXXXXX)
installed_by_us=false
cleanup() {
    stop_simulator
    if $installed_by_us; then
        apt-get remove -y vellumsync >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}
ok() {
    echo "ok: $*"
}

# The version of CMakeLists.txt in its four parts, as the programs give it.
version=$(sed -n 's/^project(Vellumsync VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
while [ "$(tr -cd . <<<"$version" | wc -c)" -lt 3 ]; do version=$version.0; done
arch=$(dpkg --print-architecture)
deb=$build/vellumsync_${version}_${arch}.deb
device_deb=$build/vellumsync-device_${version}_${arch}.deb
for package in "$deb" "$device_deb"; do
    [ -f "$package" ] || { echo "FAILED: no package $package" >&2; exit 1; }
done
echo "Checking $(basename "$deb") and $(basename "$device_deb")"

# The files of a package (not its folders), one a line.
package_files() {
    # The name is all after the time, blanks included.
    dpkg-deb -c "$1" | grep -v '^d' | sed -E 's/^([^ ]+ +){5}//' | LC_ALL=C sort
}

expected_files() {
    LC_ALL=C sort <<EOF
./usr/bin/vellumsync
./usr/bin/vellumsync-cli
./usr/lib/systemd/user/vellumsync-watch.service
./usr/share/applications/vellumsync.desktop
./usr/share/bash-completion/completions/vellumsync-cli
./usr/share/doc/vellumsync/changelog.gz
./usr/share/doc/vellumsync/copyright
./usr/share/icons/hicolor/scalable/apps/vellumsync.svg
./usr/share/man/man1/vellumsync-cli.1.gz
./usr/share/man/man1/vellumsync.1.gz
./usr/share/metainfo/org.vellumsync.vellumsync.metainfo.xml
EOF
}
if diff <(expected_files) <(package_files "$deb"); then ok "file list of vellumsync"; else fail "file list of vellumsync (above: - expected, + found)"; fi
expected_device_files() {
    {
        printf '%s\n' ./usr/libexec/vellumsync/vellumsync-device ./usr/share/doc/vellumsync-device/changelog.gz \
            ./usr/share/doc/vellumsync-device/copyright
        (cd "$repo/sample-device" && find . -type f | sed 's|^\.|./usr/share/vellumsync-device/sample-device|')
    } | LC_ALL=C sort
}
if diff <(expected_device_files) <(package_files "$device_deb"); then
    ok "file list of vellumsync-device: the simulator outside bin/, the sample device"
else
    fail "file list of vellumsync-device (above: - expected, + found)"
fi

# What a distribution checks first.
if lintian --fail-on error,warning "$deb" "$device_deb" >"$work/lintian.log" 2>&1; then
    ok "lintian: no errors, no warnings$( [ -s "$work/lintian.log" ] && printf ' (%s)' "$(tr '\n' ';' <"$work/lintian.log")")"
else
    fail "lintian: $(cat "$work/lintian.log")"
fi
# Owned by root; programs 755, everything else 644, folders 755.
odd=$( (dpkg-deb -c "$deb" && dpkg-deb -c "$device_deb") | awk '
    $2 != "root/root" { print; next }
    $1 ~ /^d/ { if ($1 != "drwxr-xr-x") print; next }
    $6 ~ /\/(bin|libexec\/vellumsync)\// { if ($1 != "-rwxr-xr-x") print; next }
    $1 != "-rw-r--r--" { print }')
if [ -z "$odd" ]; then ok "owners and modes"; else fail "owners or modes: $odd"; fi

# Fields, and dependencies worked out from the libraries.
field() { dpkg-deb -f "$1" "$2"; }
[ "$(field "$deb" Package)" = vellumsync ] && [ "$(field "$device_deb" Package)" = vellumsync-device ] &&
    [ "$(field "$deb" Version)" = "$version" ] && [ "$(field "$device_deb" Version)" = "$version" ] &&
    [ "$(field "$deb" Architecture)" = "$arch" ] && [ -n "$(field "$deb" Maintainer)" ] &&
    [ "$(field "$deb" Maintainer)" = "$(field "$device_deb" Maintainer)" ] &&
    [ "$(field "$deb" Recommends)" = bash-completion ] &&
    ok "names, version $version, architecture, maintainer $(field "$deb" Maintainer), Recommends: bash-completion" ||
    fail "fields: $(dpkg-deb -I "$deb")"
# The names of the packages a package depends on, one a line.
depends_on() { field "$1" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//'; }
missing=$(LC_ALL=C comm -23 <(printf '%s\n' libc6 libstdc++6 libexpat1 libqt6core6 libqt6network6 libqt6dbus6 libqt6gui6 \
    libqt6widgets6 qt6-qpa-plugins | LC_ALL=C sort) <(depends_on "$deb" | LC_ALL=C sort))
[ -z "$missing" ] && ok "dependencies: $(field "$deb" Depends)" ||
    fail "vellumsync does not depend on $(echo $missing): $(field "$deb" Depends)"
depends_on "$device_deb" | grep -qx libqt6network6 && ! depends_on "$device_deb" | grep -qx libqt6widgets6 &&
    ok "dependencies of the simulator: $(field "$device_deb" Depends)" ||
    fail "vellumsync-device depends on: $(field "$device_deb" Depends)"
if apt-get install --simulate "$deb" >"$work/simulate.log" 2>&1; then
    ok "apt can install it with what it needs"
else
    fail "apt-get install --simulate: $(cat "$work/simulate.log")"
fi

# The packages' contents, taken out.
root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -x "$device_deb" "$root"
cli=$root/usr/bin/vellumsync-cli
device=$root/usr/libexec/vellumsync/vellumsync-device

# One version: the package, both programs, the simulator, both manual pages.
[ "$("$cli" --version)" = "vellumsync-cli $version" ] || fail "vellumsync-cli --version: $("$cli" --version)"
[ "$("$device" --version)" = "vellumsync-device $version" ] || fail "vellumsync-device --version: $("$device" --version)"
# -V is the version in every program, -v never.
[ "$("$cli" -V)" = "vellumsync-cli $version" ] && [ "$("$device" -V)" = "vellumsync-device $version" ] &&
    [ "$("$root/usr/bin/vellumsync" -V)" = "vellumsync $version" ] || fail "-V is not the version everywhere"
! "$device" -v >/dev/null 2>&1 || fail "vellumsync-device -v is an option"
for page in vellumsync vellumsync-cli; do
    file=$root/usr/share/man/man1/$page.1.gz
    zcat "$file" | grep -m1 "^\.TH" | grep -q "\"Vellumsync $version\"" || fail "$page.1: $(zcat "$file" | grep -m1 "^\.TH")"
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || fail "man $page: $warnings"
    [ "$(MANPATH=$root/usr/share/man man -w "$page")" = "$file" ] || fail "man -w $page does not find $file"
done
ok "version $version in the command line, the simulator and the manual pages; man finds both pages"

# Software centres list the window from its AppStream metadata.
metainfo=$root/usr/share/metainfo/org.vellumsync.vellumsync.metainfo.xml
if validated=$(appstreamcli validate --no-net "$metainfo" 2>&1) &&
    grep -q "<release version=\"$version\"" "$metainfo" && grep -q "<launchable type=\"desktop-id\">vellumsync.desktop<" "$metainfo"; then
    ok "AppStream metadata: appstreamcli validate"
else
    fail "AppStream metadata: $validated"
fi

# The desktop entry names the window by its full path, and its icon is there.
entry=$root/usr/share/applications/vellumsync.desktop
if desktop-file-validate "$entry" && grep -qx "Exec=/usr/bin/vellumsync" "$entry" && grep -qx "Icon=vellumsync" "$entry"; then
    ok "desktop entry"
else
    fail "desktop entry: $(cat "$entry")"
fi

# The user unit: where systemctl --user finds it, ExecStart with the full path,
# and systemd-analyze verify content with it (run on a copy that names the
# programs as taken out here).
unit=$root/usr/lib/systemd/user/vellumsync-watch.service
mkdir -p "$work/run" "$work/unit" "$work/home"
chmod 700 "$work/run"
analyze() { XDG_RUNTIME_DIR=$work/run HOME=${analyze_home:-$work/home} systemd-analyze --user "$@"; }
analyze unit-paths | grep -qx /usr/lib/systemd/user || fail "/usr/lib/systemd/user is not on the user unit path"
grep -qx "ExecStart=/usr/bin/vellumsync-cli --watch --quiet --report \${STATE_DIRECTORY}/last-run.json" "$unit" ||
    fail "ExecStart: $(grep ExecStart "$unit")"
sed "s|=/usr/bin/|=$root/usr/bin/|" "$unit" >"$work/unit/vellumsync-watch.service"
if verified=$(MANPATH=$root/usr/share/man analyze verify "$work/unit/vellumsync-watch.service" 2>&1) && [ -z "$verified" ]; then
    ok "user unit: systemd-analyze verify"
else
    fail "systemd-analyze verify: $verified"
fi

# Completion, loaded by bash-completion as it loads the packaged file.
completion=$root/usr/share/bash-completion/completions/vellumsync-cli
mkdir -p "$work/completion/my folder"
touch "$work/completion/a.ini" "$work/completion/b.txt"
complete_words() {
    (cd "$work/completion" && bash --norc -c '
        source /usr/share/bash-completion/bash_completion
        source "$0"
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        _vellumsync_cli vellumsync-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}"' "$completion" vellumsync-cli "$@" 2>/dev/null | LC_ALL=C sort | tr '\n' ' ')
}
[ "$(complete_words --dry)" = "--dry-run " ] || fail "completion of --dry: $(complete_words --dry)"
[ "$(complete_words --target "")" = "my folder " ] || fail "completion of --target: $(complete_words --target "")"
[ "$(complete_words --settings "")" = "a.ini my folder " ] || fail "completion of --settings: $(complete_words --settings "")"
[ "$(complete_words -s "")" = "a.ini my folder " ] || fail "completion of -s: $(complete_words -s "")"
complete_words - | grep -q -- "-V -h -n -q -s -t -v " || fail "completion of -: $(complete_words -)"
ok "bash completion: options short and long, folders, settings files"

# The command line and the simulator from the packages mirror the sample
# device of the simulator's package (a copy, as a user would serve it); HOME is
# a temporary folder, and the settings go where an installed program keeps them.
sample=$root/usr/share/vellumsync-device/sample-device
cp -r "$sample" "$work/device"
start_simulator "$device" "$work/device" "$work"
home=$work/home
userfile=$home/.config/Vellumsync/vellumsync.ini
mkdir -p "$(dirname "$userfile")"
write_settings "$userfile" "$work/mirror"
run_cli() { env -u XDG_CONFIG_HOME HOME="$1" "$cli" "${@:2}"; }
run_cli "$home" --help | grep -qx "Settings file: $userfile" || fail "--help does not name $userfile"
status=0
run_cli "$home" -v >"$work/cli.log" 2>&1 || status=$?
if [ $status -ne 0 ]; then
    fail "the mirror ended with status $status: $(cat "$work/cli.log")"
else
    grep -q "^Settings file: $userfile\. No settings file lies beside the executable" "$work/cli.log" ||
        fail "-v did not name $userfile"
    mirrored=$(cd "$work/mirror/download" && find . -type f | LC_ALL=C sort)
    sampled=$(cd "$sample" && find . -type f ! -path ./README.md | LC_ALL=C sort)
    [ "$mirrored" = "$sampled" ] || fail "the mirror's files differ from the sample device's: $(diff <(echo "$sampled") <(echo "$mirrored"))"
    while IFS= read -r file; do
        cmp -s "$repo/sample-device/$file" "$work/mirror/download/$file" || fail "$file differs from the sample device"
    done <<<"$mirrored"
    ok "the packaged command line and simulator mirrored $(grep -c . <<<"$mirrored") files of the sample device"
fi

# A settings file beside the command line (a copied program) is the one read,
# and an edit of it counts; nothing is written into the user's folder.
newhome=$work/newhome
mkdir -p "$newhome"
cp "$userfile" "$root/usr/bin/vellumsync.ini"
run_cli "$newhome" -v -n >"$work/beside.log" 2>&1 || fail "a run with the file beside: $(cat "$work/beside.log")"
printf '[net]\nIP=127.0.0.1\ncomport=1\n' >"$root/usr/bin/vellumsync.ini"
status=0
run_cli "$newhome" >"$work/edited.log" 2>&1 || status=$?
grep -q "^Settings file: $root/usr/bin/vellumsync.ini\. A settings file lies beside the executable" "$work/beside.log" &&
    [ $status -eq 3 ] && [ ! -e "$newhome/.config" ] && [ ! -e "$newhome/Desktop" ] &&
    ok "a settings file beside the program is read, edits included" ||
    fail "the file beside the program (status $status): $(cat "$work/beside.log" "$work/edited.log")"
rm "$root/usr/bin/vellumsync.ini"

# The window starts (offscreen) and stays up until it is ended.
status=0
HOME=$home QT_QPA_PLATFORM=offscreen timeout 3 "$root/usr/bin/vellumsync" >"$work/window.log" 2>&1 || status=$?
[ $status -eq 124 ] && ok "the packaged window starts" || fail "the window ended with $status: $(cat "$work/window.log")"
stop_simulator
simulator_pid=

# Installed from source: for /usr/local (staged with DESTDIR) and for one
# user's ~/.local, the unit where systemctl --user reads it for that prefix,
# naming the command line there; the simulator outside bin/.
DESTDIR=$work/staged cmake --install "$build" --prefix /usr/local >/dev/null
staged=$work/staged/usr/local
[ "$(ls "$staged/bin")" = $'vellumsync\nvellumsync-cli' ] && [ -x "$staged/libexec/vellumsync/vellumsync-device" ] &&
    grep -qx "ExecStart=/usr/local/bin/vellumsync-cli .*" "$staged/lib/systemd/user/vellumsync-watch.service" &&
    grep -qx "Exec=/usr/local/bin/vellumsync" "$staged/share/applications/vellumsync.desktop" &&
    analyze unit-paths | grep -qx /usr/local/lib/systemd/user &&
    ok "cmake --install --prefix /usr/local" || fail "cmake --install --prefix /usr/local: $(find "$staged" -type f)"
userhome=$work/userhome
mkdir -p "$userhome"
HOME=$userhome XDG_DATA_HOME= cmake --install "$build" --prefix "$userhome/.local" >/dev/null
userunit=$userhome/.local/share/systemd/user/vellumsync-watch.service
if grep -qx "ExecStart=$userhome/.local/bin/vellumsync-cli .*" "$userunit" &&
    analyze_home=$userhome analyze unit-paths | grep -qx "$userhome/.local/share/systemd/user" &&
    verified=$(MANPATH=$userhome/.local/share/man analyze_home=$userhome analyze verify "$userunit" 2>&1) &&
    [ -z "$verified" ]; then
    ok "cmake --install --prefix ~/.local: the unit on the user's unit path, systemd-analyze verify"
else
    fail "cmake --install --prefix ~/.local: ${verified:-$(ls -R "$userhome/.local")}"
fi

if $install; then
    # In place: installed with apt, checked where a user finds it, removed with apt.
    export DEBIAN_FRONTEND=noninteractive
    if dpkg-query -W -f='${Status}' vellumsync 2>/dev/null | grep -q "install ok installed"; then
        echo "vellumsync is installed already; not installing over it" >&2
        exit 1
    fi
    apt-get install -y "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }
    installed_by_us=true
    [ "$(command -v vellumsync-cli)" = /usr/bin/vellumsync-cli ] || fail "vellumsync-cli is not /usr/bin/vellumsync-cli"
    [ "$(man -w vellumsync)" = /usr/share/man/man1/vellumsync.1.gz ] || fail "man vellumsync"
    [ "$(man -w vellumsync-cli)" = /usr/share/man/man1/vellumsync-cli.1.gz ] || fail "man vellumsync-cli"
    if verified=$(analyze verify /usr/lib/systemd/user/vellumsync-watch.service 2>&1) && [ -z "$verified" ]; then
        ok "installed: systemd-analyze --user verify vellumsync-watch.service"
    else
        fail "installed: systemd-analyze verify: $verified"
    fi
    env -u XDG_CONFIG_HOME HOME="$home" vellumsync-cli --help | grep -qx "Settings file: $userfile" ||
        fail "installed: --help does not name $userfile"
    apt-get remove -y vellumsync >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }
    installed_by_us=false
    left=$(package_files "$deb" | sed 's|^\.||' | while IFS= read -r file; do [ ! -e "$file" ] || echo "$file"; done)
    [ -z "$left" ] && ok "installed with apt, found by man and systemd, removed with apt" || fail "left after apt remove: $left"
fi

if [ $failures -ne 0 ]; then
    echo "$failures checks of the packages failed." >&2
    exit 1
fi
echo "The packages passed every check."
