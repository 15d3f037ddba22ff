#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need on Debian 12.
# Idempotent: when every package is present it only checks and returns.
set -euo pipefail

PKGS=(
  build-essential cmake ninja-build ccache pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  juce-modules-source
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev
  libxrandr-dev libxrender-dev libgtk-3-dev libwebkit2gtk-4.0-dev
  libglu1-mesa-dev mesa-common-dev libcurl4-openssl-dev
  libosmesa6-dev
  libflac-dev libvorbis-dev libogg-dev
  libglib2.0-dev libexpat1-dev libpcre3-dev libsqlite3-dev libyaml-dev zlib1g-dev libminizip-dev
  xvfb xauth x11-utils xdotool xclip openbox fonts-liberation2 fonts-dejavu-core imagemagick libxml2-utils
  rapidjson-dev nlohmann-json3-dev
  locales sqlite3 yajl-tools sox unzip zip valgrind
  python3 socat iproute2  # peers and probes of the object server tests
  fst-dev lsp-plugins-vst dragonfly-reverb-vst dpf-plugins-vst  # VST2 structures and real plug-ins for hosting tests
  clang-14 libclang-rt-14-dev lld  # lld: the tests' and fuzz program's links
  puredata-core puredata-gui  # a benchmark peer for bench/workloads only (its window: the window at rest)
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A decimal-comma locale, so tests can show that number text ignores the
# process locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi
