/*
 * Turns the counters, notes and unsent mails of a run into the German sentences shown to the user.
 * run_summary joins up to four parts in a fixed order: the mails the run handled, those held back,
 * those waiting, and the copy warning; a part with nothing to say is left out. The functions keep
 * no state and work only from their arguments. run_needs_warning judges the same counters on its
 * own, so a case added to the summary does not change the icon by itself.
 */
#include "lindora/gui/run_messages.h"

#include "lindora/gui/run_runner.h"
#include "lindora/service/service.h"

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// Server replies can be long; the first two reasons say enough, the log has all of them.
constexpr int SHOWN_REASONS = 2;

// Keeps a full stop the reason already has, so that reasons joined by spaces neither run together
// nor end in two stops.
QString sentence(QString text) {
    if (!text.endsWith(u'.')) {
        text += u'.';
    }
    return text;
}

} // namespace

QString birthdays_text(int count) {
    return count == 1 ? u"1 Geburtstag"_s : u"%1 Geburtstage"_s.arg(count);
}

QString mails_text(int count) {
    return count == 1 ? u"1 Mail"_s : u"%1 Mails"_s.arg(count);
}

// failed counts mails while reasons is a separate list, so the two numbers may differ: 5 failed
// mails with the single reason "SMTP-Host fehlt" give "5 Mails fehlgeschlagen: SMTP-Host fehlt."
QString failure_summary(int failed, const QStringList& reasons) {
    QString text = mails_text(failed) + u" fehlgeschlagen"_s;
    if (reasons.isEmpty()) {
        return text + u'.';
    }
    QStringList shown;
    for (const QString& reason : reasons.mid(0, SHOWN_REASONS)) {
        shown.append(sentence(reason.trimmed()));
    }
    text += u": "_s + shown.join(u' ');
    if (reasons.size() > SHOWN_REASONS) {
        text += u" (weitere Gründe im Protokoll)"_s;
    }
    return text;
}

QString held_back_text(int count) {
    return mails_text(count) +
           u" zurückgehalten: Tageslimit des Anbieters erreicht; ein späterer "_s
           u"Lauf sendet sie."_s;
}

QString deferred_text(int count) {
    return count == 1 ? u"1 Mail wartet auf einen späteren Versuch."_s
                      : u"%1 Mails warten auf einen späteren Versuch."_s.arg(count);
}

namespace {

// "Grußkarte an anna@example.org, Geburtstagsinfo an bert@example.org und 1 weitere"
QString named_mails(const QList<const UnsentMail*>& mails) {
    QStringList names;
    for (const UnsentMail* mail : mails.mid(0, SHOWN_REASONS)) {
        names.append(mail_kind_label(mail->send_type) + u" an "_s + mail->recipient);
    }
    QString text = names.join(u", "_s);
    if (mails.size() > SHOWN_REASONS) {
        text += u" und %1 weitere"_s.arg(mails.size() - SHOWN_REASONS);
    }
    return text;
}

} // namespace

// Both lists hold pointers into unsent, used only within this call. Mails with another reason are
// ignored, so the text is empty when none is waiting or left alone; run_summary relies on that to
// fall back to deferred_text.
QString waiting_text(const QList<UnsentMail>& unsent) {
    QList<const UnsentMail*> waiting;
    QList<const UnsentMail*> left_alone;
    QDateTime next;
    for (const UnsentMail& mail : unsent) {
        if (mail.why == UnsentMail::Why::waiting) {
            waiting.append(&mail);
            // The first waiting mail sets the time, after that only an earlier one replaces it:
            // two mails due at 10:40 and 10:15 give "ab 10:15".
            if (!next.isValid() || mail.next_attempt < next) {
                next = mail.next_attempt;
            }
        } else if (mail.why == UnsentMail::Why::left_alone) {
            left_alone.append(&mail);
        }
    }
    QStringList sentences;
    if (!waiting.isEmpty()) {
        const QString time = next.toString(u"HH:mm"_s);
        // The names are appended after arg() has filled the placeholders, so a percent sign in an
        // address is not taken for one.
        sentences.append((waiting.size() == 1
                              ? u"1 Mail wartet auf die nächste Wiederholung um %1: "_s.arg(time)
                              : u"%1 Mails warten auf die nächste Wiederholung (ab %2): "_s.arg(
                                    QString::number(waiting.size()), time)) +
                         named_mails(waiting) + u'.');
    }
    if (!left_alone.isEmpty()) {
        sentences.append((left_alone.size() == 1
                              ? u"1 Mail wird heute nicht mehr automatisch versucht: "_s
                              : u"%1 Mails werden heute nicht mehr automatisch versucht: "_s.arg(
                                    left_alone.size())) +
                         named_mails(left_alone) + u"; „Heute prüfen“ versucht sie sofort."_s);
    }
    return sentences.join(u' ');
}

namespace {

// What the run did with the mails it tried, without those it left for later.
QString _handled_summary(const RunResult& result, const RunNotes& notes) {
    // The order of the checks decides the sentence: failures first, then sent mails, and only then
    // the reasons why nothing went out.
    if (result.failed > 0) {
        const QString sent =
            result.sent > 0 ? mails_text(result.sent) + u" versendet, "_s : QString();
        return sent + failure_summary(result.failed, notes.failure_reasons);
    }
    if (result.sent > 0) {
        return mails_text(result.sent) + u" versendet."_s;
    }
    if (result.due_members <= 0) {
        return u"Heute steht kein Geburtstag an."_s;
    }
    // Skipped mails either had no address or were sent before. With 5 skipped and 2 of them
    // without an address, 3 were sent before, and the text names both: "2 Mails ohne
    // Empfängeradresse, 3 Mails schon versendet".
    const int sent_before = result.skipped - notes.skipped_without_address;
    if (result.skipped > 0 && notes.skipped_without_address == 0) {
        // Not "all" when others wait: their sentences follow.
        if (sent_before > 1 && (result.held_back > 0 || result.deferred > 0)) {
            return u"%1 Mails für heute wurden schon versendet."_s.arg(sent_before);
        }
        return sent_before == 1
                   ? u"Die Mail für heute wurde schon versendet."_s
                   : u"Alle %1 Mails für heute wurden schon versendet."_s.arg(sent_before);
    }
    if (notes.skipped_without_address > 0) {
        QString text = u"Es wurde keine Mail versendet: "_s +
                       mails_text(notes.skipped_without_address) + u" ohne Empfängeradresse"_s;
        if (sent_before > 0) {
            text += u", "_s + mails_text(sent_before) + u" schon versendet"_s;
        }
        return text + u'.';
    }
    // Mails left for later are no sign that nothing was planned; their sentences follow.
    if (result.held_back > 0 || result.deferred > 0) {
        // The empty text makes run_summary leave this part out, so the summary starts with the
        // held-back or waiting mails.
        return QString();
    }
    return u"Es wurde keine Mail versendet: Für diese Geburtstage ist keine Mail vorgesehen."_s;
}

} // namespace

QString run_summary(const RunResult& result, const RunNotes& notes) {
    QStringList sentences;
    if (const QString handled = _handled_summary(result, notes); !handled.isEmpty()) {
        sentences.append(handled);
    }
    if (result.held_back > 0) {
        sentences.append(held_back_text(result.held_back));
    }
    if (result.deferred > 0) {
        const QString named = waiting_text(result.unsent);
        sentences.append(named.isEmpty() ? deferred_text(result.deferred) : named);
    }
    if (!notes.copy_warning.isEmpty()) {
        sentences.append(notes.copy_warning);
    }
    return sentences.join(u' ');
}

bool run_needs_warning(const RunResult& result, const RunNotes& notes) {
    if (result.failed > 0) {
        return true;
    }
    // Held back by the provider's limit or waiting for a later attempt is not a failure.
    if (result.sent > 0 || result.due_members <= 0 || result.held_back > 0 || result.deferred > 0) {
        return false;
    }
    // Birthdays were due and nothing went out. 4 skipped mails that were all sent before need no
    // warning; if one of them had no address, or if nothing was skipped at all, the user has
    // something to look into.
    return result.skipped == 0 || notes.skipped_without_address > 0;
}

// In a dry run the sent counter is read as the number of mails that would go out.
QString dry_run_summary(const RunResult& result) {
    return u"Testlauf: würde "_s + mails_text(result.sent) + u" senden"_s;
}

} // namespace lindora
