// Greeting card rendering speed: cards per second in mail form (with a picture), and the time
// of one editor preview, which runs on every keystroke and must stay well below a 16 ms frame.
// Baseline in the same run: the same document assembled with plain QString::arg, without
// placeholder parsing, escaping or measuring the picture.

#include "lindora/service/card.h"
#include "lindora/service/templates.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Times several ways of producing one fixed birthday card and compares them within one process.
// Each variant goes as a lambda through measure, which returns a Timing that print turns into a
// table row; the closing ratios are computed from the same Timings. The lambdas share the member,
// the date and the settings set up in main, and add the size of their results to one sum. The card
// text exists three times, as the template here and written out in both QString::arg baselines, so
// a change to it must be made in all of them or the comparison no longer holds.
const QString SUBJECT = u"Alles Gute zum Geburtstag, {vorname}!"_s;
// The blank lines separate three blocks, which baseline_card writes as three p elements, and the
// single line breaks inside a block appear there as br.
const QString BODY = u"Liebe/r {vorname},\n\nherzlichen Glückwunsch zum {alter}. Geburtstag! "
                     u"Das ganze Team von {gruppe} wünscht dir einen wunderbaren Tag.\n"
                     u"Wir freuen uns auf das nächste Jahr mit dir.\n\nViele Grüße\nDein Team"_s;

// The rate covers the whole measuring loop including its bookkeeping, while the two latencies, in
// microseconds, come from the single calls. So per_second is a little below what the latencies
// alone would suggest.
struct Timing {
    double per_second = 0;
    double median_us = 0;
    double worst_us = 0;
};

// Runs fn repeatedly for about the given time and reports throughput and per-call latency.
Timing measure(const std::function<void()>& fn, qint64 budget_ms = 1000) {
    // Unrecorded calls first, so that one-time work such as building static strings or filling
    // caches does not show up as the worst case.
    for (int i = 0; i < 20; ++i)
        fn();
    std::vector<double> samples;
    QElapsedTimer total;
    total.start();
    QElapsedTimer one;
    // The budget is checked before a call, so a slow last call runs past it and still counts. The
    // budget must be positive: without at least one sample the median and the worst value below
    // would read from an empty vector.
    while (total.elapsed() < budget_ms) {
        one.start();
        fn();
        samples.push_back(double(one.nsecsElapsed()) / 1000.0);
    }
    // Taken before the sort, which would otherwise lower the reported rate.
    const double elapsed_s = double(total.nsecsElapsed()) / 1e9;
    std::sort(samples.begin(), samples.end());
    Timing t;
    t.per_second = double(samples.size()) / elapsed_s;
    // For an even number of samples this is the upper of the two middle ones: with 4 samples it is
    // index 2, the third smallest.
    t.median_us = samples[samples.size() / 2];
    t.worst_us = samples.back();
    return t;
}

// The card document with the texts already known: one QString::arg per variable part.
QString baseline_card(const lindora::Member& m, const lindora::CardSettings& card) {
    // Static, so the skeleton is set up once and the timed calls pay only for filling it in. A
    // percent sign without a digit after it, as in width 100%, is no place marker for arg and
    // stays as it is.
    static const QString skeleton =
        u"<!doctype html>\n<html lang=\"de\">\n  <head>\n    <meta charset=\"utf-8\">\n"
        u"    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        u"    <title>%1</title>\n  </head>\n"
        u"  <body style=\"margin:0;padding:0;background:%2;font-family:Segoe UI,Arial,"
        u"sans-serif;color:#26312d;\">\n"
        u"    <table role=\"presentation\" width=\"100%\" cellspacing=\"0\" cellpadding=\"0\" "
        u"style=\"background:%2;padding:28px 12px;\">\n      <tr>\n        <td align=\"center\">\n"
        u"          <table role=\"presentation\" width=\"640\" cellspacing=\"0\" cellpadding=\"0\" "
        u"style=\"width:640px;max-width:100%;background:#fffdf8;border:1px solid #e4d8c8;"
        u"border-radius:24px;overflow:hidden;\">\n"
        u"            <tr>\n              <td style=\"padding:0 30px 24px 30px;text-align:center;"
        u"\">\n                <img src=\"cid:geburtstagskarte\" alt=\"Geburtstagskarte\" "
        u"width=\"560\" style=\"display:block;width:auto;max-width:100%;height:auto;"
        u"border-radius:18px;border:1px solid #eadfcf;margin:0 auto;\">\n              </td>\n"
        u"            </tr>\n            <tr>\n              <td style=\"padding:30px 34px 20px "
        u"34px;text-align:center;background:#fffdf8;\">\n                <div style=\"display:"
        u"inline-block;background:%3;color:#ffffff;border-radius:999px;padding:8px 14px;"
        u"font-size:12px;font-weight:800;letter-spacing:.08em;text-transform:uppercase;\">%4"
        u"</div>\n                <h1 style=\"margin:16px 0 8px 0;font-size:30px;line-height:1.15;"
        u"color:#1f2b27;font-weight:800;\">%5</h1>\n                <p style=\"margin:0 auto;"
        u"color:#7a6250;font-size:16px;line-height:1.55;max-width:500px;\">%6</p>\n"
        u"              </td>\n            </tr>\n            <tr>\n              <td style=\""
        u"padding:0 34px 30px 34px;\">\n                <table role=\"presentation\" "
        u"width=\"100%\" cellspacing=\"0\" cellpadding=\"0\" style=\"background:#ffffff;border:"
        u"1px solid #eadfcf;border-radius:18px;\">\n                  <tr>\n                    "
        u"<td style=\"padding:28px 30px;font-size:16px;line-height:1.7;color:#2d352f;\">%7</td>\n"
        u"                  </tr>\n                </table>\n                <div style=\"margin:"
        u"24px auto 0 auto;height:4px;width:92px;background:%8;border-radius:999px;\"></div>\n"
        u"              </td>\n            </tr>\n            <tr>\n              <td style=\""
        u"padding:17px 30px 23px 30px;background:#fbf7ef;color:#8a7b6d;text-align:center;"
        u"font-size:12px;line-height:1.5;border-top:1px solid #eadfcf;\">\n                %9\n"
        u"              </td>\n            </tr>\n          </table>\n        </td>\n      </tr>\n"
        u"    </table>\n  </body>\n</html>\n"_s;
    // The part before the first space, "Max" for "Max Mustermann"; a name without a space is taken
    // whole.
    const QString first = m.name.section(u' ', 0, 0);
    const QString title = u"Alles Gute zum Geburtstag, %1!"_s.arg(first);
    // The adjacent literals are joined before arg is applied, so the chain sees the whole text.
    // Each arg replaces the lowest marker left: the first name, then the age, 2025 - 1985 = 40,
    // then the group.
    const QString body = u"<p style=\"margin:0 0 16px 0;\">Liebe/r %1,</p><p style=\"margin:0 "
                         u"0 16px 0;\">herzlichen Glückwunsch zum %2. Geburtstag! Das ganze Team "
                         u"von %3 wünscht dir einen wunderbaren Tag.<br>Wir freuen uns auf das "
                         u"nächste Jahr mit dir.</p><p style=\"margin:0 0 16px 0;\">Viele "
                         u"Grüße<br>Dein Team</p>"_s.arg(first)
                             .arg(2025 - m.birthday_year.value_or(0))
                             .arg(m.group_name);
    // One call with all the texts replaces the markers in a single pass, so a percent sign and
    // digit inside an inserted text are not replaced again. The order of the arguments is that of
    // the markers %1 to %9; %2, the background, occurs twice. The age 40 is written in and fits
    // only the member that main sets up.
    return skeleton.arg(title, card.background_color, card.primary_color, card.badge,
                        u"Hallo %1!"_s.arg(first), u"Zum %1. Geburtstag"_s.arg(40), body,
                        card.secondary_color, card.footer);
}

void print(const char* what, const Timing& t) {
    std::printf("%-52s %10.0f /s   median %8.1f us   worst %8.1f us\n", what, t.per_second,
                t.median_us, t.worst_us);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString picture = dir.filePath(u"Karte 1.png"_s);
    // The picture is made on the spot, so the benchmark needs no file from outside.
    QImage image(1200, 800, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    if (!image.save(picture, "PNG")) {
        std::fprintf(stderr, "cannot write the test picture\n");
        return 1;
    }

    lindora::Member member;
    member.name = u"Max Mustermann"_s;
    member.email = u"max@example.org"_s;
    member.birthday_day = 5;
    member.birthday_month = 3;
    member.birthday_year = 1985;
    member.group_name = u"Demo-Team"_s;
    // A fixed date on the member's birthday, so that the age is 40 on whatever day the benchmark
    // runs.
    const QDate check_date(2025, 3, 5);

    lindora::AppSettings settings;
    settings.card.image_enabled = true;
    settings.card.image_path = picture;
    settings.card.image_position = u"below_header"_s;
    settings.card.badge = u"Alles Gute"_s;
    settings.card.headline = u"Hallo {vorname}!"_s;
    settings.card.subtitle = u"Zum {alter}. Geburtstag"_s;
    settings.card.footer = u"Dein Verein – automatisch versendet"_s;

    // Copied once the card is complete, so the two settings differ in the picture switch alone and
    // the difference in time is that of the picture.
    lindora::AppSettings no_picture = settings;
    no_picture.card.image_enabled = false;

    std::printf(
        "Greeting card rendering (picture 1200x800 PNG, %lld bytes of HTML)\n",
        qlonglong(
            lindora::_render_direct_card_html(settings, SUBJECT, BODY, member, check_date).size()));

    // Collects the size of every result, so that the compiler cannot drop the timed work as
    // unused; it is printed at the end for the same reason.
    qsizetype sink = 0;
    const Timing baseline = measure([&] { sink += baseline_card(member, settings.card).size(); });
    const Timing mail = measure([&] {
        sink +=
            lindora::_render_direct_card_html(settings, SUBJECT, BODY, member, check_date).size();
    });
    const Timing mail_no_picture = measure([&] {
        sink +=
            lindora::_render_direct_card_html(no_picture, SUBJECT, BODY, member, check_date).size();
    });
    // Rendering and fetching the picture together, so the cost of the picture data is this row
    // less the plain mail form.
    const Timing mail_with_image = measure([&] {
        sink +=
            lindora::_render_direct_card_html(settings, SUBJECT, BODY, member, check_date).size();
        // On an empty list value(0) gives a default-constructed entry instead of reading out of
        // range.
        sink += lindora::_inline_images(settings, u"direct"_s).value(0).data.size();
    });
    const Timing preview = measure([&] {
        sink +=
            lindora::render_direct_card_preview(settings, SUBJECT, BODY, member, check_date, true)
                .size();
    });
    // Only the body text, without the card around it, to show the share of the placeholder
    // filling; fill_arg is its counterpart with the same text.
    const Timing fill =
        measure([&] { sink += lindora::_render_template(BODY, member, check_date).size(); });
    const Timing fill_arg = measure([&] {
        sink += u"Liebe/r %1,\n\nherzlichen Glückwunsch zum %2. Geburtstag! Das ganze Team von "
                u"%3 wünscht dir einen wunderbaren Tag.\nWir freuen uns auf das nächste Jahr "
                u"mit dir.\n\nViele Grüße\nDein Team"_s.arg(member.name.section(u' ', 0, 0))
                    .arg(2025 - 1985)
                    .arg(member.group_name)
                    .size();
    });
    const Timing width = measure([&] { sink += lindora::_display_image_width(picture); });

    print("baseline: same card via QString::arg", baseline);
    print("mail form with picture (_render_direct_card_html)", mail);
    print("mail form without picture", mail_no_picture);
    print("mail form + inline image read (_inline_images)", mail_with_image);
    print("preview with local picture", preview);
    print("picture width from header (_display_image_width)", width);
    print("baseline: body text via QString::arg", fill_arg);
    print("body text via _render_template", fill);
    // Rates are inverse to times, so the baseline's rate goes on top: 20000 cards per second
    // against 5000 gives 4.00, four times the time.
    std::printf("\nmail form with picture: %.2fx the time of the QString::arg baseline\n",
                baseline.per_second / mail.per_second);
    std::printf("body fill: %.2fx the time of QString::arg\n",
                fill_arg.per_second / fill.per_second);
    // A frame of 16 ms is 16000 microseconds, so a median of 400 comes out as 2.5 %. The
    // percentage is taken from the median, not from the worst call.
    std::printf("preview: median %.3f ms, worst %.3f ms = %.1f%% of a 16 ms frame (median)\n",
                preview.median_us / 1000.0, preview.worst_us / 1000.0,
                preview.median_us / 16000.0 * 100.0);
    // The sum grows with the number of calls that fit into the budget, so it differs from run to
    // run and is no check of the results.
    std::printf("(checksum %lld)\n", qlonglong(sink));
    return 0;
}
