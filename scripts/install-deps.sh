#!/usr/bin/env bash
# Installs what building, running and testing need on a Debian 12 machine.
# Asks the package database once, and installs nothing when everything is already there.
set -euo pipefail
pkgs=(cmake ninja-build g++ clang clang-format pkg-config
      qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev
      libcurl4-openssl-dev libzip-dev ca-certificates openssl libgtest-dev libgmock-dev
      fonts-ipafont-gothic fonts-dejavu-core xvfb xauth x11-apps libxtst6 libxfixes3 imagemagick
      lhasa p7zip-full libarchive-tools jlha-utils unzip zip python3 locales
      dbus-daemon at-spi2-core libatspi2.0-0 openbox xclip
      dpkg-dev file lintian desktop-file-utils appstream x11-utils
      iproute2)
# One query for all of them: the installed ones are printed by name ("ii NAME"); a package the
# database does not know is only named on standard error, and so counts as missing.
declare -A installed=()
while read -r state name; do
  [ "$state" = ii ] && installed[${name%%:*}]=1
done < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${pkgs[@]}" 2>/dev/null || true)
missing=()
for p in "${pkgs[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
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
