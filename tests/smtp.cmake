# tests of the smtp area: the MIME message and the SMTP dialogue against a real server on
# 127.0.0.1 (tests/support/smtp_server.py, Python's aiosmtpd).
lindora_add_test(mime SOURCES test_mime.cpp LIBS lindora_mailer lindora_test_support)
lindora_add_test(smtp SOURCES test_smtp.cpp LIBS lindora_mailer lindora_test_support)
lindora_add_test(smtp_plain SOURCES test_smtp_plain.cpp LIBS lindora_mailer lindora_test_support)
add_executable(test_smtp_without_app test_smtp_without_app.cpp)
target_link_libraries(test_smtp_without_app PRIVATE lindora_mailer lindora_options)
add_test(NAME smtp_without_app COMMAND test_smtp_without_app)
set_tests_properties(smtp_without_app PROPERTIES TIMEOUT 60
    ENVIRONMENT "LC_ALL=C.UTF-8;ASAN_OPTIONS=detect_leaks=0")
