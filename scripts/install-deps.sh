#!/usr/bin/env bash
# Installs what building, running and testing need on a Debian 12 machine.
# Does nothing when everything is already there.
set -euo pipefail
pkgs=(cmake ninja-build g++ clang clang-format pkg-config
      qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev
      libcurl4-openssl-dev libzip-dev ca-certificates openssl libgtest-dev libgmock-dev
      fonts-ipafont-gothic fonts-dejavu-core xvfb xauth x11-apps libxtst6 libxfixes3 imagemagick
      lhasa p7zip-full libarchive-tools jlha-utils unzip zip python3 locales
      dbus-daemon at-spi2-core libatspi2.0-0 openbox xclip
      dpkg-dev file lintian desktop-file-utils appstream x11-utils
      iproute2)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# A locale with a decimal comma, for the tests of the user's decimal separator.
locale -a 2>/dev/null | grep -qix 'de_DE.utf8' || $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
