#pragma once

#include "lindora/gui/file_folders.h"

#include <QColor>
#include <QMessageBox>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

class QDialog;
class QWidget;

namespace lindora {

struct MessageRequest {
    QMessageBox::Icon icon = QMessageBox::Information;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
};

struct FileRequest {
    enum class Kind { Open, Save, Folder };
    Kind kind = Kind::Open;
    QString caption;
    QString dir;
    QString filter;
    // Save dialogs with several file types: the type shown first on the way in, the type the
    // user chose on the way out. A handler may set it; null when the caller does not ask.
    QString* selected_filter = nullptr;
};

struct TextRequest {
    QString title;
    QString label;
    QString text;
};

struct ColorRequest {
    QString title;
    QColor initial;
};

// Every modal dialog of the interface goes through these functions, so that tests can answer
// them without a nested event loop waiting for a person. An empty member shows the real dialog.
struct DialogHandler {
    std::function<QMessageBox::StandardButton(QWidget* parent, const MessageRequest&)> message;
    // The chosen path, or empty for cancel.
    std::function<QString(QWidget* parent, const FileRequest&)> file;
    // The entered text, or no value for cancel.
    std::function<std::optional<QString>(QWidget* parent, const TextRequest&)> text;
    // A dialog of the program's own (QDialog::Accepted or Rejected).
    std::function<int(QDialog& dialog)> exec;
};

// Installs handler and returns the one it replaces.
DialogHandler set_dialog_handler(DialogHandler handler);

// Installs a handler for its own lifetime.
class ScopedDialogHandler {
public:
    explicit ScopedDialogHandler(DialogHandler handler)
        : previous_(set_dialog_handler(std::move(handler))) {}
    ~ScopedDialogHandler() { set_dialog_handler(std::move(previous_)); }
    ScopedDialogHandler(const ScopedDialogHandler&) = delete;
    ScopedDialogHandler& operator=(const ScopedDialogHandler&) = delete;

private:
    DialogHandler previous_;
};

// The colour picker's answer for tests: the chosen colour, or no value for cancel. Empty shows
// the real picker.
using ColorHandler = std::function<std::optional<QColor>(QWidget* parent, const ColorRequest&)>;
ColorHandler set_color_handler(ColorHandler handler);

class ScopedColorHandler {
public:
    explicit ScopedColorHandler(ColorHandler handler)
        : previous_(set_color_handler(std::move(handler))) {}
    ~ScopedColorHandler() { set_color_handler(std::move(previous_)); }
    ScopedColorHandler(const ScopedColorHandler&) = delete;
    ScopedColorHandler& operator=(const ScopedColorHandler&) = delete;

private:
    ColorHandler previous_;
};

QMessageBox::StandardButton show_message(QWidget* parent, const MessageRequest& request);
void show_information(QWidget* parent, const QString& title, const QString& text);
void show_warning(QWidget* parent, const QString& title, const QString& text);
void show_critical(QWidget* parent, const QString& title, const QString& text);
// Yes and No; true for Yes.
bool ask_question(QWidget* parent, const QString& title, const QString& text);

// A file dialog starts in the folder of its kind (start_path): dir, when it is a file name or
// empty, is taken in that folder. The folder of the chosen file is remembered for the kind.
QString get_open_file_name(QWidget* parent, const QString& caption, const QString& dir = QString(),
                           const QString& filter = QString(),
                           FileFolder folder = FileFolder::Documents);
QString get_save_file_name(QWidget* parent, const QString& caption, const QString& dir = QString(),
                           const QString& filter = QString(), QString* selected_filter = nullptr,
                           FileFolder folder = FileFolder::Documents);
// An existing folder; empty for cancel.
QString get_existing_directory(QWidget* parent, const QString& caption,
                               const QString& dir = QString());
std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& label,
                                const QString& text = QString());
// Keeps a dialog inside the screen it opens on (its parent's, else the primary one): wider or
// taller than the screen's free area, it is made smaller and its contents scroll or shrink.
void fit_to_screen(QWidget& dialog);

// A message box wide enough for its whole title.
void widen_for_title(QMessageBox& box);

int exec_dialog(QDialog& dialog);
// The colour picker; no value when cancelled.
std::optional<QColor> get_color(QWidget* parent, const QString& title, const QColor& initial);

} // namespace lindora
