; The Windows installer of nr-fwupdate: the programs with the Qt and MinGW runtime they need, a
; Start-menu entry for the window, and an uninstaller that removes exactly what was installed.
; scripts/build-windows makes it with makensis, defining:
;   VERSION  the version of the package (debian/changelog)
;   STAGE    the folder of the files to install, as the portable zip holds them
;   OUTFILE  the installer to write
; and writing into STAGE's parent the two lists of the staged files that this script includes:
; files-install.nsh (SetOutPath and File lines) and files-uninstall.nsh (Delete and RMDir lines,
; deepest folders first). The uninstaller removes only those, never a folder's other contents,
; so that an install folder chosen by hand (say, one that held other programs) loses nothing
; else.

; A 64-bit installer for the 64-bit programs: its folder and registry view are the 64-bit ones,
; and it runs where they run (Wine included, without its 32-bit part).
Target amd64-unicode
!include MUI2.nsh

Name "nr-fwupdate ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\nr-fwupdate"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\nr-fwupdate"
!define START_MENU_ENTRY "$SMPROGRAMS\nr-fwupdate.lnk"

!define MUI_ICON "${STAGE}\nr-fwupdate.ico"
!define MUI_UNICON "${STAGE}\nr-fwupdate.ico"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Japanese"

; For every user of the machine: the Start-menu entry is the machine's.
Function .onInit
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetShellVarContext all
FunctionEnd

Section "nr-fwupdate"
    !include "files-install.nsh"
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "${START_MENU_ENTRY}" "$INSTDIR\nr-fwupdate.exe" "" "$INSTDIR\nr-fwupdate.ico"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "nr-fwupdate"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\nr-fwupdate.ico"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    Delete "${START_MENU_ENTRY}"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    !include "files-uninstall.nsh"
    Delete "$INSTDIR\uninstall.exe"
    ; Removed only when empty: what the user put there stays.
    RMDir "$INSTDIR"
SectionEnd
