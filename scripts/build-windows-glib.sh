#!/usr/bin/env bash
# Builds a static 64-bit Windows GLib with GIO (and the zlib, libffi and PCRE2 it needs) from Debian's own source
# packages, for the Windows build of tidewell:
#   usage: build-windows-glib.sh [prefix]   (default: out/windows-glib under the repository's root)
#
# The build is kept in a cache outside the clone, one folder per build, keyed by the four source packages' versions,
# the versions of the cross compiler's packages and the recipe number below: /var/cache/guest-tools/windows-glib
# for root, else ${XDG_CACHE_HOME:-~/.cache}/guest-tools/windows-glib. The prefix becomes a link to the folder of
# the build, which holds include/, lib/*.a, lib/pkgconfig/*.pc and its record: "versions" (the source versions
# built), "wanted" (the versions the mirror's indexes named then) and "compiler". Another clone on the same machine
# reuses the folder; deleting the cache folder costs only a rebuild.
#
# The wanted version of each package is the newest the mirror's indexes name. When it cannot be fetched (the
# security index can name a version the mirror does not serve) the newest older one that can is built instead, with
# a warning line; the record then names what was built, and a later run tries the wanted version again.
#
# The sources come from the mirror apt already uses: its entries are copied as deb-src into a private apt folder
# (APT_CONFIG), so the system's apt configuration stays as it is. dpkg-source applies Debian's patches.
set -euo pipefail
cd "$(dirname "$0")/.."
link=$(realpath -ms "${1:-out/windows-glib}")
host=x86_64-w64-mingw32
packages=(glib2.0 zlib libffi pcre2)
compiler_packages=(gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64)
jobs=$(nproc)
if [ "$(id -u)" = 0 ]; then
  cache=/var/cache/guest-tools/windows-glib
else
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/guest-tools/windows-glib
fi

# In /tmp, which apt's unprivileged user can reach.
work=$(mktemp -d /tmp/windows-glib-XXXXXX)
trap 'rm -rf "$work"' EXIT
say() { echo "windows-glib: [$SECONDS s] $*"; }
die() { echo "windows-glib: $*" >&2; exit 1; }

mkdir -p "$cache" || die "cannot create the cache folder $cache"
compiler=$(dpkg-query -W -f='${Package} ${Version}\n' "${compiler_packages[@]}") ||
  die "the cross compiler's packages are not installed: ${compiler_packages[*]}"
# Raised whenever a change below alters what the build produces, so that no clone reuses an older build.
recipe=1

# The cache folder of a build of these source versions (lines "package version") with this compiler and recipe.
entry_of() {
  printf '%s\n--\n%s\n--\n%s\n' "$1" "$compiler" "$recipe" | sha256sum | cut -c1-16 | sed "s|^|$cache/|"
}
# A folder is a whole build once its record is written: "versions" comes last.
complete() { [ -f "$1/versions" ]; }
# Points the prefix at a build; a real folder there (an older layout) is replaced.
use() { # folder
  mkdir -p "$(dirname "$link")" || die "cannot create the folder of $link"
  if [ -d "$link" ] && [ ! -L "$link" ]; then
    rm -rf "$link"
  fi
  ln -sfn "$1" "$link.new" && mv -T "$link.new" "$link" || die "cannot point $link at $1"
  say "$link -> $1 (sources: $(paste -sd ' ' "$1/versions"))"
}

# --- The private apt folder: the system's entries as deb-src.
apt=$work/apt
mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$list" ] || continue
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$list" >> "$apt/sources.list.d/copied.list"
done
for sources in /etc/apt/sources.list.d/*.sources; do
  [ -f "$sources" ] || continue
  sed 's/^Types:.*/Types: deb-src/' "$sources" > "$apt/sources.list.d/$(basename "$sources")"
done
cat > "$apt/apt.conf" <<EOF
Dir::Etc::SourceList "$apt/sources.list.d/copied.list";
Dir::Etc::SourceParts "$apt/sources.list.d";
Dir::State::Lists "$apt/lists";
Dir::Cache "$apt/cache";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
EOF
touch "$apt/sources.list.d/copied.list"
export APT_CONFIG=$apt/apt.conf
# As root, apt fetches as its unprivileged user, which must be able to write there.
if [ "$(id -u)" = 0 ] && id _apt >/dev/null 2>&1; then
  chown -R _apt "$work"
fi
say "reading the source indexes"
apt-get update -qq -o APT::Update::Error-Mode=any || say "some source indexes could not be read"

# The version of each package that the indexes name first, and the others in order: the security index can name
# a version the mirror does not serve, and then the release's is fetched.
source_versions() { # package
  apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u | sort -rV
}
wanted=""
for package in "${packages[@]}"; do
  newest=$(source_versions "$package" | head -n 1)
  [ -n "$newest" ] || die "no source package $package is known to the mirror"
  wanted+="$package $newest"$'\n'
done
wanted=${wanted%$'\n'}
if complete "$(entry_of "$wanted")"; then
  say "the build of the current sources is in the cache"
  use "$(entry_of "$wanted")"
  exit 0
fi

src=$work/src
mkdir -p "$src"
[ "$(id -u)" = 0 ] && id _apt >/dev/null 2>&1 && chown _apt "$src"
built=""
for package in "${packages[@]}"; do
  want=$(sed -n "s/^$package //p" <<< "$wanted")
  fetched=""
  for version in $(source_versions "$package"); do
    if (cd "$src" && apt-get source -qq --download-only "$package=$version" >/dev/null 2>&1); then
      fetched=$version
      break
    fi
    say "$package $version could not be fetched"
  done
  [ -n "$fetched" ] || die "no version of the source package $package could be fetched"
  if [ "$fetched" != "$want" ]; then
    echo "windows-glib: warning: $package $want, the version the indexes name, could not be fetched; building" \
         "$package $fetched instead (a later set-up tries $want again)" >&2
  fi
  dsc=$(ls "$src"/"${package}"_"${fetched#*:}".dsc)
  dpkg-source --no-check -x "$dsc" "$src/$package" >/dev/null
  built+="$package $fetched"$'\n'
  say "fetched $package $fetched"
done
built=${built%$'\n'}

# One build of a folder at a time, also across clones; a folder left without its record was interrupted.
prefix=$(entry_of "$built")
exec 9> "$cache/.lock"
flock 9
for folder in "$cache"/*/; do
  complete "$folder" || rm -rf "$folder"
done
if complete "$prefix"; then
  say "the build of these sources is in the cache"
  use "$prefix"
  exit 0
fi
say "building into $prefix"
rm -rf "$prefix"
mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
cc=$host-gcc-posix

# --- zlib: its sources have no Windows makefile; the library's C files into libz.a.
say "building zlib"
(
  cd "$src/zlib"
  version=$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' zlib.h)
  objects=()
  for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees \
           uncompr zutil; do
    $cc -O2 -c "$c.c" -o "$work/zlib-$c.o"
    objects+=("$work/zlib-$c.o")
  done
  $host-ar rcs "$prefix/lib/libz.a" "${objects[@]}"
  cp zlib.h zconf.h "$prefix/include/"
  cat > "$prefix/lib/pkgconfig/zlib.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: zlib
Description: zlib compression library
Version: $version
Libs: -L\${libdir} -lz
Cflags: -I\${includedir}
EOF
)

autotools() { # package, configure arguments...
  local package=$1; shift
  say "building $package"
  mkdir -p "$work/build-$package"
  (
    cd "$work/build-$package"
    "$src/$package/configure" --host=$host --prefix="$prefix" --disable-shared --enable-static \
      CC=$cc "$@" > configure.log 2>&1 || { tail -n 40 configure.log; exit 1; }
    make -j "$jobs" > make.log 2>&1 || { tail -n 40 make.log; exit 1; }
    make install > install.log 2>&1 || { tail -n 40 install.log; exit 1; }
  )
}
autotools libffi --disable-docs --disable-multi-os-directory
autotools pcre2 CPPFLAGS=-DPCRE2_STATIC --enable-pcre2-8 --disable-pcre2-16 --disable-pcre2-32 --disable-pcre2grep-libz \
  --disable-pcre2grep-libbz2

# --- A libintl of our own: GLib wants gettext and would download one otherwise. Its calls return their text.
say "building the libintl stand-in"
cat > "$prefix/include/libintl.h" <<'EOF'
#ifndef WINDOWS_GLIB_LIBINTL_H
#define WINDOWS_GLIB_LIBINTL_H
/* No translations: every call returns the text it was given. */
#include <locale.h>
#ifndef LC_MESSAGES
#define LC_MESSAGES 1729 /* Windows' C run-time has no such category */
#endif
#ifdef __cplusplus
extern "C" {
#endif
char *gettext(const char *msgid) __attribute__((format_arg(1)));
char *dgettext(const char *domain, const char *msgid) __attribute__((format_arg(2)));
char *dcgettext(const char *domain, const char *msgid, int category) __attribute__((format_arg(2)));
char *ngettext(const char *msgid, const char *plural, unsigned long n)
  __attribute__((format_arg(1))) __attribute__((format_arg(2)));
char *dngettext(const char *domain, const char *msgid, const char *plural, unsigned long n)
  __attribute__((format_arg(2))) __attribute__((format_arg(3)));
char *dcngettext(const char *domain, const char *msgid, const char *plural, unsigned long n, int category)
  __attribute__((format_arg(2))) __attribute__((format_arg(3)));
char *textdomain(const char *domain);
char *bindtextdomain(const char *domain, const char *dir);
char *bind_textdomain_codeset(const char *domain, const char *codeset);
#ifdef __cplusplus
}
#endif
#endif
EOF
cat > "$work/intl.c" <<'EOF'
#include <libintl.h>
char *gettext(const char *msgid) { return (char *)msgid; }
char *dgettext(const char *domain, const char *msgid) { (void)domain; return (char *)msgid; }
char *dcgettext(const char *domain, const char *msgid, int category)
{ (void)domain; (void)category; return (char *)msgid; }
char *ngettext(const char *msgid, const char *plural, unsigned long n) { return (char *)(n == 1 ? msgid : plural); }
char *dngettext(const char *domain, const char *msgid, const char *plural, unsigned long n)
{ (void)domain; return (char *)(n == 1 ? msgid : plural); }
char *dcngettext(const char *domain, const char *msgid, const char *plural, unsigned long n, int category)
{ (void)domain; (void)category; return (char *)(n == 1 ? msgid : plural); }
char *textdomain(const char *domain) { return (char *)(domain ? domain : "messages"); }
char *bindtextdomain(const char *domain, const char *dir) { (void)domain; return (char *)dir; }
char *bind_textdomain_codeset(const char *domain, const char *codeset) { (void)domain; return (char *)codeset; }
EOF
$cc -O2 -Wall -Wextra -I"$prefix/include" -c "$work/intl.c" -o "$work/intl.o"
$host-ar rcs "$prefix/lib/libintl.a" "$work/intl.o"

# --- GLib with GIO, static, as GLib's own mingw cross files set it up (no exe wrapper).
say "building GLib"
cat > "$work/cross.ini" <<EOF
[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'

[binaries]
c = '$cc'
cpp = '$host-g++-posix'
ar = '$host-ar'
strip = '$host-strip'
windres = '$host-windres'
pkgconfig = 'pkg-config'

[properties]
needs_exe_wrapper = true

[built-in options]
c_args = ['-I$prefix/include']
cpp_args = ['-I$prefix/include']
c_link_args = ['-L$prefix/lib']
cpp_link_args = ['-L$prefix/lib']
EOF
meson setup "$work/build-glib" "$src/glib2.0" --cross-file "$work/cross.ini" --prefix="$prefix" --libdir=lib \
  --buildtype=release --default-library=static --wrap-mode=nofallback -Dnls=disabled -Dtests=false \
  -Dinstalled_tests=false -Dgtk_doc=false -Dman=false -Dlibmount=disabled -Dselinux=disabled -Dxattr=false \
  -Dlibelf=disabled -Dsysprof=disabled -Doss_fuzz=disabled -Dglib_debug=disabled > "$work/glib-setup.log" 2>&1 ||
  { tail -n 60 "$work/glib-setup.log"; exit 1; }
ninja -C "$work/build-glib" -j "$jobs" > "$work/glib-build.log" 2>&1 || { grep -B2 -A20 'error' "$work/glib-build.log" | head -n 80; exit 1; }
meson install -C "$work/build-glib" --no-rebuild > "$work/glib-install.log" 2>&1 ||
  { tail -n 40 "$work/glib-install.log"; exit 1; }

printf '%s\n' "$wanted" > "$prefix/wanted"
printf '%s\n' "$compiler" > "$prefix/compiler"
printf '%s\n' "$built" > "$prefix/versions.new" && mv "$prefix/versions.new" "$prefix/versions"
say "built from: $(paste -sd ' ' "$prefix/versions")"
use "$prefix"
