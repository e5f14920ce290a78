#pragma once

// litehtml's drawing and measuring callbacks on a QPainter: fonts, text, backgrounds, borders
// with rounded corners and images. Images never come from the network or the disk; the caller
// hands them over by their address in the document (for a mail "cid:<content id>"). Links are
// shown, never followed, and style sheets are never fetched.

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QString>
#include <litehtml.h>
#include <memory>
#include <unordered_map>
#include <vector>

class QPainter;

namespace lindora {

// The default styles of the HTML elements, as a mail reader applies them before the mail's own.
extern const char* const HTML_MASTER_STYLESHEET;

class HtmlContainer final : public litehtml::document_container {
public:
    HtmlContainer();
    ~HtmlContainer();
    HtmlContainer(const HtmlContainer&) = delete;
    HtmlContainer& operator=(const HtmlContainer&) = delete;

    // The shared master styles; parsed once per process.
    static litehtml::context& context();

    // Images by their address in the document ("cid:geburtstagskarte"). An image's size in
    // CSS pixels is its device-independent size.
    void set_images(QHash<QString, QImage> images) { images_ = std::move(images); }
    const QHash<QString, QImage>& images() const { return images_; }

    // Width and height that media queries and percentages of the root see.
    void set_viewport(int width, int height) {
        viewport_width_ = width;
        viewport_height_ = height;
    }

    // Parses a document drawn through this container; never null (an empty document instead).
    std::shared_ptr<litehtml::document> parse(const QByteArray& utf8_html);

    // Draws the laid-out document with the painter's current transform; clip in document
    // coordinates.
    void paint(QPainter& painter, litehtml::document& document, const QRect& clip);

    // litehtml::document_container
    litehtml::uint_ptr create_font(const litehtml::tchar_t* face_name, int size, int weight,
                                   litehtml::font_style italic, unsigned int decoration,
                                   litehtml::font_metrics* fm) override;
    void delete_font(litehtml::uint_ptr font) override;
    int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) override;
    void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr font,
                   litehtml::web_color color, const litehtml::position& pos) override;
    int pt_to_px(int pt) const override;
    int get_default_font_size() const override;
    const litehtml::tchar_t* get_default_font_name() const override;
    void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override;
    void load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl,
                    bool redraw_on_ready) override;
    void get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl,
                        litehtml::size& sz) override;
    void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override;
    void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders,
                      const litehtml::position& draw_pos, bool root) override;
    void set_caption(const litehtml::tchar_t* caption) override;
    void set_base_url(const litehtml::tchar_t* base_url) override;
    void link(const std::shared_ptr<litehtml::document>& doc,
              const litehtml::element::ptr& el) override;
    void on_anchor_click(const litehtml::tchar_t* url, const litehtml::element::ptr& el) override;
    void set_cursor(const litehtml::tchar_t* cursor) override;
    void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override;
    void import_css(litehtml::tstring& text, const litehtml::tstring& url,
                    litehtml::tstring& baseurl) override;
    void set_clip(const litehtml::position& pos, const litehtml::border_radiuses& bdr_radius,
                  bool valid_x, bool valid_y) override;
    void del_clip() override;
    void get_client_rect(litehtml::position& client) const override;
    std::shared_ptr<litehtml::element>
    create_element(const litehtml::tchar_t* tag_name, const litehtml::string_map& attributes,
                   const std::shared_ptr<litehtml::document>& doc) override;
    void get_media_features(litehtml::media_features& media) const override;
    void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override;

private:
    struct Font {
        QFont font;
        QFontMetricsF metrics;
    };

    QString _family_of(const QString& face_names);
    const QImage* _image(const litehtml::tchar_t* src) const;

    std::unordered_map<litehtml::uint_ptr, std::unique_ptr<Font>> fonts_;
    litehtml::uint_ptr next_font_ = 1;
    QHash<QString, QString> families_;
    QHash<QString, QImage> images_;
    int viewport_width_ = 800;
    int viewport_height_ = 600;
    QPainter* painter_ = nullptr;
    int clip_depth_ = 0;
};

} // namespace lindora
