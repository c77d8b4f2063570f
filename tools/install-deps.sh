#!/usr/bin/env bash
# Installs what the build and the tests need and is not on the machine yet.
set -euo pipefail
packages=(
  build-essential cmake pkg-config git
  nlohmann-json3-dev libsqlite3-dev libgit2-dev zlib1g-dev libcurl4-openssl-dev
  libcpp-httplib-dev libsodium-dev libargon2-dev libarchive-dev libcmark-gfm-dev libcmark-gfm-extensions-dev
  libicu-dev libfontconfig-dev libpng-dev libjpeg62-turbo-dev libwebp-dev libexpat1-dev libbrotli-dev libasio-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils imagemagick dbus dbus-x11 gnome-keyring libsecret-tools webkit2gtk-driver xdotool
  tar gzip chromium sqlite3
  # The fuzz test: libstdc++ 12's std::expected wants clang 16, libFuzzer with it.
  clang-16 libclang-rt-16-dev
  # Free faces that print in place of the fonts the layout form offers
  # (src/layout/book_source.cpp lists which stands in for which), and the
  # Chinese, Japanese, Korean and emoji faces every list ends with.
  fonts-texgyre fonts-liberation2 fonts-ebgaramond fonts-linuxlibertine fonts-adf-baskervald
  fonts-noto-cjk fonts-noto-color-emoji fonts-noto-core
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends nodejs npm
fi
# The book preview's PDF tools: pdftoppm for the tests, and the Typst
# compiler (pinned by tools/typst/package-lock.json) behind tools/typst/typst.
if ! command -v pdftoppm >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends poppler-utils
fi
typst_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/typst"
typst_pkg="$typst_dir/node_modules/@myriaddreamin/typst-ts-node-compiler/package.json"
if ! grep -q '"version": "0.7.0"' "$typst_pkg" 2>/dev/null \
   || [ ! -d "$typst_dir/node_modules/@myriaddreamin/typst-ts-node-compiler-linux-x64-gnu" ]; then
  (cd "$typst_dir" && npm ci --no-audit --no-fund --loglevel=error)
fi
