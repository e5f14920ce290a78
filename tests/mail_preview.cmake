# The mail preview drawn by litehtml (only where litehtml is found).
if(LINDORA_HAVE_LITEHTML)
    lindora_add_test(gui_mail_preview SOURCES test_gui_mail_preview.cpp
        LIBS lindora_mail_preview lindora_core)
endif()
