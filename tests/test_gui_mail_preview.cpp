// The mail preview drawn by litehtml: it shows the mail's own HTML, lays the greeting card out
// where a browser does, and fits any pane without a horizontal scroll bar.

#include "lindora/db/members.h"
#include "lindora/db/schema.h"
#include "lindora/preview/mail_preview_view.h"
#include "lindora/service/card.h"
#include "lindora/service/mail_html.h"
#include "lindora/settings/settings.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using lindora::MailPreviewView;

namespace {

// Pinned so that the rendered mail, and with it the measured boxes, is the same on any day the
// tests run. sample_member takes day and month from here, so the mail is always for a birthday
// falling on this date; the year 2025 - 42 gives a member born in 1983.
const QDate TODAY(2025, 5, 20);

lindora::Member sample_member() {
    lindora::Member member;
    member.name = u"Max Mustermann"_s;
    member.email = u"max.mustermann@example.org"_s;
    member.birthday_day = TODAY.day();
    member.birthday_month = TODAY.month();
    member.birthday_year = TODAY.year() - 42;
    member.group_name = u"Demo-Team"_s;
    member.active = true;
    return member;
}

// Renders the default template of the given send type through _render_html. The template is
// dereferenced without a check, so send_type has to be one that default_template knows; the cases
// here use "direct", "member_notice" and "internal".
QString mail_html(const lindora::AppSettings& settings, const QString& send_type) {
    const auto templates = lindora::default_template(send_type);
    return lindora::_render_html(settings, templates->subject, templates->body, send_type,
                                 sample_member(), TODAY);
}

// The address under which the HTML refers to its inline picture, and at the same time the key of
// the map from images(). The two have to agree to the letter, or the view finds no picture for the
// img element.
QString cid() {
    return u"cid:"_s + lindora::CARD_IMAGE_CID;
}

// The tolerance is inclusive on both sides: with 59 expected and a tolerance of 4, the values 55
// to 63 pass and 64 fails.
bool near(int actual, int expected, int tolerance) {
    return std::abs(actual - expected) <= tolerance;
}

} // namespace

// Slots ending in _data supply the rows for the slot of the same name. The cases share nothing but
// the picture file, written once in initTestCase and then only read; each case builds its own
// view, so they can run alone or in any order.
class TestMailPreview : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString picture_;

    // Needs picture_, so it gives useful settings only after initTestCase has run. What the
    // settings leave unset keeps the defaults of AppSettings, and the boxes measured below depend
    // on those defaults.
    lindora::AppSettings card_settings(const QString& position = u"below_header"_s) const {
        lindora::AppSettings settings;
        settings.card.image_enabled = true;
        settings.card.image_path = picture_;
        settings.card.image_position = position;
        return settings;
    }
    QHash<QString, QImage> images() const {
        return {{cid(), lindora::decode_mail_picture(picture_, 1200)}};
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // 1600 x 1000, the picture that scripts/render-compare.sh showed Chromium.
        picture_ = dir_.filePath(u"Bild 1.jpg"_s);
        QImage picture(1600, 1000, QImage::Format_RGB32);
        QPainter painter(&picture);
        QLinearGradient gradient(0, 0, 1600, 1000);
        gradient.setColorAt(0, QColor(u"#287461"_s));
        gradient.setColorAt(1, QColor(u"#d9912b"_s));
        painter.fillRect(picture.rect(), gradient);
        // The painter is still in scope when the picture is saved, so it is ended by hand: an
        // image should not be written to disk while a painter is active on it.
        painter.end();
        QVERIFY(picture.save(picture_, "JPEG", 90));
    }

    void document_is_the_mail_byte_for_byte_data() {
        QTest::addColumn<QString>("send_type");
        QTest::addColumn<bool>("with_picture");
        QTest::newRow("greeting card with picture") << u"direct"_s << true;
        QTest::newRow("greeting card without picture") << u"direct"_s << false;
        QTest::newRow("info to the other members") << u"member_notice"_s << false;
        QTest::newRow("internal reminder") << u"internal"_s << false;
    }
    void document_is_the_mail_byte_for_byte() {
        QFETCH(QString, send_type);
        QFETCH(bool, with_picture);
        lindora::AppSettings settings = card_settings();
        settings.card.image_enabled = with_picture;
        // Characters that a careless conversion would change.
        settings.card.headline = u"Grüße für {vorname} & Co. – „heute“"_s;
        const QString html = mail_html(settings, send_type);
        MailPreviewView view;
        // The picture map follows the setting, so the view is never handed a picture that the HTML
        // does not ask for. The last check ties the two together: the content id is in the HTML
        // exactly when the picture is switched on.
        view.set_document(html, with_picture ? images() : QHash<QString, QImage>{});
        QCOMPARE(view.document_html(), html.toUtf8());
        QCOMPARE(html.contains(cid()), with_picture);
    }

    // Boxes that Chromium gives the card at 664 px (scripts/render-compare.sh); litehtml has no
    // letter-spacing, so the badge is compared by its centre and height.
    void card_lays_out_where_a_browser_does() {
        MailPreviewView view;
        view.setFrameShape(QFrame::NoFrame);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // A frame or a vertical scroll bar would take pixels from the pane. Without them the whole
        // 664 pixels go to the layout, which the width check confirms before any box is compared.
        view.resize(664, 900);
        view.set_document(mail_html(card_settings(), u"direct"_s), images());
        QCOMPARE(view.layout_width(), 664);
        constexpr int TOLERANCE = 4;
        const QRect badge = view.element_rect(u"div"_s);
        QVERIFY2(near(badge.center().x(), 331, TOLERANCE), qPrintable(QString::number(badge.x())));
        QVERIFY(near(badge.y(), 59, TOLERANCE));
        QVERIFY(near(badge.height(), 30, TOLERANCE));
        // Either spelling passes, because the point is that the first div is the badge and not
        // some other box; the case of the letters does not matter here.
        QVERIFY(view.element_text(u"div"_s).contains(u"GEBURTSTAGSGRUSS"_s) ||
                view.element_text(u"div"_s).contains(u"Geburtstagsgruß"_s));
        struct Expected {
            const char* selector;
            QRect browser;
        };
        const QList<Expected> expected = {
            {"h1", QRect(47, 105, 570, 69)},
            {"img", QRect(43, 202, 580, 363)},
            {"td td td", QRect(48, 590, 568, 310)}, // the greeting text's box
            {"td td td p", QRect(78, 618, 508, 27)},
        };
        for (const Expected& item : expected) {
            const QRect box = view.element_rect(QString::fromLatin1(item.selector));
            // The measured box goes into the failure message, since near() yields only true or
            // false and the test log would otherwise not say how far off the layout is.
            const QString where = QStringLiteral("%1: %2,%3 %4x%5")
                                      .arg(QString::fromLatin1(item.selector))
                                      .arg(box.x())
                                      .arg(box.y())
                                      .arg(box.width())
                                      .arg(box.height());
            QVERIFY2(near(box.x(), item.browser.x(), TOLERANCE), qPrintable(where));
            QVERIFY2(near(box.y(), item.browser.y(), TOLERANCE), qPrintable(where));
            QVERIFY2(near(box.width(), item.browser.width(), TOLERANCE), qPrintable(where));
            QVERIFY2(near(box.height(), item.browser.height(), TOLERANCE), qPrintable(where));
        }
    }

    void card_keeps_its_order_data() {
        QTest::addColumn<QString>("position");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("below the header")
            << u"below_header"_s << QStringList{u"div"_s, u"h1"_s, u"img"_s, u"text"_s};
        QTest::newRow("on top") << u"top"_s << QStringList{u"img"_s, u"div"_s, u"h1"_s, u"text"_s};
        QTest::newRow("above the footer")
            << u"above_footer"_s << QStringList{u"div"_s, u"h1"_s, u"text"_s, u"img"_s};
    }
    void card_keeps_its_order() {
        QFETCH(QString, position);
        QFETCH(QStringList, order);
        MailPreviewView view;
        view.resize(700, 900);
        view.set_document(mail_html(card_settings(position), u"direct"_s), images());
        // Starts at -1 so that a part lying at the very top passes. QRect::bottom() is top +
        // height - 1: a part from 10 with height 20 ends at 29, and the next one may start at 29
        // or lower.
        int last_bottom = -1;
        for (const QString& part : order) {
            // "text" in the order lists is no selector; it stands for the greeting text's cell.
            // The height check keeps a part without a box from passing on its position alone.
            const QRect box =
                part == u"text"_s ? view.element_rect(u"td td td"_s) : view.element_rect(part);
            QVERIFY2(box.height() > 0, qPrintable(part));
            QVERIFY2(box.top() >= last_bottom, qPrintable(part));
            last_bottom = box.bottom();
        }
    }

    void fits_the_pane_without_horizontal_scrolling_data() {
        QTest::addColumn<int>("pane_width");
        QTest::newRow("narrow pane") << 320;
        QTest::newRow("half a card") << 500;
        QTest::newRow("the card's width") << lindora::MAIL_READING_WIDTH;
        QTest::newRow("wide pane") << 1000;
    }
    void fits_the_pane_without_horizontal_scrolling() {
        QFETCH(int, pane_width);
        MailPreviewView view;
        view.setFrameShape(QFrame::NoFrame);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.resize(pane_width, 600);
        // The view has to be shown: a scroll bar inside a hidden view counts as not visible, and
        // the check below would pass whatever the layout does.
        view.show();
        view.set_document(mail_html(card_settings(), u"direct"_s), images());
        // The layout never gets narrower than the reading width; a smaller pane is met by scaling
        // instead. At 1000 the layout is 1000 wide and the scale 1.0, while at 320 the scale is
        // 320 divided by the reading width.
        QCOMPARE(view.layout_width(), std::max(pane_width, lindora::MAIL_READING_WIDTH));
        QVERIFY(
            qFuzzyCompare(view.scale(), std::min(1.0, pane_width / double(view.layout_width()))));
        QVERIFY(view.document_size().width() <= view.layout_width());
        QVERIFY(!view.horizontalScrollBar()->isVisible());
        // The card stays whole: its drawn width fits the pane.
        QVERIFY(view.element_rect(u"table table"_s).right() * view.scale() <= pane_width);
    }

    // The picture exists only as the mail's inline image; without it the card has no picture
    // box, and nothing is read from the disk in its place.
    void picture_comes_from_the_mail_by_content_id() {
        MailPreviewView view;
        view.resize(700, 900);
        const QString html = mail_html(card_settings(), u"direct"_s);
        view.set_document(html, images());
        const QRect with_picture = view.element_rect(u"img"_s);
        QCOMPARE(with_picture.width(), 580);
        // The picture keeps its proportions: 580 * 1000 / 1600 is 362.5, so one pixel of tolerance
        // allows for rounding either way.
        QVERIFY(near(with_picture.height(), 363, 1));
        // The same HTML again, only without the picture map. The JPEG is still on disk at this
        // point, so a view that fell back on the file would show up as a tall box here.
        view.set_document(html, {});
        QVERIFY(view.element_rect(u"img"_s).height() <= 2);
    }

    // What the pane shows is drawn: the badge in the card's main colour.
    void badge_is_drawn_in_the_main_colour() {
        lindora::AppSettings settings = card_settings();
        settings.card.primary_color = u"#9b2f3f"_s;
        // Two renderings of one mail at the same width: the image supplies the pixels, the view
        // below only tells where the badge lies.
        const QImage image =
            MailPreviewView::render_to_image(mail_html(settings, u"direct"_s), images(), 664);
        MailPreviewView view;
        view.setFrameShape(QFrame::NoFrame);
        view.resize(664, 900);
        view.set_document(mail_html(settings, u"direct"_s), images());
        const QRect badge = view.element_rect(u"div"_s);
        // Three pixels under the upper edge, on the centre line, is inside the fill but clear of
        // the edge and of the lettering, so the colour can be compared exactly.
        QCOMPARE(image.pixelColor(badge.center().x(), badge.top() + 3), QColor(u"#9b2f3f"_s));
        // Rounded ends: the corner of its box shows the card behind it.
        QVERIFY(image.pixelColor(badge.topLeft()) != QColor(u"#9b2f3f"_s));
    }
};

QTEST_MAIN(TestMailPreview)
#include "test_gui_mail_preview.moc"
