#pragma once

#include "lindora/service/delivery.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace lindora {

struct RunResult;
struct RunNotes;

// German counts: "1 Geburtstag", "2 Geburtstage"; "1 Mail", "3 Mails".
QString birthdays_text(int count);
QString mails_text(int count);

// "2 Mails zurückgehalten: Tageslimit des Anbieters erreicht; ein späterer Lauf sendet sie."
QString held_back_text(int count);
// "1 Mail wartet auf einen späteren Versuch."; "3 Mails warten …".
QString deferred_text(int count);

// The mails that wait after failing earlier today, with the time of the next repetition and
// the first of them named: "1 Mail wartet auf die nächste Wiederholung um 10:15: Grußkarte an
// anna@example.org."; empty when none waits.
QString waiting_text(const QList<UnsentMail>& unsent);

// "3 Mails fehlgeschlagen: SMTP-Host fehlt." with the first reasons.
QString failure_summary(int failed, const QStringList& reasons);

// What a real run did, for its box and its tray message: one sentence on the mails it
// handled, then one each on the mails held back by the daily limit and on those waiting for a
// later attempt.
QString run_summary(const RunResult& result, const RunNotes& notes);
// Whether that sentence needs the warning icon: mails failed, or birthdays were due and
// nothing went out for a reason other than having been sent before.
bool run_needs_warning(const RunResult& result, const RunNotes& notes);
// The dry run's sentence: "Testlauf: würde 12 Mails senden".
QString dry_run_summary(const RunResult& result);

} // namespace lindora
