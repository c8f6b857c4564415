#!/usr/bin/env bash
# The Windows installer under Wine, in a fresh prefix of its own: a silent install, the installed
# programs answering --version with the package's version, then the silent uninstaller, after
# which the install folder, the Start-menu entry and the uninstall key are gone.
# Usage: win32_installer_test.sh PACKAGE_DIR CHANGELOG
set -euo pipefail

package_dir=$1
version=$(dpkg-parsechangelog -l "$2" -S Version)
installer=$package_dir/nr-fwupdate-setup-$version.exe
[ -f "$installer" ] || {
    echo "no installer $installer: scripts/build-windows makes it" >&2
    exit 1
}

scratch=$(mktemp -d)
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all
trap 'wineserver -k 2>/dev/null || true; rm -rf "$scratch"' EXIT
wineboot -i >/dev/null 2>&1
wineserver -w

folder=$WINEPREFIX/drive_c/Program\ Files/nr-fwupdate
entry=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/nr-fwupdate.lnk
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\nr-fwupdate'
failures=0
check() {
    if "${@:2}"; then
        echo "ok: $1"
    else
        echo "FAILED: $1" >&2
        failures=$((failures + 1))
    fi
}
registered() { wine reg query "$key" /reg:64 >/dev/null 2>&1; }
answers_version() {
    local answer
    answer=$(wine "$folder/$1.exe" --version 2>/dev/null | tr -d '\r')
    echo "  $1 --version: $answer"
    [ "$answer" = "$1 $version" ]
}

# The installer and the uninstaller hand their work to processes of their own; waiting for the
# prefix's server to be idle waits for those.
wine "$installer" /S
wineserver -w
check "the install folder is there" test -f "$folder/nr-fwupdate.exe"
check "the Start-menu entry is there" test -f "$entry"
check "the uninstall key is there" registered
check "the installed window answers --version" answers_version nr-fwupdate
check "the installed nr-svconv answers --version" answers_version nr-svconv
if [ -f "$folder/nr-fwupdate-cli.exe" ]; then
    check "the installed command answers --version" answers_version nr-fwupdate-cli
fi
wineserver -w

wine "$folder/uninstall.exe" /S
wineserver -w
check "the install folder is gone" test ! -e "$folder"
check "the Start-menu entry is gone" test ! -e "$entry"
check "the uninstall key is gone" eval '! registered'
exit $((failures > 0))
