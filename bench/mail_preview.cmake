# The mail preview (litehtml): keystroke to painted preview against the rich-text preview, and
# the renderer behind scripts/render-compare.sh.
if(LINDORA_HAVE_LITEHTML)
    lindora_add_bench(mail_preview SOURCES bench_mail_preview.cpp
        LIBS lindora_mail_preview lindora_core Qt6::Widgets)
    add_executable(render_mails render_mails.cpp)
    target_link_libraries(render_mails PRIVATE lindora_mail_preview lindora_core lindora_options)
endif()
