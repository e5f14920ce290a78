/*
 * Gives the interface one place to open its modal dialogs: each wrapper first looks for an
 * installed handler and passes it the request, and otherwise builds the real Qt dialog and waits
 * for its answer. The handlers sit in two function-local statics, one for colours and one for the
 * other kinds, which the setters swap and the wrappers read on each call. File wrappers work out
 * the start folder before that choice, so a handler sees the same resolved path that Qt would get.
 */
#include "lindora/gui/dialogs.h"

#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QScreen>
#include <QSpacerItem>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

constexpr QSize FRAME_ALLOWANCE(16, 48);
constexpr int TITLE_BAR_EXTRA = 160;

// Built on the first call, so it is ready whenever a caller needs it. The reference lets the
// setter replace the handler in place.
DialogHandler& handler() {
    static DialogHandler current;
    return current;
}

ColorHandler& color_handler() {
    static ColorHandler current;
    return current;
}

} // namespace

ColorHandler set_color_handler(ColorHandler replacement) {
    // A moved-from std::function has an unspecified state, so the assignment that follows is what
    // makes the stored handler definite again, even when the replacement is empty.
    ColorHandler previous = std::move(color_handler());
    color_handler() = std::move(replacement);
    return previous;
}

DialogHandler set_dialog_handler(DialogHandler replacement) {
    DialogHandler previous = std::move(handler());
    handler() = std::move(replacement);
    return previous;
}

QMessageBox::StandardButton show_message(QWidget* parent, const MessageRequest& request) {
    if (handler().message) {
        return handler().message(parent, request);
    }
    QMessageBox box(request.icon, request.title, request.text, request.buttons, parent);
    // Has to come after the title is set, because the width is measured from it.
    widen_for_title(box);
    if (request.default_button != QMessageBox::NoButton) {
        box.setDefaultButton(request.default_button);
    }
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void show_information(QWidget* parent, const QString& title, const QString& text) {
    show_message(parent, {QMessageBox::Information, title, text});
}

void show_warning(QWidget* parent, const QString& title, const QString& text) {
    show_message(parent, {QMessageBox::Warning, title, text});
}

void show_critical(QWidget* parent, const QString& title, const QString& text) {
    show_message(parent, {QMessageBox::Critical, title, text});
}

bool ask_question(QWidget* parent, const QString& title, const QString& text) {
    // Closing the box with Escape yields No, so anything but an explicit Yes returns false.
    const MessageRequest request{QMessageBox::Question, title, text,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton};
    return show_message(parent, request) == QMessageBox::Yes;
}

QString get_open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter, FileFolder folder) {
    const QString start = start_path(folder, dir);
    QString chosen;
    if (handler().file) {
        chosen = handler().file(parent, {FileRequest::Kind::Open, caption, start, filter});
    } else {
        const QtDialogSettingsGuard guard;
        chosen = QFileDialog::getOpenFileName(parent, caption, start, filter);
    }
    // Runs for a handler's answer as well as for a real dialog, and after a cancel with an empty
    // path. The settings guard has already ended with its block by then.
    remember_folder(folder, chosen);
    return chosen;
}

// Unlike the two file dialogs, this one does not remember the chosen folder.
QString get_existing_directory(QWidget* parent, const QString& caption, const QString& dir) {
    // Like the file dialogs: an empty start is the documents folder, never the working
    // directory, and Qt's dialog history is not left in the settings of all Qt programs.
    const QString start = start_path(FileFolder::Documents, dir);
    if (handler().file) {
        return handler().file(parent, {FileRequest::Kind::Folder, caption, start, QString()});
    }
    const QtDialogSettingsGuard guard;
    return QFileDialog::getExistingDirectory(parent, caption, start);
}

QString get_save_file_name(QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter, QString* selected_filter, FileFolder folder) {
    const QString start = start_path(folder, dir);
    QString chosen;
    if (handler().file) {
        chosen = handler().file(parent,
                                {FileRequest::Kind::Save, caption, start, filter, selected_filter});
    } else {
        const QtDialogSettingsGuard guard;
        chosen = QFileDialog::getSaveFileName(parent, caption, start, filter, selected_filter);
    }
    remember_folder(folder, chosen);
    return chosen;
}

std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& label,
                                const QString& text) {
    if (handler().text) {
        return handler().text(parent, {title, label, text});
    }
    QInputDialog dialog(parent);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setTextValue(text);
    dialog.setOkButtonText(u"OK"_s);
    // Qt's own button texts are English without a translation loaded.
    dialog.setCancelButtonText(u"Abbrechen"_s);
    // Wide enough for a whole e-mail address and the title; the dialog sizes itself to its
    // field.
    if (auto* field = dialog.findChild<QLineEdit*>()) {
        field->setMinimumWidth(340);
    }
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    // An empty entry confirmed with OK comes back as an empty string, which callers can tell apart
    // from the missing value of a cancel.
    return dialog.textValue();
}

void fit_to_screen(QWidget& dialog) {
    const QWidget* parent = dialog.parentWidget();
    QScreen* screen = parent != nullptr ? parent->screen() : dialog.screen();
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return;
    }
    // Room for the window frame and title bar that the system adds around the dialog.
    const QRect free = screen->availableGeometry().adjusted(0, 0, -FRAME_ALLOWANCE.width(),
                                                            -FRAME_ALLOWANCE.height());
    // For a free area of 1366 x 728 the limit is 1350 x 680: a dialog of 1400 x 600 becomes 1350 x
    // 600, while one of 800 x 600 keeps its size.
    const QSize size = dialog.size().boundedTo(free.size());
    // The cap stays on the dialog, so it cannot grow past the limit later; a smaller maximum set
    // earlier is kept.
    dialog.setMaximumSize(dialog.maximumSize().boundedTo(free.size()));
    dialog.resize(size);
}

void widen_for_title(QMessageBox& box) {
    // The title bar holds the icon and the window buttons beside the title.
    const int title = box.fontMetrics().horizontalAdvance(box.windowTitle()) + TITLE_BAR_EXTRA;
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        // A message box takes its size from its layout, so a spacer of zero height in a new row
        // across all columns forces the width without adding visible content. A title 200 pixels
        // wide asks for 360. The grid takes ownership of the spacer.
        grid->addItem(new QSpacerItem(title, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
}

int exec_dialog(QDialog& dialog) {
    // Done before the handler is asked, so a handler receives the dialog already limited to the
    // screen.
    fit_to_screen(dialog);
    if (handler().exec) {
        return handler().exec(dialog);
    }
    return dialog.exec();
}

std::optional<QColor> get_color(QWidget* parent, const QString& title, const QColor& initial) {
    if (color_handler()) {
        return color_handler()(parent, {title, initial});
    }
    QColorDialog dialog(initial, parent);
    dialog.setWindowTitle(title);
    // An accepted dialog without a valid colour counts as a cancel, so this path never returns an
    // invalid colour. A handler's answer is passed on unchecked.
    if (dialog.exec() != QDialog::Accepted || !dialog.selectedColor().isValid()) {
        return std::nullopt;
    }
    return dialog.selectedColor();
}

} // namespace lindora
