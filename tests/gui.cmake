# tests of the gui area
foreach(unit start splash shell style appearance layout)
    lindora_add_test(gui_${unit} SOURCES test_gui_${unit}.cpp test_gui_support.h LIBS lindora_gui)
    # The icon is copied beside the program when it is built.
    add_dependencies(test_gui_${unit} lindora)
endforeach()

# Where the file dialogs start: a home of its own with documents and pictures folders.
lindora_add_test(gui_file_folders SOURCES test_gui_file_folders.cpp test_gui_support.h
    LIBS lindora_gui ENV "HOME=${CMAKE_CURRENT_BINARY_DIR}/home/gui_file_folders")
add_dependencies(test_gui_file_folders lindora)

# The layout again on 1920 × 1080 at 125 % and 150 %.
foreach(scale 1.25 1.5)
    add_test(NAME gui_layout_scaled_${scale} COMMAND test_gui_layout)
    set_tests_properties(gui_layout_scaled_${scale} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;LANG=C.UTF-8;TZ=Europe/Berlin;QT_SCALE_FACTOR=${scale}")
endforeach()

# Built away from bin/assets, so it starts without the icon file.
lindora_add_test(gui_missing_icon SOURCES test_gui_missing_icon.cpp test_gui_support.h
    LIBS lindora_gui)
set_target_properties(test_gui_missing_icon PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin/without-assets)

# The tray and the daily automation; its runs go to the SMTP fixture.
lindora_add_test(gui_tray SOURCES test_gui_tray.cpp test_gui_support.h
    LIBS lindora_gui lindora_test_support)
add_dependencies(test_gui_tray lindora)

# The options page; the test mail goes to the SMTP fixture, and typed passwords are protected
# through a private Secret Service.
lindora_add_test(gui_options SOURCES test_gui_options.cpp test_gui_support.h
    LIBS lindora_gui lindora_test_support)
add_dependencies(test_gui_options lindora)
if(NOT WIN32)
    set_property(TARGET test_gui_options PROPERTY CROSSCOMPILING_EMULATOR
        ${LINDORA_WITH_KEYRING} --)
endif()

# Saving the options without any Secret Service: the rest is stored, the password kept.
lindora_add_test(gui_options_keyring SOURCES test_gui_options_keyring.cpp test_gui_support.h
    LIBS lindora_gui)
add_dependencies(test_gui_options_keyring lindora)
if(NOT WIN32)
    set_property(TARGET test_gui_options_keyring PROPERTY CROSSCOMPILING_EMULATOR
        ${LINDORA_WITH_KEYRING} --no-service --)
endif()

# Window behaviour: tray return, one interface per data folder, keyboard, translation and
# accessibility; the second-instance cases start the built program.
lindora_add_test(gui_window SOURCES test_gui_window.cpp test_gui_support.h
    LIBS lindora_gui Qt6::Network)
add_dependencies(test_gui_window lindora)

# The card and template editor with its live preview.
lindora_add_test(gui_templates SOURCES test_gui_templates.cpp test_gui_support.h LIBS lindora_gui)
add_dependencies(test_gui_templates lindora)

# The log page and the runs started by hand; its runs go to the SMTP fixture.
lindora_add_test(gui_log SOURCES test_gui_log.cpp test_gui_support.h
    LIBS lindora_gui lindora_test_support)
add_dependencies(test_gui_log lindora)

# The members page and the member dialog; its automation check goes to the SMTP fixture.
lindora_add_test(gui_members SOURCES test_gui_members.cpp test_gui_support.h
    LIBS lindora_gui lindora_test_support)
add_dependencies(test_gui_members lindora)

# Setting up the mail account on the options page; the test mails go to the SMTP fixture, and
# typed passwords are protected through a private Secret Service.
lindora_add_test(gui_mail_account SOURCES test_gui_mail_account.cpp test_gui_support.h
    LIBS lindora_gui lindora_test_support)
add_dependencies(test_gui_mail_account lindora)
if(NOT WIN32)
    set_property(TARGET test_gui_mail_account PROPERTY CROSSCOMPILING_EMULATOR
        ${LINDORA_WITH_KEYRING} --)
endif()

# The import preview of the members page and the export's file types; the check after an import
# goes to the SMTP fixture.
lindora_add_test(gui_import SOURCES test_gui_import.cpp test_gui_support.h
    LIBS lindora_gui lindora_test_support)
add_dependencies(test_gui_import lindora)

# The overview page: coming birthdays, planned mails with their preview, the setup checklist.
lindora_add_test(gui_overview SOURCES test_gui_overview.cpp test_gui_support.h
    LIBS lindora_gui lindora_test_support)

# Controls that show what they hold, and every page fitting the window without scrolling sideways.
lindora_add_test(gui_controls SOURCES test_gui_controls.cpp test_gui_support.h LIBS lindora_gui)

# "Über Lindora": the dialog and its entries in the tray menu and the sidebar.
lindora_add_test(gui_about SOURCES test_gui_about.cpp test_gui_support.h LIBS lindora_gui)
add_dependencies(test_gui_about lindora)

# "Daten und Sicherung": the copies, a restore from the window, a damaged database at start.
lindora_add_test(gui_backup SOURCES test_gui_backup.cpp test_gui_support.h
    test_service_support.cpp test_service_support.h
    LIBS lindora_gui lindora_test_support)
add_dependencies(test_gui_backup lindora)
# The options of the copies in "Gesendet", with "Verbindung prüfen" against Dovecot.
lindora_add_test(gui_sent_copy SOURCES test_gui_sent_copy.cpp
    LIBS lindora_gui lindora_test_support)
