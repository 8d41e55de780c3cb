#!/usr/bin/env bash
# Each given Windows binary may import only DLLs that Windows itself provides: no MinGW
# runtime (libstdc++, libgcc, winpthread) and no third-party DLL, so the program or plug-in
# runs on a machine that has nothing but Windows installed.
# Usage: check-imports.sh BINARY...
set -euo pipefail

# Wine's own builds of the system DLLs stand for Windows' list.
system_dlls="/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
status=0
for binary in "$@"; do
    mapfile -t imports < <(x86_64-w64-mingw32-objdump -p "$binary" | awk '/DLL Name:/ { print $3 }')
    if [ ${#imports[@]} -eq 0 ]; then
        echo "$binary: no imported DLL found (not a Windows binary?)"
        status=1
        continue
    fi
    for dll in "${imports[@]}"; do
        lower="${dll,,}"
        if [[ "$lower" == lib* || "$lower" == *mingw* ]] || [ ! -e "$system_dlls/$lower" ]; then
            echo "$binary: imports $dll, which is not a Windows system DLL"
            status=1
        fi
    done
    echo "$(basename "$binary"): ${imports[*]}"
done
[ $status -eq 0 ] && echo "only Windows system DLLs are imported"
exit $status
