# tests of the IMAP client: its response reader and the dialogue against a real Dovecot on
# 127.0.0.1 (tests/support/dovecot_fixture), with the OAuth2 fixture for XOAUTH2.
lindora_add_test(imap SOURCES test_imap.cpp LIBS lindora_mailer lindora_oauth lindora_test_support)
# The run's copies in the sent folder: mails to the SMTP fixture, copies to Dovecot.
lindora_add_test(sent_copy SOURCES test_sent_copy.cpp LIBS lindora_core lindora_test_support)
