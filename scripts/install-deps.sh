#!/usr/bin/env bash
# Installs the Debian packages of one set that are missing:
#   run   what building and running the shell and its stand-in sidecar takes (./scripts/run.sh)
#   test  that and what building and running every test, fuzz target and bench takes (the default)
set -euo pipefail

run_packages=(
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libbrotli-dev libpng-dev nlohmann-json3-dev libcpp-httplib-dev libfmt-dev
  libpcre2-dev  # the page command `open`'s pattern: ASCII classes, no recursion
  fonts-dejavu-core fonts-wqy-microhei  # the shell's own texts are Chinese
  xdg-utils  # xdg-open: reveal_in_explorer without a file manager on the session bus
)
test_packages=(
  git
  zlib1g-dev  # the icon tests write their own small PNGs
  libx11-dev  # tools/xprobe and tests/gtk talk to the X server directly
  libxtst-dev  # tools/xprobe sends a button release itself, so benches time it exactly
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-19 libclang-rt-19-dev  # the sanitizer build and the fuzz targets (clang 14 lacks std::expected)
  xvfb xauth openbox trayer xdotool x11-utils imagemagick dbus dbus-x11
  python3-gi gir1.2-glib-2.0  # the tests' StatusNotifier host speaks D-Bus through GIO
  xfce4-panel xfconf          # a real StatusNotifier and XEmbed host for one test
  desktop-file-utils appstream  # validate the installed desktop entry and metainfo
  weston  # a Wayland compositor, in a window of the test display, for the window's limits there
  strace  # a slow disk for one test: each fsync of the saving thread made to wait
)

case "${1:-test}" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
