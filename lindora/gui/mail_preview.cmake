# The mail preview: litehtml draws the mail's HTML on a QPainter. litehtml is optional: where
# it is missing (the Windows toolkit has no build of it), the editor keeps Qt's rich-text
# preview.
find_package(litehtml CONFIG QUIET)
find_path(LINDORA_LITEHTML_INCLUDE_DIR litehtml.h PATH_SUFFIXES litehtml)
find_library(LINDORA_GUMBO_LIBRARY gumbo)
if(TARGET litehtml AND LINDORA_LITEHTML_INCLUDE_DIR AND LINDORA_GUMBO_LIBRARY)
    set(LINDORA_HAVE_LITEHTML ON CACHE INTERNAL "litehtml found")
    message(STATUS "Mail preview: litehtml in ${LINDORA_LITEHTML_INCLUDE_DIR}")
    add_library(lindora_mail_preview STATIC
        ${CMAKE_CURRENT_LIST_DIR}/html_container.cpp ${CMAKE_CURRENT_LIST_DIR}/html_container.h
        ${CMAKE_CURRENT_LIST_DIR}/mail_preview_view.cpp ${CMAKE_CURRENT_LIST_DIR}/mail_preview_view.h)
    # litehtml's headers are not clean under the project's warnings.
    target_include_directories(lindora_mail_preview SYSTEM PUBLIC ${LINDORA_LITEHTML_INCLUDE_DIR})
    target_link_libraries(lindora_mail_preview
        PUBLIC Qt6::Widgets lindora_options
        PRIVATE litehtml ${LINDORA_GUMBO_LIBRARY})
    target_compile_definitions(lindora_mail_preview PUBLIC LINDORA_HAVE_LITEHTML)
else()
    set(LINDORA_HAVE_LITEHTML OFF CACHE INTERNAL "litehtml found")
    message(STATUS "Mail preview: litehtml not found, the rich-text preview stays")
endif()
