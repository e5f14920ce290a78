# tests of the mail area

lindora_add_test(templates
    SOURCES test_templates.cpp
    LIBS lindora_service)

# The HTML checks parse with libxml2, which the Windows build does not have.
if(NOT WIN32)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(LINDORA_LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)

    lindora_add_test(mail_html
        SOURCES test_mail_html.cpp html_dom.h
        LIBS lindora_service PkgConfig::LINDORA_LIBXML2)

    lindora_add_test(card
        SOURCES test_card.cpp html_dom.h
        LIBS lindora_service PkgConfig::LINDORA_LIBXML2)
endif()
