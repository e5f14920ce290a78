// The Dovecot fixture as a process of its own, for checks that run the Windows program under
// Wine (tests/wine/sent_copy.py): starts the server, prints one line
//   READY {"imap": <STARTTLS port>, "imaps": <TLS port>, "maildir": "<the user's Maildir>"}
// and stops it when its standard input closes. LINDORA_SMTP_CERTIFICATE_DIR names the test
// CA's folder that Wine trusts.
#include "tests/support/dovecot_fixture.h"

#include <QCoreApplication>
#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    lindora::test::DovecotFixture dovecot;
    if (!dovecot.start()) {
        std::fprintf(stderr, "dovecot_fixture: %s\n", qPrintable(dovecot.error()));
        return 1;
    }
    std::printf("READY {\"imap\": %d, \"imaps\": %d, \"maildir\": \"%s\"}\n", dovecot.imap_port(),
                dovecot.imaps_port(), qPrintable(dovecot.maildir()));
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
