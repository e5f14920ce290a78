# tests of the sign-in for XOAUTH2: a local authorization server (tests/support/oauth_server.py),
# the SMTP fixture with XOAUTH2, the real Secret Service for the stored refresh token, and the
# built program for the command-line run.
if(NOT WIN32)
    lindora_add_test(oauth SOURCES test_oauth.cpp LIBS lindora_core lindora_test_support)
    set_property(TARGET test_oauth PROPERTY CROSSCOMPILING_EMULATOR
        ${CMAKE_CURRENT_SOURCE_DIR}/support/with-keyring.sh --)
    add_dependencies(test_oauth lindora)
endif()
