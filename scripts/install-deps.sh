#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential cmake g++ clang libclang-rt-14-dev zlib1g-dev libgtest-dev libbenchmark-dev \
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 libz-mingw-w64-dev \
  libcli11-dev libdeflate-dev libisal-dev liblz4-dev \
  wine64 xvfb xauth imagemagick procps file binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 \
  osslsigncode openssl \
  scdoc man-db lintian python3 pkg-config dpkg-dev zsh \
  valgrind debootstrap qemu-system-x86 qemu-utils e2fsprogs cpio >/dev/null
