#include "lindora/gui/dialogs.h"

#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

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
    remember_folder(folder, chosen);
    return chosen;
}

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
    return dialog.textValue();
}

int exec_dialog(QDialog& dialog) {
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
    if (dialog.exec() != QDialog::Accepted || !dialog.selectedColor().isValid()) {
        return std::nullopt;
    }
    return dialog.selectedColor();
}

} // namespace lindora
