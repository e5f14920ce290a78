; The per-user installer of Lindora: no administrator rights, into
; %LOCALAPPDATA%\Programs\Lindora, a Start-menu entry and an uninstall entry for the current
; user. An update over an installed copy keeps the data folder and the settings (they live in
; %APPDATA%\Lindora, which the installer never touches) and points a daily task and a start at
; login that the user has set up at the installed program. The uninstaller asks a running
; Lindora to quit, removes exactly the files it installed, the shortcut, the task and the Run
; value, and keeps the data folder unless "Daten löschen" is ticked. /S for both: silent.
;
; Built by scripts/windows/installer.sh, which passes:
;   VERSION      the program's version, e.g. 0.1.0
;   VERSION4     the same with four numbers, e.g. 0.1.0.0
;   DEPLOY       the deploy folder (lindora.exe and everything beside it)
;   FILES        an include file that installs the deploy folder's files
;   UNFILES      an include file that deletes exactly those files and their folders
;   SIZE_KB      the installed size in KiB
;   OUTFILE      the installer to write
;   ICON         the program icon (.ico)

Unicode true
ManifestDPIAware true
ManifestSupportedOS Win10
RequestExecutionLevel user
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"

!define APP "Lindora"
!define PUBLISHER "Lindora-Team"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Lindora"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define TASK "LindoraDailyCheck"

Name "${APP}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Lindora"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP} ${VERSION}"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=1031 "ProductName" "${APP}"
VIAddVersionKey /LANG=1031 "FileDescription" "${APP} ${VERSION} Installation"
VIAddVersionKey /LANG=1031 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1031 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1031 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1031 "LegalCopyright" "MIT-Lizenz"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\lindora.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Lindora starten"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${DEPLOY}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_COMPONENTSPAGE_TEXT_TOP "Die Mitgliederliste, die Vorlagen und das Versandprotokoll bleiben erhalten, außer Sie wählen »Daten löschen«."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "German"

; Asks a running Lindora (any copy, through its single-instance channel) to quit after the
; run it is doing, and waits until it has ended. $0: 1 when it still runs (2 is a program
; too old to know --quit, "error" one that could not start: then there is nothing to wait for).
!macro QuitRunning EXE
    nsExec::Exec '"${EXE}" --quit'
    Pop $0
!macroend

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_ICONSTOP "Lindora braucht ein 64-Bit-Windows." /SD IDOK
        Abort
    ${EndIf}
FunctionEnd

Section "Lindora" SecMain
    SectionIn RO
    ; An installed copy is running: it must let go of its files first.
    ${If} ${FileExists} "$INSTDIR\lindora.exe"
        !insertmacro QuitRunning "$INSTDIR\lindora.exe"
        ${If} $0 == 1
            MessageBox MB_ICONSTOP "Lindora läuft noch und hat sich nicht beendet. Bitte beenden Sie Lindora über das Symbol im Infobereich und starten Sie die Installation erneut." /SD IDOK
            Abort
        ${EndIf}
    ${EndIf}

    SetOverwrite on
    !include "${FILES}"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateShortcut "$SMPROGRAMS\Lindora.lnk" "$INSTDIR\lindora.exe" "" "$INSTDIR\lindora.exe" 0

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\lindora.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}

    ; A daily task and a start at login that the user set up (perhaps for a copy unpacked
    ; elsewhere) start the installed program from now on, at the same time.
    nsExec::ExecToLog '"$INSTDIR\lindora.exe" --refresh-integration'
    Pop $0
    ${If} $0 != 0
        DetailPrint "Aufgabe oder Autostart konnten nicht umgestellt werden (Status $0)."
    ${EndIf}
SectionEnd

Section "un.Lindora" UnSecMain
    SectionIn RO
    !insertmacro QuitRunning "$INSTDIR\lindora.exe"
    ${If} $0 == 1
        MessageBox MB_ICONSTOP "Lindora läuft noch und hat sich nicht beendet. Bitte beenden Sie Lindora über das Symbol im Infobereich und starten Sie die Deinstallation erneut." /SD IDOK
        Abort
    ${EndIf}

    ; The task and the Run value belong to the program; a missing task is no error here.
    nsExec::Exec '"$SYSDIR\schtasks.exe" /Delete /TN ${TASK} /F'
    Pop $0
    DeleteRegValue HKCU "${RUN_KEY}" "Lindora"

    Delete "$SMPROGRAMS\Lindora.lnk"
    !include "${UNFILES}"
    Delete "$INSTDIR\uninstall.exe"
    ; Only when empty: files the user put there stay. The same for the per-user programs
    ; folder, which this installer may have been the first to create.
    RMDir "$INSTDIR"
    RMDir "$LOCALAPPDATA\Programs"

    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ; The program's own settings (the folders its file dialogs last used); the data folder
    ; stays. Qt's shared key only where nothing of another program is left in it: the program
    ; removes what Qt's file dialog wrote for it itself.
    DeleteRegKey HKCU "Software\Lindora"
    DeleteRegKey /ifempty HKCU "Software\QtProject\OrganizationDefaults"
    DeleteRegKey /ifempty HKCU "Software\QtProject"
SectionEnd

Section /o "un.Daten löschen" UnSecData
    ; The default data folder only; a folder chosen with LINDORA_DATA_DIR is the user's own.
    RMDir /r "$APPDATA\Lindora"
SectionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${UnSecMain} "Programmdateien, Startmenü-Eintrag, tägliche Aufgabe und Autostart entfernen."
    !insertmacro MUI_DESCRIPTION_TEXT ${UnSecData} "Auch die Mitgliederliste, die Vorlagen, die Einstellungen und das Versandprotokoll (Ordner %APPDATA%\Lindora) löschen."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END
