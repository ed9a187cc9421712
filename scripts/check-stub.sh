#!/usr/bin/env bash
# Checks the installer stubs the way a careful reviewer of a download would:
# GUI subsystem, ASLR and DEP on (high-entropy ASLR on 64-bit), imports from
# Windows' own DLLs only, and the DLL search path locked down at start-up;
# the 32-bit stub, the one users download, within its size budget.
# Usage: check-stub.sh STUB.exe...
set -euo pipefail
# DLLs every Windows installation has in System32 (KnownDLLs and the C runtime).
# Every byte of the stub is in every download; 272 KiB for the release build
# (it was 160 KiB until installs became all or nothing, 168 KiB until the
# installer held every file to the archive's seal, file list and header and
# found its volumes and folders as the tool does: 200 KiB then, 208 KiB until
# an install became a transaction that a killed run's successor finishes,
# its journal, recovery and identity checks some 17 KB, 224 KiB until a
# publisher could choose what an installer does: its settings, folders kept,
# a Start-menu shortcut made with the desktop one and the per-user folder
# some 7 KB, the uninstaller (its record, the removal that checks each file,
# the registry key, its own removal) some 29 KB, an upgrade's removals in the
# install's transaction some 5 KB: 261 KiB with them, and 11 KiB of room).
max_pe32_bytes=278528
allowed='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comctl32|comdlg32|msvcrt|shlwapi)\.dll$'
status=0
for stub in "$@"; do
  case "$(file -b "$stub")" in
    *PE32+*) objdump=x86_64-w64-mingw32-objdump; want_format=pei-x86-64 ;;
    *PE32*) objdump=i686-w64-mingw32-objdump; want_format=pei-i386 ;;
    *) echo "$stub: not a PE file"; status=1; continue ;;
  esac
  info=$($objdump -p "$stub")
  problems=()
  grep -q "file format $want_format" <<<"$info" || problems+=("format is not $want_format")
  grep -Eq '^Subsystem[[:space:]]+00000002' <<<"$info" || problems+=("not a GUI-subsystem program")
  grep -q 'DYNAMIC_BASE' <<<"$info" || problems+=("no ASLR (DYNAMIC_BASE)")
  grep -q 'NX_COMPAT' <<<"$info" || problems+=("no DEP (NX_COMPAT)")
  size=$(stat -c %s "$stub")
  if [ "$want_format" = pei-i386 ] && [ "$size" -gt "$max_pe32_bytes" ]; then
    problems+=("$size bytes, over the budget of $max_pe32_bytes")
  fi
  if [ "$want_format" = pei-x86-64 ]; then
    grep -q 'HIGH_ENTROPY_VA' <<<"$info" || problems+=("no high-entropy ASLR")
  fi
  while read -r dll; do
    grep -Eiq "$allowed" <<<"$dll" || problems+=("imports $dll")
  done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$info")
  # The search-path lock-down is looked up at run time; its names must be in
  # the image for the program to call it.
  for fn in SetDefaultDllDirectories SetSearchPathMode; do
    grep -q "$fn" "$stub" || problems+=("never calls $fn")
  done
  if [ ${#problems[@]} -eq 0 ]; then
    echo "$stub: ok ($size bytes; imports: $(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$info" | tr '\n' ' '))"
  else
    printf '%s: %s\n' "$stub" "${problems[@]}"
    status=1
  fi
done
exit $status
