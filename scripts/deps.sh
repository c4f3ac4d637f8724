#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need, when they are
# missing: with apt-get when run as root, otherwise it prints the one command to run.
set -euo pipefail
# mosquitto, mosquitto-clients, openssl: the broker, the other screen and the certificates
# of the MQTT store's tests. time: /usr/bin/time, which scripts/many_controls.sh reads the
# panel's memory and CPU with.
# fonts-dejavu-core: the sans-serif face that stands in for the labels' font when the Qt
# widget draws the surface, so that its rendering (and the tests that read it) is the same
# everywhere.
# xvfb: the X server without a screen that the window's test under the xcb platform runs on.
# qt6-tools-dev, qt6-declarative-dev and the qml6 modules: the control's Qt Designer plugin
# and its QML element, with what an off-screen Qt Quick scene loads; designer-qt6 for the
# integrator's own forms. libcpp-httplib-dev: the panel's metrics and health endpoint.
# libsystemd-dev: readiness and the watchdog of the service unit; systemd for the
# systemd-analyze that checks the installed unit. curl: the metrics test reads the
# panel's endpoint with it.
packages=(cmake make g++ pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev
          libtomlplusplus-dev libboost-context-dev
          libmodbus-dev nlohmann-json3-dev libcli11-dev qt6-base-dev fonts-dejavu-core
          libmosquitto-dev mosquitto mosquitto-clients openssl time xvfb
          qt6-tools-dev qt6-tools-dev-tools designer-qt6 qt6-declarative-dev
          qt6-declarative-dev-tools qml6-module-qtquick qml6-module-qtquick-window
          qml6-module-qtquick-layouts qml6-module-qtqml-workerscript
          libcpp-httplib-dev libsystemd-dev systemd curl)
# `scripts/deps.sh clang`: also clang and its sanitizer and fuzzer runtimes, for
# scripts/test.sh --clang and --all (CI's, whose last pass builds with clang) and
# scripts/fuzz.sh, and clang-tidy with what scripts/naming.sh needs beside it.
[ "${1:-}" = clang ] && packages+=(clang libclang-rt-14-dev clang-tidy clang-tools python3-yaml)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
else
  echo "Missing Debian packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
