/*
 * Lays an HTML mail out with litehtml, paints it scaled into a scroll area and answers selector
 * queries about the result. Setting a document, changing the minimum width and resizing the pane
 * all end in the same layout step, which derives layout width, scale and scroll range together;
 * painting and scrolling only read them. Images are handed to the container before parsing, and a
 * document is released before its container. Query results are in document pixels, so neither
 * scale nor scroll position changes them. Rendering to an image runs the same layout and painting
 * on a container of its own, without scaling.
 */
#include "lindora/preview/mail_preview_view.h"

#include "lindora/preview/html_container.h"

#include <QImageReader>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextDocumentFragment>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// Lays the document out for the pane's width, or for the reading width when the pane is
// narrower, or wider still when the content does not fit (a long unbroken word).
int lay_out(litehtml::document& document, HtmlContainer& container, int pane_width, int pane_height,
            int minimum_width) {
    // The 1 keeps the width positive for a pane that has no size yet. With a minimum of 664, a
    // pane of 400 lays out at 664 and a pane of 900 at 900.
    int width = std::max({1, pane_width, minimum_width});
    // Set before render(), because media queries and percentages are resolved against it during
    // the layout.
    container.set_viewport(width, pane_height);
    document.render(width);
    // One more pass at the width the content asked for: a table 800 wide in a layout of 664 gives
    // 800. The result of that pass is taken as it is, so there are at most two.
    if (document.width() > width) {
        width = document.width();
        container.set_viewport(width, pane_height);
        document.render(width);
    }
    return width;
}

} // namespace

// Reads the size first and decodes afterwards. A 4000x3000 photo with largest_width 1000 becomes
// 1000x750 with a pixel ratio of 0.25, so its device-independent size is 4000x3000 again. When the
// size is not known in advance, the picture is decoded in full and keeps its ratio.
QImage decode_mail_picture(const QString& path, int largest_width) {
    QImageReader reader(path);
    const QSize original = reader.size();
    QSize target;
    if (original.isValid() && original.width() > largest_width && largest_width > 0) {
        // The height follows the width's proportion and is at least 1: a 5000x1 line scaled to
        // 1000 would otherwise round 0.2 down to an empty size.
        target = QSize(largest_width,
                       std::max(1, int(std::lround(double(largest_width) * original.height() /
                                                   original.width()))));
        // JPEG decodes straight to a fraction of its size.
        reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return image;
    }
    // Brings the picture to the target whatever size the reader returned, as the pixel ratio below
    // relies on the width.
    if (target.isValid() && image.size() != target) {
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (original.isValid() && original.width() > 0 && image.width() != original.width()) {
        image.setDevicePixelRatio(qreal(image.width()) / qreal(original.width()));
    }
    return image;
}

MailPreviewView::MailPreviewView(QWidget* parent)
    : QAbstractScrollArea(parent), container_(std::make_unique<HtmlContainer>()) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    verticalScrollBar()->setSingleStep(24);
    viewport()->setAutoFillBackground(false);
    // Starts with an empty document, so that layout, painting and queries have one to work on from
    // the beginning.
    set_document(QString());
}

MailPreviewView::~MailPreviewView() {
    // The document hands its fonts back to the container, so it goes first.
    document_.reset();
}

void MailPreviewView::set_document(const QString& html, QHash<QString, QImage> images) {
    html_ = html.toUtf8();
    container_->set_images(std::move(images));
    // The old document gives up its fonts before the new one is parsed and asks the same container
    // for its own.
    document_.reset();
    document_ = container_->parse(html_);
    // The drawn card has no text of its own for screen readers: its text is the description,
    // the name stays for automation.
    setAccessibleDescription(QTextDocumentFragment::fromHtml(html).toPlainText().simplified());
    _lay_out();
}

// Values below 1 are raised to 1, which in effect leaves the pane's width as the only lower bound.
void MailPreviewView::set_minimum_layout_width(int width) {
    minimum_layout_width_ = std::max(1, width);
    _lay_out();
}

QSize MailPreviewView::document_size() const {
    return document_ ? QSize(document_->width(), document_->height()) : QSize();
}

void MailPreviewView::_lay_out() {
    if (!document_) {
        return;
    }
    const int pane_width = std::max(1, viewport()->width());
    // The pane's height in document pixels, for percentages and media queries.
    const int pane_height = std::max(1, viewport()->height());
    layout_width_ =
        lay_out(*document_, *container_, pane_width, pane_height, minimum_layout_width_);
    // Only ever shrinks. A pane of 332 with a layout of 664 gives 0.5, and a document 1000 high is
    // then shown 500 high.
    scale_ = std::min<qreal>(1.0, qreal(pane_width) / qreal(layout_width_));
    // Rounded up, so that a last partial row of pixels can still be scrolled to.
    const int shown_height = int(std::ceil(document_->height() * scale_));
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, std::max(0, shown_height - viewport()->height()));
    bar->setPageStep(viewport()->height());
    viewport()->update();
    // Sent last, when width, scale and scroll range already belong together for whoever reads them
    // in response.
    Q_EMIT laid_out();
}

// A scroll bar that appears or goes also changes the viewport's width, so a layout can be followed
// by another one from here.
void MailPreviewView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    _lay_out();
}

// Nothing is moved: paintEvent() reads the scroll bar's value itself, so a repaint is enough.
void MailPreviewView::scrollContentsBy(int, int) {
    viewport()->update();
}

void MailPreviewView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    if (!document_) {
        return;
    }
    const QRect exposed = event->rect();
    const qreal offset = verticalScrollBar()->value();
    // Translated before scaling, because the offset counts widget pixels. With an offset of 100
    // and a scale of 0.5, the document's row 200 lands on the top edge.
    painter.translate(0, -offset);
    painter.scale(scale_, scale_);
    // The exposed area in document pixels, a pixel wider for the scaled edges.
    const QRect clip = painter.transform()
                           .inverted()
                           .mapRect(QRectF(exposed))
                           .toAlignedRect()
                           .adjusted(-1, -1, 1, 1);
    container_->paint(painter, *document_, clip);
}

QList<QRect> MailPreviewView::element_rects(const QString& selector) const {
    QList<QRect> rects;
    if (!document_ || !document_->root()) {
        return rects;
    }
    for (const auto& element : document_->root()->select_all(selector.toStdString())) {
        // The border box, as a browser's getBoundingClientRect gives it.
        const litehtml::position pos = element->get_placement();
        // The placement is the content box, so padding and border are added outwards on each side:
        // content at x 30 with padding 10 and border 2 gives a box starting at x 18.
        const int left = element->padding_left() + element->border_left();
        const int top = element->padding_top() + element->border_top();
        rects.append(
            QRect(pos.x - left, pos.y - top,
                  pos.width + left + element->padding_right() + element->border_right(),
                  pos.height + top + element->padding_bottom() + element->border_bottom()));
    }
    return rects;
}

QRect MailPreviewView::element_rect(const QString& selector) const {
    const QList<QRect> rects = element_rects(selector);
    return rects.isEmpty() ? QRect() : rects.first();
}

// An empty string means either that nothing was found or that the element has no text.
QString MailPreviewView::element_text(const QString& selector) const {
    if (!document_ || !document_->root()) {
        return QString();
    }
    const auto element = document_->root()->select_one(selector.toStdString());
    if (!element) {
        return QString();
    }
    litehtml::tstring text;
    element->get_text(text);
    return QString::fromStdString(text);
}

QStringList MailPreviewView::element_texts(const QString& selector) const {
    QStringList texts;
    if (!document_ || !document_->root()) {
        return texts;
    }
    for (const auto& element : document_->root()->select_all(selector.toStdString())) {
        litehtml::tstring text;
        element->get_text(text);
        texts.append(QString::fromStdString(text));
    }
    return texts;
}

QStringList MailPreviewView::element_attributes(const QString& selector,
                                                const QString& attribute) const {
    QStringList values;
    if (!document_ || !document_->root()) {
        return values;
    }
    const std::string name = attribute.toStdString();
    for (const auto& element : document_->root()->select_all(selector.toStdString())) {
        const litehtml::tchar_t* value = element->get_attr(name.c_str());
        // An element without the attribute still adds a null string, so that the list keeps step
        // with element_rects() for the same selector.
        values.append(value ? QString::fromUtf8(value) : QString());
    }
    return values;
}

QImage MailPreviewView::image(const QString& address) const {
    return container_->images().value(address);
}

QImage MailPreviewView::render_to_image(const QString& html, const QHash<QString, QImage>& images,
                                        int width) {
    HtmlContainer container;
    container.set_images(images);
    auto document = container.parse(html.toUtf8());
    // A minimum of 1 switches the reading width off. Content that does not fit still widens the
    // layout, so the image can be wider than the width asked for.
    const int layout_width = lay_out(*document, container, width, 800, 1);
    QImage image(layout_width, std::max(1, document->height()), QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the image is returned; an image must not outlive
        // its active painter's work unfinished.
        QPainter painter(&image);
        container.paint(painter, *document, image.rect());
    }
    document.reset();
    return image;
}

} // namespace lindora
