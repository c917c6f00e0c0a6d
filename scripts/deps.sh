#!/usr/bin/env bash
# Installs the Debian packages Kelvaro needs to build, run and test, but only those that are missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqscintilla2-qt6-dev
  libqt6sql6-odbc unixodbc unixodbc-dev tdsodbc freetds-bin libsqliteodbc
  libgtest-dev libgmock-dev googletest libbenchmark-dev libsqlite3-dev libgnutls28-dev
  fonts-dejavu-core clang-format
  # The demo's sample holds Japanese text (names, notes), which DejaVu does not cover: the smallest Debian
  # font that covers every character of the sample.
  fonts-sawarabi-gothic
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
