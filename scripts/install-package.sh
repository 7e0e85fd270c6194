#!/usr/bin/env bash
# Builds the Debian package postdelta (everything, then cpack -G DEB in build/) and installs it
# with apt-get, which also installs the packages it depends on: as root directly, as a user
# through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
rm -f build/postdelta_*.deb
(cd build && cpack -G DEB)
deb=$(ls build/postdelta_*.deb)
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get install "$PWD/$deb"
