#include "lindora/gui/widgets.h"

#include "lindora/resources.h"

#include <QAbstractItemView>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace lindora {

QHBoxLayout* PageFrame::header() const {
    if (layout == nullptr || layout->count() == 0) {
        return nullptr;
    }
    return qobject_cast<QHBoxLayout*>(layout->itemAt(0)->layout());
}

QLabel* make_label(const QString& text, const QString& role, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setProperty("role", role);
    return label;
}

QPixmap load_logo(const QString& path, int size) {
    QPixmap image(path);
    if (image.isNull()) {
        return image;
    }
    return image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

const QString BUILTIN_ICON_PATH = u":/lindora/lindora.png"_s;
const QString LOGO_ACCESSIBLE_NAME = u"Lindora-Logo"_s;

QPixmap app_icon_pixmap() {
    if (QPixmap image(resource_path({u"assets"_s, u"lindora.png"_s})); !image.isNull()) {
        return image;
    }
    return QPixmap(BUILTIN_ICON_PATH);
}

QPixmap app_logo(int size) {
    const QPixmap image = app_icon_pixmap();
    if (image.isNull()) {
        return image;
    }
    return image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

PageFrame make_page(const QString& title, const QString& subtitle) {
    return setup_page(new QWidget, title, subtitle);
}

PageFrame setup_page(QWidget* page, const QString& title, const QString& subtitle) {
    page->setObjectName(u"appRoot"_s);
    // A page class is a subclass of QWidget, which the style sheet paints only when asked to.
    page->setAttribute(Qt::WA_StyledBackground, true);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(26, 22, 26, 24);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(16);
    auto* text_column = new QVBoxLayout;
    text_column->setSpacing(2);
    text_column->addWidget(make_label(title, u"pageTitle"_s));
    text_column->addWidget(make_label(subtitle, u"pageSub"_s));
    header->addLayout(text_column, 1);
    layout->addLayout(header);
    return {page, layout};
}

PanelFrame make_panel(const QString& title, const QString& subtitle) {
    auto* panel = new QFrame;
    panel->setObjectName(u"panel"_s);
    panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(18, 15, 18, 17);
    layout->setSpacing(9);
    if (!title.isEmpty()) {
        layout->addWidget(make_label(title, u"sectionTitle"_s));
    }
    if (!subtitle.isEmpty()) {
        layout->addWidget(make_label(subtitle, u"muted"_s));
    }
    return {panel, layout};
}

QFormLayout* make_form() {
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft);
    form->setFormAlignment(Qt::AlignTop);
    form->setHorizontalSpacing(14);
    form->setVerticalSpacing(10);
    return form;
}

QPushButton* make_button(const QString& text, const QString& variant) {
    auto* button = new QPushButton(text);
    button->setProperty("variant", variant);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(34);
    button->setAccessibleName(text);
    return button;
}

QFrame* make_stat(const QString& value, const QString& label) {
    auto* tile = new QFrame;
    tile->setObjectName(u"statPanel"_s);
    tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    tile->setMaximumHeight(74);
    auto* layout = new QVBoxLayout(tile);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(0);
    auto* number = make_label(value, u"statValue"_s);
    number->setObjectName(u"value"_s);
    layout->addWidget(number);
    layout->addWidget(make_label(label, u"statLabel"_s));
    return tile;
}

void setup_table(QTableWidget* table) {
    table->setAlternatingRowColors(true);
    table->setShowGrid(false);
    table->verticalHeader()->setVisible(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setIconSize(QSize(18, 18));
    table->verticalHeader()->setDefaultSectionSize(34);
}

} // namespace lindora
