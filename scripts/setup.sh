#!/usr/bin/env bash
# Installs everything VESK needs on Debian 12 (run as root) and builds it into build/.
# Skips apt when every package is already present, so repeated runs stay quick.
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths relative to the checkout: another clone of the project reuses what ccache holds.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"

packages=(
  # build tools
  g++ make cmake pkg-config bison ccache clang-format
  # Qt 6 and zlib
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev zlib1g-dev
  # the icon engine for the desktop theme's SVG icons, at run time
  libqt6svg6
  # GAP itself, its manuals, its shared library, and what a standard GAP brings
  gap gap-core gap-libs gap-online-help gap-doc gap-dev libgap-dev
  gap-smallgrp gap-primgrp gap-transgrp gap-autpgrp gap-alnuth gap-character-tables
  gap-factint gap-fga gap-laguna gap-polycyclic gap-table-of-marks
  # GAP on another computer: the ssh client; the tests run a server of their own from the
  # server package (never the system service)
  openssh-client openssh-server
  # what tests and screenshots need
  xvfb xauth x11-apps xdotool zip unzip python3 poppler-utils fonts-dejavu-core ca-certificates
  # the Debian package and the desktop files: cpack's dependency finder, the desktop entry's and
  # the file types' checkers
  dpkg-dev desktop-file-utils shared-mime-info xdg-utils libfile-mimeinfo-perl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  # Installing the ssh server here must not open a login service on this machine: Debian's
  # service does not start while this file exists (remove it to run one).
  if [[ " ${missing[*]} " == *" openssh-server "* ]] && [ ! -e /usr/sbin/sshd ]; then
    mkdir -p /etc/ssh && touch /etc/ssh/sshd_not_to_be_run
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
cmake --build build -j"$jobs"
