#!/usr/bin/env bash
# Reads the resources back from the Windows builds of Discwarden (windres decompiles them) and checks the version,
# the manifest and the message table.
set -u
dir=$1
windres=${WINDRES:-x86_64-w64-mingw32-windres}
failed=0
for exe in Discwarden32.exe Discwarden64.exe; do
  if [ ! -f "$dir/$exe" ]; then
    echo "missing: $dir/$exe"; failed=1; continue
  fi
  rc=$("$windres" -i "$dir/$exe" -O rc 2>&1)
  for expected in \
      'FILEVERSION 1, 2, 9, 0' \
      'PRODUCTVERSION 1, 2, 9, 0' \
      'VALUE "FileDescription", "Monitor for automatic installation of Quorlane Guest Tools"' \
      'VALUE "InternalName", "Discwarden"' \
      'VALUE "OriginalFilename", "Discwarden.exe"' \
      'VALUE "ProductName", "Discwarden"' \
      '1 24 /* RT_MANIFEST */' \
      'requestedExecutionLevel level=""requireAdministrator""' \
      '1 11 /* RT_MESSAGETABLE */' \
      'MessageId = 0x41000001' \
      'Info: %1\r\n' \
      'MessageId = 0x81000002' \
      'Warning! %1\r\n' \
      'MessageId = 0xc1000003' \
      'Error! %1\r\n'; do
    if ! grep -qF -- "$expected" <<<"$rc"; then
      echo "wrong: $exe lacks: $expected"; failed=1
    fi
  done
  [ $failed -eq 0 ] && echo "ok: $exe"
done
exit $failed
