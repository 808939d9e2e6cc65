#!/usr/bin/env bash
# Installs what this machine is missing (Debian packages) and builds everything into out/:
#   out/linux/    Linux programs and tools
#   out/windows/  Windows programs from the mingw-w64 cross builds
#   out/build/    the build trees (linux, win32, win64)
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config file python3 bc
  meson dpkg-dev
  libgtest-dev googletest libsqlite3-dev sqlite3
  g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-posix binutils-mingw-w64
  wine wine64 wine32:i386 xvfb imagemagick
  libglib2.0-dev socat
  clang libclang-rt-14-dev llvm-14
  qemu-system-x86 cpio
)

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# Steps named pre-*.sh prepare the package installation (the i386 architecture of wine32); the others follow it.
for step in scripts/setup.d/pre-*.sh; do
  [ -e "$step" ] || continue
  echo "setup: $step"
  bash "$step"
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

for step in scripts/setup.d/*.sh; do
  [ -e "$step" ] || continue
  case "$(basename "$step")" in pre-*) continue ;; esac
  echo "setup: $step"
  bash "$step"
done

jobs=$(nproc)
configure() { # name, extra cmake arguments...
  local name=$1; shift
  cmake -S . -B "out/build/$name" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  echo "setup: building $name"
  cmake --build "out/build/$name" -j "$jobs"
}
configure linux
configure win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
configure win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
echo "setup: done; programs are in out/linux and out/windows"
