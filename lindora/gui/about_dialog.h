#pragma once

#include "lindora/base/about.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace lindora {

// "Über Lindora": the version, the program's licence and the notices of the libraries that it
// carries, each long text in a scrollable read-only view.
class AboutDialog : public QDialog {
    Q_OBJECT

public:
    explicit AboutDialog(const AboutInfo& info, QWidget* parent = nullptr);

    QLabel* version_label = nullptr;
    QLabel* license_label = nullptr;
    QTabWidget* texts_tabs = nullptr;
    QPlainTextEdit* license_view = nullptr;
    QPlainTextEdit* notices_view = nullptr;
    QPushButton* close_button = nullptr;
};

// Shows the dialog for this build, modal over parent.
void show_about_dialog(QWidget* parent);

} // namespace lindora
