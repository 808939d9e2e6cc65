#!/usr/bin/env bash
# Fetches the kernel that boots the QEMU check of the drivers' device code: the image of Debian's current
# cloud kernel package (the one the meta-package linux-image-cloud-amd64 depends on), downloaded with
# apt-get and unpacked with dpkg-deb, not installed.
#   usage: qemu-kernel.sh [destination]   (default: out/qemu/kernel under the repository's root)
# The destination receives the package's files and a "vmlinuz" link to its image. Nothing is done when
# that link already points to an image.
set -euo pipefail
cd "$(dirname "$0")/../.."

dest=${1:-out/qemu/kernel}
if [ -f "$dest/vmlinuz" ]; then
  echo "qemu-kernel: $dest/vmlinuz is there"
  exit 0
fi

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# The versioned package that the meta-package currently names; the unsigned build when there is one.
current_image() {
  apt-cache depends linux-image-cloud-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[^ ]*-cloud-amd64\)$/\1/p' | head -n 1
}
name=$(current_image)
if [ -z "$name" ]; then
  as_root apt-get update -qq
  name=$(current_image)
fi
if [ -z "$name" ]; then
  echo "qemu-kernel: no linux-image-cloud-amd64 package is known to apt" >&2
  exit 1
fi
if apt-cache show "$name-unsigned" >/dev/null 2>&1; then
  name="$name-unsigned"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# As root, apt-get fetches as its unprivileged user, which must be able to write there.
if [ "$(id -u)" = 0 ] && id _apt >/dev/null 2>&1; then
  chown _apt "$work"
fi
echo "qemu-kernel: downloading $name"
(cd "$work" && apt-get download -qq "$name")
deb=$(find "$work" -maxdepth 1 -name '*.deb' | head -n 1)
if [ -z "$deb" ]; then
  echo "qemu-kernel: apt-get download left no package" >&2
  exit 1
fi

mkdir -p "$dest"
dpkg-deb -x "$deb" "$dest"
image=$(cd "$dest" && find boot -maxdepth 1 -name 'vmlinuz-*' | sort | tail -n 1)
if [ -z "$image" ]; then
  echo "qemu-kernel: $name carries no boot/vmlinuz-*" >&2
  exit 1
fi
ln -sfn "$image" "$dest/vmlinuz"
echo "qemu-kernel: $dest/vmlinuz -> $image"
