#!/usr/bin/env bash
# Reads the resources back from the Windows builds of Pealwick (windres decompiles them): the dialog with its
# styles and controls, the icon group of three 32-bit images, the version and the manifest.
#   usage: check-windows-resources.sh WINDOWS_OUT_FOLDER
set -u
dir=$1
windres=${WINDRES:-x86_64-w64-mingw32-windres}
failed=0
for exe in Pealwick32.exe Pealwick64.exe; do
  if [ ! -f "$dir/$exe" ]; then
    echo "missing: $dir/$exe"; failed=1; continue
  fi
  rc=$("$windres" -i "$dir/$exe" -O rc 2>&1)
  wrong=0
  # WS_POPUP|WS_CAPTION|WS_SYSMENU|DS_MODALFRAME|DS_SETFONT|DS_FIXEDSYS without WS_VISIBLE; WS_EX_APPWINDOW;
  # controls WS_CHILD|WS_VISIBLE with SS_LEFT|WS_GROUP, BS_DEFPUSHBUTTON|WS_TABSTOP and BS_PUSHBUTTON|WS_TABSTOP.
  for expected in \
      'LANGUAGE 9, 1' \
      '102 DIALOGEX 0, 0, 277, 73' \
      'STYLE 0x80c800c8' \
      'EXSTYLE 0x40000' \
      'CAPTION "Reboot request"' \
      'FONT 8, "MS Shell Dlg", 400, 0, 1' \
      'LTEXT "", 103, 7, 7, 263, 40, 0x50020000' \
      'DEFPUSHBUTTON "&Reboot now", 104, 7, 52, 50, 14, 0x50010001' \
      'PUSHBUTTON "&Postpone", 105, 220, 52, 50, 14, 0x50010000' \
      '101 14 /* RT_GROUP_ICON */' \
      '0, 1, 3,	 /* Has 3 elements.  */' \
      '"\020\020\000\000", 1, 32,' \
      '"\040\040\000\000", 1, 32,' \
      '"\000\000\000\000", 1, 32,' \
      'FILEVERSION 1, 2, 9, 0' \
      'PRODUCTVERSION 1, 2, 9, 0' \
      'VALUE "FileDescription", "Tool for requesting reboot"' \
      'VALUE "InternalName", "Pealwick"' \
      'VALUE "OriginalFilename", "Pealwick.exe"' \
      'VALUE "ProductName", "Pealwick"' \
      '1 24 /* RT_MANIFEST */' \
      'requestedExecutionLevel level=""asInvoker""' \
      'name=""Microsoft.Windows.Common-Controls"" version=""6.0.0.0""'; do
    if ! grep -qF -- "$expected" <<<"$rc"; then
      echo "wrong: $exe lacks: $expected"; wrong=1
    fi
  done
  [ "$(grep -c 'DIALOGEX' <<<"$rc")" = 1 ] || { echo "wrong: $exe has other than one dialog"; wrong=1; }
  [ $wrong -eq 0 ] && echo "ok: $exe"
  [ $wrong -eq 0 ] || failed=1
done
exit $failed
