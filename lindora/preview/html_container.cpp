/*
 * Draws HTML mails with Qt by acting as the container that litehtml calls back. parse builds a
 * document tied to this object, which then asks it for fonts, text widths and image sizes during
 * layout, and for text, boxes and clips while paint draws. paint does no layout, so the document
 * has to be rendered in between. Fonts are kept in fonts_ under numeric handles, pictures are
 * looked up in images_, and the viewport size answers both media queries and the client rectangle.
 * painter_ and clip_depth_ link the clip callbacks, which receive no drawing handle, to the
 * running paint.
 */
#include "lindora/preview/html_container.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <algorithm>
#include <array>
#include <litehtml/el_table.h>

using namespace Qt::StringLiterals;

namespace lindora {

// Written after the rendering rules that browsers follow for HTML, reduced to the elements
// that mails use. The mail's own styles come after it and win.
const char* const HTML_MASTER_STYLESHEET = R"css(
html, body, div, p, h1, h2, h3, h4, h5, h6, ul, ol, dl, dt, dd, blockquote, pre, address,
center, form, fieldset, hr, header, footer, main, section, article, aside, nav, figure,
figcaption, table caption { display: block; }
head, style, script, title, meta, link, base, template, noscript { display: none; }
body { margin: 8px; }
p, blockquote, dl, figure { margin-top: 1em; margin-bottom: 1em; }
blockquote, figure { margin-left: 40px; margin-right: 40px; }
dd { margin-left: 40px; }
h1 { font-size: 2em; margin-top: 0.67em; margin-bottom: 0.67em; font-weight: bold; }
h2 { font-size: 1.5em; margin-top: 0.83em; margin-bottom: 0.83em; font-weight: bold; }
h3 { font-size: 1.17em; margin-top: 1em; margin-bottom: 1em; font-weight: bold; }
h4 { margin-top: 1.33em; margin-bottom: 1.33em; font-weight: bold; }
h5 { font-size: 0.83em; margin-top: 1.67em; margin-bottom: 1.67em; font-weight: bold; }
h6 { font-size: 0.67em; margin-top: 2.33em; margin-bottom: 2.33em; font-weight: bold; }
ul, ol { margin-top: 1em; margin-bottom: 1em; padding-left: 40px; }
ul { list-style-type: disc; }
ol { list-style-type: decimal; }
ul ul, ol ul { list-style-type: circle; }
li { display: list-item; }
b, strong, th { font-weight: bold; }
i, em, cite, var, dfn, address { font-style: italic; }
u, ins { text-decoration: underline; }
s, strike, del { text-decoration: line-through; }
small { font-size: smaller; }
big { font-size: larger; }
sub { vertical-align: sub; font-size: smaller; }
sup { vertical-align: super; font-size: smaller; }
pre, code, kbd, samp, tt { font-family: monospace; }
pre { white-space: pre; }
a { color: #0000ee; text-decoration: underline; }
center { text-align: center; }
hr { border-style: inset; border-width: 1px; margin: 0.5em auto; color: gray; }
table { display: table; border-collapse: separate; border-spacing: 2px; text-indent: 0; }
thead { display: table-header-group; vertical-align: middle; }
tbody { display: table-row-group; vertical-align: middle; }
tfoot { display: table-footer-group; vertical-align: middle; }
tr { display: table-row; vertical-align: inherit; }
td, th { display: table-cell; vertical-align: inherit; padding: 1px; }
th { text-align: center; }
table[cellspacing="0"] { border-spacing: 0; }
table[cellpadding="0"] > tr > td, table[cellpadding="0"] > tbody > tr > td,
table[cellpadding="0"] > thead > tr > td, table[cellpadding="0"] > tfoot > tr > td { padding: 0; }
/* The align attribute of a cell centres what it holds, tables included, but a table inside
   starts its own lines at the start again, as browsers do. */
td[align="center"] table, td[align="right"] table { text-align: left; }
td[align="center"], th[align="center"], div[align="center"], p[align="center"] { text-align: center; }
td[align="right"], th[align="right"], div[align="right"], p[align="right"] { text-align: right; }
td[align="left"], th[align="left"], div[align="left"], p[align="left"] { text-align: left; }
td[valign="top"] { vertical-align: top; }
td[valign="middle"] { vertical-align: middle; }
td[valign="bottom"] { vertical-align: bottom; }
img { display: inline-block; }
br { display: block; }
)css";

namespace {

// The drawing handle is the address of the QPainter that paint passed to the document, so it holds
// good just for that run of paint.
QPainter* painter_of(litehtml::uint_ptr hdc) {
    return reinterpret_cast<QPainter*>(hdc);
}

QColor colour_of(const litehtml::web_color& colour) {
    return QColor(colour.red, colour.green, colour.blue, colour.alpha);
}

// With QRectF the right edge is x + width, not one less as with QRect. The border and corner
// arithmetic below relies on that.
QRectF rect_of(const litehtml::position& pos) {
    return QRectF(pos.x, pos.y, pos.width, pos.height);
}

// Corner radii as browsers apply them: where two radii together exceed a side, all shrink by
// the same factor (a 999px pill radius turns into a half-round end).
struct Radii {
    std::array<qreal, 8> r{}; // top-left x/y, top-right x/y, bottom-right x/y, bottom-left x/y
    // A single positive value is enough to make the radii count, even one without its partner in
    // the other direction.
    bool empty() const {
        return std::all_of(r.begin(), r.end(), [](qreal v) { return v <= 0; });
    }
};

// Takes the radii as litehtml gives them and fits them to the box. Example: 999 at each corner of
// a box 200 by 40 gives 200/1998 for the width and 40/1998 for the height; the smaller factor wins
// and each radius becomes 20.
Radii radii_of(const litehtml::border_radiuses& in, const QRectF& box) {
    Radii out;
    out.r = {qreal(in.top_left_x),    qreal(in.top_left_y),     qreal(in.top_right_x),
             qreal(in.top_right_y),   qreal(in.bottom_right_x), qreal(in.bottom_right_y),
             qreal(in.bottom_left_x), qreal(in.bottom_left_y)};
    // Negative radii are cut to 0 first, so that they cannot lower the sum that is compared with a
    // side.
    for (qreal& v : out.r) {
        v = std::max<qreal>(0, v);
    }
    qreal factor = 1;
    // Keeps the smallest factor met so far. The test for a positive sum guards the division, for
    // instance when the box has no width and no radii.
    const auto limit = [&factor](qreal length, qreal a, qreal b) {
        if (a + b > length && a + b > 0) {
            factor = std::min(factor, length / (a + b));
        }
    };
    // One call per side, with the two radii that lie along it: x values for top and bottom, y
    // values for left and right. The indexes follow the order given at Radii::r.
    limit(box.width(), out.r[0], out.r[2]);
    limit(box.width(), out.r[6], out.r[4]);
    limit(box.height(), out.r[1], out.r[7]);
    limit(box.height(), out.r[3], out.r[5]);
    if (factor < 1) {
        for (qreal& v : out.r) {
            v *= factor;
        }
    }
    return out;
}

// Builds the outline clockwise from the end of the top left corner. The radii must already fit the
// box, as radii_of sees to; larger ones would make neighbouring arcs overlap.
QPainterPath rounded_path(const QRectF& box, const Radii& radii) {
    QPainterPath path;
    if (radii.empty()) {
        path.addRect(box);
        return path;
    }
    const auto& r = radii.r;
    const qreal left = box.left();
    const qreal top = box.top();
    const qreal right = box.right();
    const qreal bottom = box.bottom();
    path.moveTo(left + r[0], top);
    path.lineTo(right - r[2], top);
    if (r[2] > 0 && r[3] > 0) {
        // arcTo takes the full ellipse's rectangle, hence twice the radii. Qt counts angles
        // anticlockwise from three o'clock, so 90 with a sweep of -90 runs from the top of the
        // ellipse to its right. The other corners continue from 0, -90 and 180.
        path.arcTo(QRectF(right - 2 * r[2], top, 2 * r[2], 2 * r[3]), 90, -90);
    }
    path.lineTo(right, bottom - r[5]);
    if (r[4] > 0 && r[5] > 0) {
        path.arcTo(QRectF(right - 2 * r[4], bottom - 2 * r[5], 2 * r[4], 2 * r[5]), 0, -90);
    }
    path.lineTo(left + r[6], bottom);
    if (r[6] > 0 && r[7] > 0) {
        path.arcTo(QRectF(left, bottom - 2 * r[7], 2 * r[6], 2 * r[7]), -90, -90);
    }
    path.lineTo(left, top + r[1]);
    if (r[0] > 0 && r[1] > 0) {
        path.arcTo(QRectF(left, top, 2 * r[0], 2 * r[1]), 180, -90);
    }
    path.closeSubpath();
    return path;
}

// A side with a fully transparent colour counts as absent here, just like one without width or
// style.
bool visible(const litehtml::border& side) {
    return side.width > 0 && side.style != litehtml::border_style_none &&
           side.style != litehtml::border_style_hidden && side.color.alpha > 0;
}

// Compares colours alone. Widths may differ, because the ring in draw_borders already holds them,
// and the style has no part in how a side is filled.
bool same_look(const litehtml::border& a, const litehtml::border& b) {
    return a.color.red == b.color.red && a.color.green == b.color.green &&
           a.color.blue == b.color.blue && a.color.alpha == b.color.alpha;
}

// Asks Qt which installed font it would really use for a generic name and returns that font's
// family. Hints other than Monospace and Serif are treated as sans-serif.
QString generic_family(QFont::StyleHint hint) {
    QFont probe;
    probe.setStyleHint(hint);
    probe.setFamilies({});
    probe.setFamily(hint == QFont::Monospace ? u"monospace"_s
                    : hint == QFont::Serif   ? u"serif"_s
                                             : u"sans-serif"_s);
    return QFontInfo(probe).family();
}

} // namespace

HtmlContainer::HtmlContainer() = default;
HtmlContainer::~HtmlContainer() = default;

// One context serves all containers. Both statics are set up on the first call, in this order, so
// the style sheet is parsed a single time and is in place before a document uses the context.
litehtml::context& HtmlContainer::context() {
    static litehtml::context shared;
    static const bool loaded = [] {
        shared.load_master_stylesheet(HTML_MASTER_STYLESHEET);
        return true;
    }();
    (void)loaded;
    return shared;
}

// The document keeps a plain pointer to this object and gives its fonts back through delete_font
// when it is destroyed, so the container must outlive it. The text is passed without a length and
// therefore ends at the first zero byte.
std::shared_ptr<litehtml::document> HtmlContainer::parse(const QByteArray& utf8_html) {
    // Empty input is replaced by a bare html element, so that there is markup to parse in this
    // case too.
    const QByteArray text = utf8_html.isEmpty() ? QByteArray("<html></html>") : utf8_html;
    return litehtml::document::createFromUTF8(text.constData(), this, &context());
}

// Draws an already rendered document at offset 0, 0. The clip is therefore in document
// coordinates, and a caller that scrolls has to move the painter beforehand.
void HtmlContainer::paint(QPainter& painter, litehtml::document& document, const QRect& clip) {
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                           QPainter::SmoothPixmapTransform);
    painter.setClipRect(clip, Qt::IntersectClip);
    // set_clip and del_clip get no drawing handle and work on this pointer. It is set for the
    // duration of the draw call and cleared afterwards, which turns both into no-ops outside
    // paint.
    painter_ = &painter;
    const litehtml::position clip_pos(clip.x(), clip.y(), clip.width(), clip.height());
    document.draw(reinterpret_cast<litehtml::uint_ptr>(&painter), 0, 0, &clip_pos);
    // Each set_clip left open holds one saved painter state. These are taken back first, or the
    // last restore would undo a clip instead of the save at the top, and the caller would get its
    // painter back changed.
    while (clip_depth_ > 0) {
        painter.restore();
        --clip_depth_;
    }
    painter_ = nullptr;
    painter.restore();
}

// Mails name fonts by lists such as "Segoe UI,Arial,sans-serif"; the first one installed
// wins. Where a named font is missing, its metric twin stands in, as browsers do through the
// system's font configuration, so that lines break where they break in a mail reader.
QString HtmlContainer::_family_of(const QString& face_names) {
    // The cache key is the whole list as written. A list seen before is answered without asking
    // for the installed fonts again.
    const auto found = families_.constFind(face_names);
    if (found != families_.constEnd()) {
        return *found;
    }
    static const QHash<QString, QStringList> twins = {
        {u"arial"_s, {u"Liberation Sans"_s, u"Arimo"_s}},
        {u"helvetica"_s, {u"Liberation Sans"_s, u"Arimo"_s}},
        {u"times new roman"_s, {u"Liberation Serif"_s, u"Tinos"_s}},
        {u"times"_s, {u"Liberation Serif"_s, u"Tinos"_s}},
        {u"courier new"_s, {u"Liberation Mono"_s, u"Cousine"_s}},
        {u"courier"_s, {u"Liberation Mono"_s, u"Cousine"_s}},
    };
    QString family;
    // Example: for "Segoe UI,Arial,sans-serif" on a system with neither font but with Liberation
    // Sans, the first name yields nothing, the second yields its twin, and the loop ends before
    // the generic name.
    for (QString name : face_names.split(u',')) {
        name = name.trimmed();
        // Takes off the first and the last character, on the assumption that an opening quote has
        // its closing one. The size check keeps a lone quote from giving a negative length.
        if (name.size() >= 2 && (name.front() == u'"' || name.front() == u'\'')) {
            name = name.mid(1, name.size() - 2).trimmed();
        }
        const QString lower = name.toLower();
        if (lower == u"sans-serif"_s || lower == u"system-ui"_s) {
            family = generic_family(QFont::SansSerif);
        } else if (lower == u"serif"_s) {
            family = generic_family(QFont::Serif);
        } else if (lower == u"monospace"_s) {
            family = generic_family(QFont::Monospace);
        } else if (!name.isEmpty() && QFontDatabase::hasFamily(name)) {
            family = name;
        } else {
            // A name without an entry gives an empty list here, so family stays empty and the next
            // name gets its turn.
            for (const QString& twin : twins.value(lower)) {
                if (QFontDatabase::hasFamily(twin)) {
                    family = twin;
                    break;
                }
            }
        }
        if (!family.isEmpty()) {
            break;
        }
    }
    // Reached with an empty family when no name matched, also for an empty list. The result is
    // cached like the others.
    if (family.isEmpty()) {
        family = generic_family(QFont::SansSerif);
    }
    families_.insert(face_names, family);
    return family;
}

// Builds the QFont, stores it with its metrics and returns a handle for it. The handle is a
// running number and not an address, so the methods that receive one look it up and can pass over
// an unknown one.
litehtml::uint_ptr HtmlContainer::create_font(const litehtml::tchar_t* face_name, int size,
                                              int weight, litehtml::font_style italic,
                                              unsigned int decoration, litehtml::font_metrics* fm) {
    QFont font(_family_of(QString::fromUtf8(face_name)));
    // Qt accepts pixel sizes above 0 and weights from 1 to 1000, so values from a mail's styles
    // are brought into these ranges.
    font.setPixelSize(std::max(1, size));
    font.setWeight(QFont::Weight(std::clamp(weight, 1, 1000)));
    font.setItalic(italic == litehtml::fontStyleItalic);
    font.setUnderline((decoration & litehtml::font_decoration_underline) != 0);
    font.setStrikeOut((decoration & litehtml::font_decoration_linethrough) != 0);
    font.setOverline((decoration & litehtml::font_decoration_overline) != 0);
    // Unhinted outlines keep the advances of the font's design, as browsers lay text out.
    font.setHintingPreference(QFont::PreferNoHinting);
    auto record = std::make_unique<Font>(Font{font, QFontMetricsF(font)});
    if (fm != nullptr) {
        const QFontMetricsF& metrics = record->metrics;
        // Ascent and descent are rounded one by one and the height is their sum, so the three
        // agree. An ascent of 14.5 and a descent of 3.5 give 15 + 4 = 19, where rounding the total
        // would give 18.
        fm->ascent = qRound(metrics.ascent());
        fm->descent = qRound(metrics.descent());
        fm->height = fm->ascent + fm->descent;
        fm->x_height = qRound(metrics.xHeight());
        // Asks litehtml to have spaces drawn as well, since an underline or strike-out would
        // otherwise break off between words.
        fm->draw_spaces = italic == litehtml::fontStyleItalic || decoration != 0;
    }
    const litehtml::uint_ptr handle = next_font_++;
    fonts_.emplace(handle, std::move(record));
    return handle;
}

void HtmlContainer::delete_font(litehtml::uint_ptr font) {
    fonts_.erase(font);
}

// Uses the advance and not the inked bounds, so spaces count. litehtml lays out in whole pixels,
// hence the rounding. An unknown handle measures 0.
int HtmlContainer::text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) {
    const auto found = fonts_.find(font);
    if (found == fonts_.end()) {
        return 0;
    }
    return qRound(found->second->metrics.horizontalAdvance(QString::fromUtf8(text)));
}

void HtmlContainer::draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text,
                              litehtml::uint_ptr font, litehtml::web_color color,
                              const litehtml::position& pos) {
    const auto found = fonts_.find(font);
    if (found == fonts_.end()) {
        return;
    }
    QPainter* painter = painter_of(hdc);
    painter->setFont(found->second->font);
    painter->setPen(colour_of(color));
    // pos is the top left corner of the text, while drawText wants the baseline. The ascent is
    // rounded exactly as create_font reported it, so text sits where the layout expects it.
    painter->drawText(QPointF(pos.x, pos.y + qRound(found->second->metrics.ascent())),
                      QString::fromUtf8(text));
}

// CSS sets 96 pixels against 72 points, whatever the screen: 12pt gives 16 pixels, 10pt gives
// 13.33 and so 13. get_media_features reports the matching resolution of 96.
int HtmlContainer::pt_to_px(int pt) const {
    return qRound(pt * 96.0 / 72.0);
}

// The base for relative sizes where a mail sets none: an h1 of 2em in the master style sheet comes
// to 32 pixels.
int HtmlContainer::get_default_font_size() const {
    return 16;
}

// Goes through _family_of like a name from a mail and meets the branch for generic names there.
const litehtml::tchar_t* HtmlContainer::get_default_font_name() const {
    return "sans-serif";
}

void HtmlContainer::draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) {
    QPainter* painter = painter_of(hdc);
    const QRectF box = rect_of(marker.pos);
    const QColor colour = colour_of(marker.color);
    painter->save();
    switch (marker.marker_type) {
    case litehtml::list_style_type_none:
        break;
    case litehtml::list_style_type_circle:
        painter->setPen(QPen(colour, 1));
        painter->setBrush(Qt::NoBrush);
        // A pen of width 1 paints half a pixel to either side of its line. Moving the ellipse in
        // by 0.5 keeps the ring inside the marker's box.
        painter->drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
        break;
    case litehtml::list_style_type_square:
        painter->fillRect(box, colour);
        break;
    case litehtml::list_style_type_disc:
        painter->setPen(Qt::NoPen);
        painter->setBrush(colour);
        painter->drawEllipse(box);
        break;
    // Takes in all remaining marker types, so lettered and Roman lists show decimal numbers too.
    // With an unknown font handle the number is left out.
    default: {
        // Numbered items: the number with a full stop, right-aligned before the item.
        const auto found = fonts_.find(marker.font);
        if (found != fonts_.end()) {
            const QString number = QString::number(marker.index) + u'.';
            const qreal width = found->second->metrics.horizontalAdvance(number);
            painter->setFont(found->second->font);
            painter->setPen(colour);
            painter->drawText(QPointF(box.right() - width, box.bottom()), number);
        }
        break;
    }
    }
    painter->restore();
}

// Gives nullptr both for a source that was not handed over and for a null image, so callers need a
// single check. The result points into images_ and must not be kept across a change of that map.
const QImage* HtmlContainer::_image(const litehtml::tchar_t* src) const {
    if (src == nullptr) {
        return nullptr;
    }
    // The source is matched as the mail writes it, apart from spaces around it. The base address
    // that litehtml passes along plays no part.
    const auto found = images_.constFind(QString::fromUtf8(src).trimmed());
    return found == images_.constEnd() || found->isNull() ? nullptr : &*found;
}

// Only handed-over images exist: a mail's picture travels inside the mail, and nothing else
// is fetched while a preview is drawn.
void HtmlContainer::load_image(const litehtml::tchar_t*, const litehtml::tchar_t*, bool) {}

void HtmlContainer::get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t*,
                                   litehtml::size& sz) {
    const QImage* image = _image(src);
    if (image == nullptr) {
        sz.width = 0;
        sz.height = 0;
        return;
    }
    // The size takes the image's device pixel ratio into account: 600 pixels at a ratio of 2 are
    // laid out as 300.
    const QSizeF size = image->deviceIndependentSize();
    sz.width = qRound(size.width());
    sz.height = qRound(size.height());
}

// Paints the colour first and the image over it. The painter's state is saved around both, because
// each may narrow the clip.
void HtmlContainer::draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) {
    QPainter* painter = painter_of(hdc);
    const QRectF border_box = rect_of(bg.border_box);
    const QPainterPath shape = rounded_path(border_box, radii_of(bg.border_radius, border_box));
    painter->save();
    if (bg.is_root) {
        // The page's background fills the whole canvas, as in a mail reader's window.
        if (bg.color.alpha > 0) {
            // The clip set by paint bounds this fill, so the colour reaches beyond the root
            // element's own box.
            painter->fillRect(painter->clipBoundingRect(), colour_of(bg.color));
        }
    } else {
        // The clip box can be smaller than the border box whose outline is filled, so it has to be
        // set before the fill.
        painter->setClipRect(rect_of(bg.clip_box), Qt::IntersectClip);
        if (bg.color.alpha > 0) {
            painter->fillPath(shape, colour_of(bg.color));
        }
    }
    // An image that was not handed over is skipped and leaves just the colour. The size check also
    // keeps an empty target from producing a scale of 0.
    const QImage* image = bg.image.empty() ? nullptr : _image(bg.image.c_str());
    if (image != nullptr && bg.image_size.width > 0 && bg.image_size.height > 0) {
        const QRectF target(bg.position_x, bg.position_y, bg.image_size.width,
                            bg.image_size.height);
        // QTransform applies the call made last to the image first: it is scaled, then moved to
        // the target. The other way round the offset would be scaled as well. A natural size of
        // 100 by 50 with a target of 200 by 50 gives the factors 2 and 1.
        QTransform placement;
        placement.translate(target.x(), target.y());
        // The brush already draws the image at its device-independent size.
        const QSizeF natural = image->deviceIndependentSize();
        placement.scale(target.width() / natural.width(), target.height() / natural.height());
        QBrush texture(*image);
        texture.setTransform(placement);
        QRectF area = rect_of(bg.clip_box);
        // A texture brush tiles in both directions, so the clip has to limit it. For repeat-x the
        // area is a strip with the target's top and height across the clip box; for repeat-y it is
        // the matching column.
        switch (bg.repeat) {
        case litehtml::background_repeat_no_repeat:
            area = area.intersected(target);
            break;
        case litehtml::background_repeat_repeat_x:
            area = area.intersected(QRectF(area.x(), target.y(), area.width(), target.height()));
            break;
        case litehtml::background_repeat_repeat_y:
            area = area.intersected(QRectF(target.x(), area.y(), target.width(), area.height()));
            break;
        case litehtml::background_repeat_repeat:
            break;
        }
        painter->setClipRect(area, Qt::IntersectClip);
        if (bg.repeat == litehtml::background_repeat_no_repeat) {
            // drawImage fills a plain rectangle, so rounded corners need the outline as a clip.
            // The tiled case fills the outline itself and gets them that way.
            if (!radii_of(bg.border_radius, border_box).empty()) {
                painter->setClipPath(shape, Qt::IntersectClip);
            }
            painter->drawImage(target, *image);
        } else {
            painter->setPen(Qt::NoPen);
            painter->fillPath(shape, texture);
        }
    }
    painter->restore();
}

// Builds the border as a ring between an outer and an inner outline and fills it with one colour
// or side by side. Sides are painted solid whatever their line style.
void HtmlContainer::draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders,
                                 const litehtml::position& draw_pos, bool) {
    const std::array<const litehtml::border*, 4> sides = {&borders.top, &borders.right,
                                                          &borders.bottom, &borders.left};
    if (std::none_of(sides.begin(), sides.end(), [](auto* side) { return visible(*side); })) {
        return;
    }
    QPainter* painter = painter_of(hdc);
    const QRectF outer_box = rect_of(draw_pos);
    const Radii outer_radii = radii_of(borders.radius, outer_box);
    // An invisible side counts as 0 wide, so the inner outline meets the outer one there and the
    // ring has no thickness on that side.
    const qreal top = visible(borders.top) ? borders.top.width : 0;
    const qreal right = visible(borders.right) ? borders.right.width : 0;
    const qreal bottom = visible(borders.bottom) ? borders.bottom.width : 0;
    const qreal left = visible(borders.left) ? borders.left.width : 0;
    const QRectF inner_box = outer_box.adjusted(left, top, -right, -bottom);
    Radii inner_radii = outer_radii;
    // How far each radius shrinks, in the order of Radii::r: x values by the left or right width,
    // y values by the top or bottom width. A radius of 8 with a width of 3 leaves 5 inside; a
    // radius of 2 leaves 0, a square inner corner.
    const std::array<qreal, 8> insets = {left, top, right, top, right, bottom, left, bottom};
    for (size_t i = 0; i < 8; ++i) {
        inner_radii.r[i] = std::max<qreal>(0, outer_radii.r[i] - insets[i]);
    }
    QPainterPath ring = rounded_path(outer_box, outer_radii);
    // Where the borders use up the whole box there is no inner area, and the ring stays the full
    // outer shape.
    if (inner_box.width() > 0 && inner_box.height() > 0) {
        ring.addPath(rounded_path(inner_box, inner_radii));
    }
    // Both outlines run in the same direction, so a winding fill would cover the inside too. The
    // odd-even rule turns the inner outline into a hole.
    ring.setFillRule(Qt::OddEvenFill);
    painter->save();
    painter->setPen(Qt::NoPen);
    // All four sides must be visible and share the top side's colour. One fill then does for the
    // ring, with no antialiased seams where the sides meet.
    const bool uniform = std::all_of(sides.begin(), sides.end(), [&](auto* side) {
        return visible(*side) && same_look(*side, borders.top);
    });
    if (uniform) {
        painter->fillPath(ring, colour_of(borders.top.color));
    } else {
        // Each side owns the trapezoid from its outer edge to its inner edge.
        const QPointF o_tl = outer_box.topLeft(), o_tr = outer_box.topRight();
        const QPointF o_br = outer_box.bottomRight(), o_bl = outer_box.bottomLeft();
        // The inner corners fix how two sides share a corner. With a left width of 2 and a top
        // width of 4, the dividing line runs from the outer corner to the point 2 right and 4
        // down.
        const QPointF i_tl(outer_box.left() + left, outer_box.top() + top);
        const QPointF i_tr(outer_box.right() - right, outer_box.top() + top);
        const QPointF i_br(outer_box.right() - right, outer_box.bottom() - bottom);
        const QPointF i_bl(outer_box.left() + left, outer_box.bottom() - bottom);
        // Same order as sides: top, right, bottom, left. The loop below pairs both arrays by
        // index.
        const std::array<QPolygonF, 4> areas = {
            QPolygonF({o_tl, o_tr, i_tr, i_tl}), QPolygonF({o_tr, o_br, i_br, i_tr}),
            QPolygonF({o_br, o_bl, i_bl, i_br}), QPolygonF({o_bl, o_tl, i_tl, i_bl})};
        for (size_t i = 0; i < 4; ++i) {
            if (!visible(*sides[i])) {
                continue;
            }
            QPainterPath area;
            area.addPolygon(areas[i]);
            area.closeSubpath();
            // The trapezoids have straight edges; intersecting with the ring brings in the rounded
            // outer corners.
            painter->fillPath(ring.intersected(area), colour_of(sides[i]->color));
        }
    }
    painter->restore();
}

// Title and base address are dropped. Image sources are accordingly looked up unresolved, see
// _image.
void HtmlContainer::set_caption(const litehtml::tchar_t*) {}
void HtmlContainer::set_base_url(const litehtml::tchar_t*) {}
void HtmlContainer::link(const std::shared_ptr<litehtml::document>&,
                         const litehtml::element::ptr&) {}
// A preview shows where a link leads; it never opens it.
void HtmlContainer::on_anchor_click(const litehtml::tchar_t*, const litehtml::element::ptr&) {}
void HtmlContainer::set_cursor(const litehtml::tchar_t*) {}

void HtmlContainer::transform_text(litehtml::tstring& text, litehtml::text_transform tt) {
    QString value = QString::fromUtf8(text.c_str());
    switch (tt) {
    case litehtml::text_transform_uppercase:
        // Converts the string as a whole, which can lengthen it: "ß" turns into "SS".
        value = value.toUpper();
        break;
    case litehtml::text_transform_lowercase:
        value = value.toLower();
        break;
    case litehtml::text_transform_capitalize: {
        // Raises a letter at the start of the text or straight after white space, so "guten tag"
        // becomes "Guten Tag". Each character is replaced by exactly one, unlike in the uppercase
        // case.
        bool start = true;
        for (QChar& c : value) {
            if (start && c.isLetter()) {
                c = c.toUpper();
            }
            start = c.isSpace();
        }
        break;
    }
    case litehtml::text_transform_none:
        // Returns before the text is written back, so it stays as it was.
        return;
    }
    text = value.toStdString();
}

// External style sheets stay outside; a mail carries its styles inline.
void HtmlContainer::import_css(litehtml::tstring& text, const litehtml::tstring&,
                               litehtml::tstring&) {
    text.clear();
}

// Saves the painter's state before narrowing the clip, so that del_clip can undo exactly this
// step. clip_depth_ counts the open saves, and both have to change together.
void HtmlContainer::set_clip(const litehtml::position& pos,
                             const litehtml::border_radiuses& bdr_radius, bool valid_x,
                             bool valid_y) {
    if (painter_ == nullptr) {
        return;
    }
    // An axis that is not valid must not clip. Its edges are moved 1e6 pixels out in both
    // directions, past the extent of a usual page, while the other axis keeps its limits.
    constexpr qreal FAR = 1e6;
    QRectF box = rect_of(pos);
    if (!valid_x) {
        box.setLeft(-FAR);
        box.setRight(FAR);
    }
    if (!valid_y) {
        box.setTop(-FAR);
        box.setBottom(FAR);
    }
    painter_->save();
    ++clip_depth_;
    painter_->setClipPath(rounded_path(box, radii_of(bdr_radius, box)), Qt::IntersectClip);
}

void HtmlContainer::del_clip() {
    // The depth check keeps a surplus call from taking back the state that paint itself saved.
    if (painter_ != nullptr && clip_depth_ > 0) {
        painter_->restore();
        --clip_depth_;
    }
}

void HtmlContainer::get_client_rect(litehtml::position& client) const {
    client = litehtml::position(0, 0, viewport_width_, viewport_height_);
}

namespace {

// litehtml lays a table out across the whole width it is given, whatever its max-width says;
// mail layouts rely on max-width to keep their card narrow. A cell's align attribute also
// centres such a narrower table, as in a browser.
class MailTable final : public litehtml::el_table {
public:
    explicit MailTable(const std::shared_ptr<litehtml::document>& doc) : el_table(doc) {}

    // Narrows the width before the normal table layout runs. With 800 offered, a max-width of
    // 600px gives 600 and 50% gives 400; a max-width of 1000px changes nothing, and neither does a
    // keyword such as none.
    int render(int x, int y, int max_width, bool second_pass = false) override {
        int limit = max_width;
        if (!m_css_max_width.is_predefined()) {
            const int largest = m_css_max_width.calc_percent(max_width);
            if (largest > 0 && largest < limit) {
                limit = largest;
            }
        }
        if (limit < max_width) {
            // Only the direct parent's align attribute is looked at. With 800 offered and a limit
            // of 600, x moves right by 100. x comes in afresh with each call, so a second pass
            // does not add the shift twice.
            const auto container = parent();
            const litehtml::tchar_t* align = container ? container->get_attr("align") : nullptr;
            if (align != nullptr && litehtml::t_strcasecmp(align, "center") == 0) {
                x += (max_width - limit) / 2;
            }
        }
        return el_table::render(x, y, limit, second_pass);
    }
};

} // namespace

// litehtml asks here for each element it creates. Tables get the class above; nullptr leaves the
// element to litehtml's own classes.
std::shared_ptr<litehtml::element>
HtmlContainer::create_element(const litehtml::tchar_t* tag_name, const litehtml::string_map&,
                              const std::shared_ptr<litehtml::document>& doc) {
    if (tag_name != nullptr && litehtml::t_strcasecmp(tag_name, "table") == 0) {
        return std::make_shared<MailTable>(doc);
    }
    return nullptr;
}

// Window and device get the same size, so max-width and max-device-width queries in a mail come
// out alike. The viewport size has to be right before the queries are evaluated.
void HtmlContainer::get_media_features(litehtml::media_features& media) const {
    media.type = litehtml::media_type_screen;
    media.width = viewport_width_;
    media.height = viewport_height_;
    media.device_width = viewport_width_;
    media.device_height = viewport_height_;
    // Bits per colour component; the 0 in the next two fields stands for no palette and no
    // monochrome screen.
    media.color = 8;
    media.color_index = 0;
    media.monochrome = 0;
    media.resolution = 96;
}

// litehtml checks :lang() selectors against these fixed values, whatever language the mail itself
// is in.
void HtmlContainer::get_language(litehtml::tstring& language, litehtml::tstring& culture) const {
    language = "de";
    culture = "DE";
}

} // namespace lindora
