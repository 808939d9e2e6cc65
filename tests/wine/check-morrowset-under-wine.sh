#!/usr/bin/env bash
# morrowset.exe under Debian's 64-bit Wine, in a prefix of this run's own from which every drive but C: has been
# removed, so that nothing outside the prefix is reachable. A SAM account-domain record "V" of the old domain, keys
# and values that carry the old domain and a key whose owner is in it are planted in Wine's registry; then
#   1. morrowset -s -v reports them and changes nothing but the file-sharing server's "Guid" (the whole of
#      HKEY_LOCAL_MACHINE and HKEY_USERS exported before and after, and the planted keys' descriptors); its one failed
#      step is the load of the user's profile hive, which Wine keeps elsewhere (README);
#   2. morrowset -f replaces them (read back with reg query and, for the owners, with key_security_probe.exe),
#      also in a key whose DACL denies the administrator, which keeps its one entry and its owner, a user.
#   usage: check-morrowset-under-wine.sh WINDOWS_OUT_FOLDER
set -u
windows=$1
export WINEDLLOVERRIDES=mscoree,mshtml= WINEDEBUG=-all LANG=C.UTF-8 LC_ALL=C.UTF-8
wine=/usr/lib/wine/wine64
. "$(dirname "$0")/wine-prefix.sh"
make_scratch wine-morrowset
finish() {
  end_wine
  rm -rf "$work"
}
trap finish EXIT

[ -x "$wine" ] || { echo "wine: wine64 is not installed"; exit 1; }
for program in morrowset.exe tests/key_security_probe.exe; do
  [ -f "$windows/$program" ] || { echo "wine: $windows/$program is missing"; exit 1; }
done


make_prefix
# Wine keeps a key's security descriptor only in the running wineserver: its registry files do not store it, so a
# server that ends (soon after its last process) takes every planted owner and DACL with it, and the keys read back
# with Wine's default descriptor afterwards. One persistent server serves the whole check; finish() ends it.
wineserver -p > "$work/server.log" 2>&1  # returns once the server listens
# Only C: stays; the programs run from inside the prefix.
for device in "$WINEPREFIX"/dosdevices/*; do
  [ "$(basename "$device")" = "c:" ] || rm -f "$device"
done
mkdir -p "$WINEPREFIX/drive_c/tools"
cp "$windows/morrowset.exe" "$windows/tests/key_security_probe.exe" "$WINEPREFIX/drive_c/tools/"
morrowset='C:\tools\morrowset.exe'
probe='C:\tools\key_security_probe.exe'

old=S-1-5-21-1111-2222-3333
# S-1-5-21-1111-2222-3333 and S-1-5-21-1111-2222-3333-1001 as bytes.
old_bytes=01040000000000051500000057040000ae080000050d0000
account_bytes=01050000000000051500000057040000ae080000050d0000e9030000
sam_v=$(printf '%0.s00' $(seq 16))18000000$(printf '%0.s00' $(seq 28))$old_bytes
clone='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Clone'
ntclone='HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Clone'
policy='HKLM\SECURITY\Policy\Accounts'
lanman='HKLM\SYSTEM\CurrentControlSet\Services\lanmanserver\Parameters'
plant() {
  run plant reg add "$@" /f
  [ "$code" = 0 ] || fail "reg add $*: $(cat "$work/plant.out" "$work/plant.err")"
}
plant 'HKLM\SAM\SAM\Domains\Account' /v V /t REG_BINARY /d "$sam_v"
plant 'HKLM\SECURITY\SAM\Domains\Account'
plant "$policy\\$old-500" /v Name /t REG_SZ /d Administrator
plant "$clone" /v Owner /t REG_SZ /d "$old-1001"
plant "$clone" /v Blob /t REG_BINARY /d "00$account_bytes"
plant "$clone" /v Count /t REG_DWORD /d 7
plant "$ntclone" /v Sid /t REG_SZ /d "$old-1001"
plant "$ntclone" /v Other /t REG_SZ /d "$old-1001"
plant 'HKLM\SOFTWARE\Classes\AppID\{00000000-1111-2222-3333-444444444444}' /v AccessPermission /t REG_BINARY /d "$account_bytes"
plant 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\ProfileList'
plant "$lanman" /v Guid /t REG_BINARY /d 00000000000000000000000000000000
run set-owner "$probe" set 'SOFTWARE\Microsoft\Windows\CurrentVersion\Clone' "O:$old-500G:SYD:(A;;KA;;;SY)(A;;KA;;;BA)"
[ "$code" = 0 ] || fail "key_security_probe set exited with $code"
# A key whose DACL denies the administrator: only a user of the old domain has an entry. It keeps the owner Wine
# gave it, a group of Wine's user, whose implicit right to read the descriptor lets the probe show it.
locked='SOFTWARE\Microsoft\Windows\CurrentVersion\Clone\Locked'
plant "HKLM\\$locked" /v Note /t REG_SZ /d locked
run set-locked "$probe" set "$locked" "G:$old-1001D:P(A;;KA;;;$old-1001)"
[ "$code" = 0 ] || fail "key_security_probe set of the locked key exited with $code"

# The registry as text: both roots exported by Wine's reg tool (UTF-16) into $work/<name>.reg, in UTF-8. Left out:
# the key ServiceCurrent, whose counter Wine's own service manager moves whenever it starts a service.
export_registry() {
  local root
  : > "$work/$1.reg"
  for root in HKLM HKU; do
    run "export-$1" reg export "$root" "C:\\$1-$root.reg" /y
    [ "$code" = 0 ] || fail "reg export $root exited with $code: $(cat "$work/export-$1.err")"
    iconv -f UTF-16 -t UTF-8 "$WINEPREFIX/drive_c/$1-$root.reg" | tr -d '\r' |
      awk '/^\[/ { skip = tolower($0) ~ /\\control\\servicecurrent\]$/ } !skip' >> "$work/$1.reg"
    rm -f "$WINEPREFIX/drive_c/$1-$root.reg"
  done
}
descriptor() { # a planted key's owner, group and DACL in SDDL (the first one by default)
  run show "$probe" show "${1:-SOFTWARE\Microsoft\Windows\CurrentVersion\Clone}"
  [ "$code" = 0 ] || echo "(key_security_probe show exited with $code)"
  tr -d '\r' < "$work/show.out"
}
query() { # reg query of a key with its subkeys; a reg that fails to run is tried twice more, each retry shown
  local try
  for try in 1 2 3; do
    run query reg query "$1" /s
    [ "$code" = 0 ] && break
    echo "wine: reg query $1 exited with $code (try $try): $(tr -d '\r' < "$work/query.err" | head -3)" >&2
  done
  tr -d '\r' < "$work/query.out"
}

# 1. Simulation: everything reported, nothing but the GUID written.
export_registry before
descriptor_before=$(descriptor)
[ "$descriptor_before" = "O:$old-500G:SYD:(A;;KA;;;SY)(A;;KA;;;BA)" ] ||
  fail "the planted descriptor reads back as \"$descriptor_before\""
locked_before=$(descriptor "$locked")
echo "wine: the locked key before: $locked_before"
[ "${locked_before#O:*G:}" = "$old-1001D:P(A;;KA;;;$old-1001)" ] ||
  fail "the locked key's descriptor reads back as \"$locked_before\""
start=$SECONDS
run simulate "$morrowset" -s -v
echo "wine: morrowset -s -v took $((SECONDS - start)) s (exit code $code)"
# Its one failed step: the user's profile hive, which Wine keeps in user.reg, not in the ntuser.dat it names.
[ "$code" = 2 ] || fail "morrowset -s -v exited with $code: $(tail -5 "$work/simulate.err")"
simulate_err=$(tr -d '\r' < "$work/simulate.err")
grep -q '^RegLoadKey(User\.S-1-5-21-[0-9-]*, C:\\users\\[^,]*\\ntuser\.dat) failed with code 2$' <<< "$simulate_err" &&
  grep -q '^1 step failed, the first with code 2; see the ERROR and failure lines above$' <<< "$simulate_err" ||
  fail "morrowset -s -v failed in another step: $(grep -v 'INFO\|WARN' <<< "$simulate_err" | tail -5)"
# Its other lines on standard error: where Wine differs from Windows (see README), shown, not judged.
tr -d '\r' < "$work/simulate.err" | grep -v 'Found old SID in .* (simulation mode)$' | sed 's/^/wine: morrowset -s -v: /'
for wanted in "Found old SID in name   Accounts\\$old-500 (simulation mode)" \
              "Found old SID in value  Clone\\Owner (simulation mode)" \
              "Found old SID in value  Clone\\Blob (simulation mode)" \
              "Found old SID in value  Clone\\Sid (simulation mode)" \
              "Found old SID in value  {00000000-1111-2222-3333-444444444444}\\AccessPermission (simulation mode)" \
              "Found old SID in key SD Clone (simulation mode)"; do
  grep -qF "$wanted" "$work/simulate.err" || fail "morrowset -s -v did not report: $wanted"
done
grep -q "Clone\\\\Other" "$work/simulate.err" && fail "morrowset -s -v looked at Windows NT\\CurrentVersion\\Clone\\Other"
grep -q "Taking ownership" "$work/simulate.err" && fail "morrowset -s -v took ownership of a key"
export_registry after
# The one difference: the file-sharing server's "Guid", all zero before.
diff "$work/before.reg" "$work/after.reg" | grep '^[<>]' > "$work/changes"
guid_changed=$(grep -c '^[<>] "Guid"=hex:' "$work/changes")
[ "$guid_changed" = 2 ] && grep -q '^< "Guid"=hex:00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00$' "$work/changes" ||
  fail "morrowset -s -v left the file-sharing server GUID as it was"
[ "$(wc -l < "$work/changes")" = 2 ] || fail "morrowset -s -v changed the registry: $(head -20 "$work/changes")"
descriptor_after=$(descriptor)
[ "$descriptor_after" = "$descriptor_before" ] ||
  fail "morrowset -s -v changed the key's descriptor to \"$descriptor_after\""
locked_after=$(descriptor "$locked")
echo "wine: the locked key after morrowset -s -v: $locked_after"
[ "$locked_after" = "$locked_before" ] ||
  fail "morrowset -s -v changed the locked key's descriptor to \"$locked_after\""

# 2. The fast run replaces them.
start=$SECONDS
run fast "$morrowset" -f
echo "wine: morrowset -f took $((SECONDS - start)) s (exit code $code)"
[ "$code" = 0 ] || fail "morrowset -f exited with $code: $(tail -5 "$work/fast.err")"
tr -d '\r' < "$work/fast.err" | sed 's/^/wine: morrowset -f: /'
new=$(tr -d '\r' < "$work/fast.out" | sed -n "s/^$old -> \(S-1-5-21-[0-9]*-[0-9]*-[0-9]*\)$/\1/p")
[ -n "$new" ] || fail "morrowset -f did not print the new SID: $(head -2 "$work/fast.out")"
after="$(query "$policy")
$(query "$clone")
$(query "$ntclone")
$(query 'HKLM\SOFTWARE\Classes\AppID\{00000000-1111-2222-3333-444444444444}')"
shown=0
expect() { # description, text that must be in the keys read back (shown once when something is missing)
  grep -qF -- "$2" <<< "$after" && return
  fail "after morrowset -f, $1: $2 is missing"
  [ "$shown" = 1 ] || { shown=1; sed 's/^/wine: read back: /' <<< "$after"; }
}
# The new domain's three sub-authorities as little-endian bytes, as reg query prints binary data.
IFS=- read -r _ _ _ _ first second third <<< "$new"
new_domain_bytes=$(printf '%08X%08X%08X' "$first" "$second" "$third" | sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/g')
expect "the policy key's new name" "Accounts\\$new-500"
expect "the value Owner" "Owner    REG_SZ    $new-1001"
expect "the value Sid" "Sid    REG_SZ    $new-1001"
expect "the value Blob" "Blob    REG_BINARY    00010500000000000515000000${new_domain_bytes}E9030000"
expect "the value AccessPermission" "AccessPermission    REG_BINARY    010500000000000515000000${new_domain_bytes}E9030000"
expect "the value Count, not a SID" "Count    REG_DWORD    0x7"
expect "the value Other, not examined" "Other    REG_SZ    $old-1001"
grep -qF "Accounts\\$old-500" <<< "$after" && fail "after morrowset -f the policy key keeps its old name"
grep -qF "Owner    REG_SZ    $old" <<< "$after" && fail "after morrowset -f the value Owner keeps the old SID"
descriptor_after=$(descriptor)
[ "$descriptor_after" = "O:$new-500G:SYD:(A;;KA;;;SY)(A;;KA;;;BA)" ] ||
  fail "after morrowset -f the key's descriptor is \"$descriptor_after\""
locked_after=$(descriptor "$locked")
echo "wine: the locked key after morrowset -f: $locked_after"
[ "$locked_after" = "${locked_before//$old/$new}" ] ||
  fail "after morrowset -f the locked key's descriptor is \"$locked_after\""

[ "$failed" = 0 ] && echo "wine: morrowset under wine64: all checks passed"
exit $failed
