# tests of the platform area

if(WIN32)
    # DPAPI and the Run key need nothing around them.
    lindora_add_test(security SOURCES test_security.cpp LIBS lindora_security)
else()
    # Runs a test on a private session bus with its own unlocked Secret Service, or with
    # --no-service none at all. Set as a test target's CROSSCOMPILING_EMULATOR, CTest puts it
    # in front of the test command.
    set(LINDORA_WITH_KEYRING ${CMAKE_CURRENT_SOURCE_DIR}/support/with-keyring.sh)

    lindora_add_test(security SOURCES test_security.cpp LIBS lindora_security)
    set_property(TARGET test_security PROPERTY CROSSCOMPILING_EMULATOR
        ${LINDORA_WITH_KEYRING} --no-service --)

    # Keyring calls off the caller's thread: bounded in time, cancellable, explained.
    lindora_add_test(keyring_calls SOURCES test_keyring_calls.cpp LIBS lindora_security)
    set_property(TARGET test_keyring_calls PROPERTY CROSSCOMPILING_EMULATOR
        ${LINDORA_WITH_KEYRING} --no-service --)

    # Passwords of earlier releases stored without protection get it at the next start.
    lindora_add_test(password_upgrade SOURCES test_password_upgrade.cpp LIBS lindora_core)
    set_property(TARGET test_password_upgrade PROPERTY CROSSCOMPILING_EMULATOR
        ${LINDORA_WITH_KEYRING} --)

    lindora_add_test(security_keyring SOURCES test_security_keyring.cpp
        LIBS lindora_security PkgConfig::LIBSECRET)
    set_property(TARGET test_security_keyring PROPERTY CROSSCOMPILING_EMULATOR
        ${LINDORA_WITH_KEYRING} --)
endif()

lindora_add_test(winint SOURCES test_winint.cpp LIBS lindora_integration)

if(NOT WIN32)
    lindora_add_test(desktop_integration SOURCES test_desktop_integration.cpp LIBS lindora_integration)
endif()

if(NOT WIN32)
    # cmake --install into a temporary prefix, with the launcher and metadata validated.
    add_test(NAME install COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/check_install.sh
             ${PROJECT_BINARY_DIR})
    set_tests_properties(install PROPERTIES TIMEOUT 300)
endif()

# Where the desktop interface's single-instance socket may live (Unix sockets only).
if(NOT WIN32)
    lindora_add_test(single_instance SOURCES test_single_instance.cpp LIBS lindora_gui)
endif()
