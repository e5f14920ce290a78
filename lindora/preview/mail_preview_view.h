#pragma once

// Shows an HTML mail as a mail reader draws it (litehtml on a QPainter). The document is laid
// out for the pane's width, but never narrower than a mail's usual reading width: a narrower
// pane shows the whole mail scaled down, so there is never a horizontal scroll bar.

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <memory>

namespace litehtml {
class document;
}

namespace lindora {

class HtmlContainer;

// A picture for a mail document, decoded at most largest_width pixels wide (a phone photo
// decodes far quicker so), with its pixel ratio set so that the document still sees the
// file's own size, as a mail reader does. A null image when the file cannot be decoded.
QImage decode_mail_picture(const QString& path, int largest_width);

// The width that a mail reader's pane usually gives a mail: the greeting card (640 px) with
// the margins around it.
inline constexpr int MAIL_READING_WIDTH = 664;

class MailPreviewView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit MailPreviewView(QWidget* parent = nullptr);
    ~MailPreviewView() override;

    // Shows the document exactly as given; images by their address in it ("cid:...").
    void set_document(const QString& html, QHash<QString, QImage> images = {});
    // The document as shown, in UTF-8, byte for byte.
    const QByteArray& document_html() const { return html_; }

    void set_minimum_layout_width(int width);
    int minimum_layout_width() const { return minimum_layout_width_; }

    // The width the document is laid out for, and the factor it is drawn with (at most 1).
    int layout_width() const { return layout_width_; }
    qreal scale() const { return scale_; }
    // Size of the laid-out document, in document pixels.
    QSize document_size() const;

    // Border boxes of the elements that a CSS selector finds, in document pixels, in document
    // order.
    QList<QRect> element_rects(const QString& selector) const;
    QRect element_rect(const QString& selector) const;
    // The text of the first element that the selector finds.
    QString element_text(const QString& selector) const;
    // The texts of all elements that the selector finds, in document order.
    QStringList element_texts(const QString& selector) const;
    // An attribute of all elements that the selector finds ("src" of "img"), in document order.
    QStringList element_attributes(const QString& selector, const QString& attribute) const;
    // The image handed over under that address, or a null image.
    QImage image(const QString& address) const;

    // The document drawn into an image of the given width (height: the document's), without a
    // window; for comparisons with other renderers.
    static QImage render_to_image(const QString& html, const QHash<QString, QImage>& images,
                                  int width);

Q_SIGNALS:
    // After every layout, with the new layout width and scale.
    void laid_out();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void _lay_out();

    std::unique_ptr<HtmlContainer> container_;
    std::shared_ptr<litehtml::document> document_;
    QByteArray html_;
    int minimum_layout_width_ = MAIL_READING_WIDTH;
    int layout_width_ = 0;
    qreal scale_ = 1;
};

} // namespace lindora
