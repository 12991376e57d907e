# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by the scripts: sourced, not run.

# Installs the Debian packages given that are not installed yet.
install_missing() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update
        apt-get install -y --no-install-recommends "${missing[@]}"
    fi
}

# What every build of the project needs; dbus gives the tests a session bus of their own.
build_packages=(g++ cmake ninja-build qt6-base-dev libqt6opengl6-dev libgl-dev libsimpleini-dev libexpat1-dev dbus)

# Starts SIMULATOR serving ROOT on 127.0.0.1 with free ports and waits until it
# listens; sets simulator_pid, command_port and data_port. Its output goes to
# WORK/device.log.
start_simulator() {
    local simulator=$1 root=$2 work=$3
    "$simulator" --root "$root" --host 127.0.0.1 --port 0 --dataport 0 >"$work/device.log" 2>&1 &
    simulator_pid=$!
    local _
    for _ in $(seq 200); do
        grep -qs "command port" "$work/device.log" && break
        sleep 0.05
    done
    read -r command_port data_port < <(sed -n 's/.*command port \([0-9]*\), data port \([0-9]*\).*/\1 \2/p' "$work/device.log")
    if [ -z "${command_port:-}" ]; then
        echo "The simulator did not start:" >&2
        cat "$work/device.log" >&2
        return 1
    fi
}

stop_simulator() {
    if [ -n "${simulator_pid:-}" ]; then
        kill "$simulator_pid" 2>/dev/null || true
        wait "$simulator_pid" 2>/dev/null || true
    fi
}

# A settings file at FILE pointing at the running simulator and at TARGET;
# never at the device's own address.
write_settings() {
    cat >"$1" <<INI
[net]
IP=127.0.0.1
comport=$command_port
dataport=$data_port
[folder]
folder=$2
INI
}
