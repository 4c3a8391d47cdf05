#!/usr/bin/env bash
# Installs from Debian's packages whatever the build, the tests and the client need and the machine lacks.
set -euo pipefail
PKGS=(build-essential cmake ninja-build pkg-config
      libgtkmm-4.0-dev libwebkitgtk-6.0-dev libsoup-3.0-dev libsecret-1-dev glib-networking
      libvlc-dev vlc-plugin-base vlc-plugin-video-output ffmpeg libavformat-dev libavcodec-dev libswscale-dev libavutil-dev libpulse-dev libjpeg-dev libminizip-dev zlib1g-dev libssl-dev nlohmann-json3-dev
      libgtest-dev libgmock-dev libbenchmark-dev
      xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools curl fonts-dejavu-core
      openbox x11-utils xdotool)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# Recommended packages are taken too (the same set the scripts were checked with).
$SUDO apt-get install -y -q "${missing[@]}"
