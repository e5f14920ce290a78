# The mail preview drawn by litehtml (only where litehtml is found).
if(LINDORA_HAVE_LITEHTML)
    set(mail_preview_env "")
    if(WIN32)
        # Under Wine the offscreen platform reads the fonts of one folder: Wine's own and the
        # Liberation fonts (Debian's fonts-liberation), with which the browser placed the card
        # that the position test compares against.
        set(mail_preview_fonts ${CMAKE_CURRENT_BINARY_DIR}/mail-preview-fonts)
        file(GLOB mail_preview_font_files /usr/share/fonts/truetype/liberation/*.ttf
            /usr/share/wine/fonts/*.ttf /usr/share/wine/fonts/*.ttc)
        file(COPY ${mail_preview_font_files} DESTINATION ${mail_preview_fonts})
        set(mail_preview_env "QT_QPA_FONTDIR=Z:${mail_preview_fonts}")
    endif()
    lindora_add_test(gui_mail_preview SOURCES test_gui_mail_preview.cpp
        LIBS lindora_mail_preview lindora_core ENV "${mail_preview_env}")
endif()
