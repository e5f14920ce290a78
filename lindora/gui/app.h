#pragma once

#include <QStringList>
#include <memory>

class QApplication;
class QGuiApplication;

namespace lindora {

class MainWindow;

// Starts the desktop interface; returns its exit status when it quits.
int run_gui(bool start_minimized);

// lindora --quit: asks a running interface for the data folder to quit after its current run
// and waits for it to end. 0 when none runs or it ended, 1 when it still runs.
int request_running_quit();

// Name, widget style, font, icon, style sheet, Qt's German texts and lifetime rules of the
// application object.
// The end of the desktop session (Windows' end-of-session message) stops runs gracefully.
void configure_application(QApplication& app);
// Connects the end of the desktop session (commitDataRequest) to stop_runs_for_end_of_session.
void watch_end_of_session(QGuiApplication& app);
// What the end of the desktop session does: the run under way stops after the mail in flight
// (the next run starts afresh).
void stop_runs_for_end_of_session();

// Where Qt's own translations are looked for: "translations" beside the program (the Windows
// build), then Qt's installed translations folder.
QStringList qt_translation_folders();
// Installs Qt's German texts (qtbase_de.qm) from the first of folders that holds them, whatever
// the system language: the program's own texts are German too. False, leaving Qt's English,
// when none does.
bool load_qt_translation(const QStringList& folders);

// Shows the splash (unless minimized) and builds the main window, which fades in when the
// splash is gone. A failure while the window is built is reported in a critical box; the
// result is then empty.
std::unique_ptr<MainWindow> start_interface(bool start_minimized);

// start_interface, then the event loop; 1 when the start failed.
int run_interface(bool start_minimized);

} // namespace lindora
