# tests of the smtp area: the MIME message and the SMTP dialogue against a real server on
# 127.0.0.1 (tests/support/smtp_server.py, Python's aiosmtpd).
lindora_add_test(mime SOURCES test_mime.cpp LIBS lindora_mailer lindora_test_support)
lindora_add_test(smtp SOURCES test_smtp.cpp LIBS lindora_mailer lindora_test_support)
