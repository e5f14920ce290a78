# tests of the IMAP client: its response reader and the dialogue against a real Dovecot on
# 127.0.0.1 (tests/support/dovecot_fixture), with the OAuth2 fixture for XOAUTH2.
lindora_add_test(imap SOURCES test_imap.cpp LIBS lindora_mailer lindora_test_support)
