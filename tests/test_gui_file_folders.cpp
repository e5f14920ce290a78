// Where the file dialogs start: the user's documents or pictures folder, then the folder last
// used for that kind of file; never the working directory.

#include "lindora/db/members.h"
#include "lindora/gui/file_folders.h"
#include "lindora/gui/main_window.h"
#include "test_gui_support.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace lindora;
using namespace lindora::test;

// Makes FileFolder usable as a column type for QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(lindora::FileFolder)

namespace {

// The expected folder, asked from Qt directly and not from start_folder, so the tests compare two
// separate sources. Kinds other than Pictures give the documents folder.
QString location(FileFolder kind) {
    return QDir::cleanPath(QStandardPaths::writableLocation(
        kind == FileFolder::Pictures ? QStandardPaths::PicturesLocation
                                     : QStandardPaths::DocumentsLocation));
}

// Searches all descendants for exactly this text and returns the first match, or null when there
// is none; the caller checks for that.
QPushButton* button_with_text(const QWidget* parent, const QString& text) {
    for (QPushButton* button : parent->findChildren<QPushButton*>()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

// Removing a QSettings key removes everything below it as well, so this forgets the folders of all
// kinds at once. The temporary object writes the change out when it is destroyed.
void forget_folders() {
    QSettings(QSettings::UserScope, u"Lindora"_s, u"Lindora"_s).remove(u"folders"_s);
}

} // namespace

// What passes from one test to the next here lies outside the class: the user's settings, the
// folders on disk and the working directory. init clears the remembered folders, and the tests
// that change the rest put it back themselves.
class FileFoldersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void first_start_folder_data();
    void first_start_folder();
    void each_kind_remembers_its_own_folder();
    void export_from_the_program_folder_lands_in_documents();
    void qt_dialog_settings_left_as_found_data();
    void qt_dialog_settings_left_as_found();
};

void FileFoldersTest::initTestCase() {
    // The test's own home (tests/gui.cmake) has no folders yet; a user's has them.
    for (const FileFolder kind : {FileFolder::Documents, FileFolder::Pictures}) {
        QVERIFY(!location(kind).isEmpty());
        QVERIFY(QDir().mkpath(location(kind)));
    }
}

// Remembered folders outlive a test. Without this, a folder stored by one test would be the start
// folder of the next.
void FileFoldersTest::init() {
    forget_folders();
}

void FileFoldersTest::first_start_folder_data() {
    QTest::addColumn<FileFolder>("kind");
    QTest::newRow("documents") << FileFolder::Documents;
    QTest::newRow("pictures") << FileFolder::Pictures;
}

void FileFoldersTest::first_start_folder() {
    QFETCH(FileFolder, kind);
    QTemporaryDir program_folder;
    const QString before = QDir::currentPath();
    // The working directory is moved to a folder of its own, so a start path that wrongly came
    // from it would differ from the expected location.
    QVERIFY(QDir::setCurrent(program_folder.path()));
    const QString start = start_folder(kind);
    const QString named = start_path(kind, u"mitglieder.csv"_s);
    // Goes back before the comparisons, because a failing QCOMPARE leaves the function at once and
    // the temporary folder is deleted on the way out.
    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(start, location(kind));
    QCOMPARE(named, location(kind) + u"/mitglieder.csv"_s);
    // A full path stays as it is.
    QCOMPARE(start_path(kind, program_folder.path() + u"/x.csv"_s),
             program_folder.path() + u"/x.csv"_s);
}

void FileFoldersTest::each_kind_remembers_its_own_folder() {
    QTemporaryDir elsewhere;
    // Takes the path of the chosen file and keeps its folder: after karte.png the next start is
    // the folder, without the file name.
    remember_folder(FileFolder::Pictures, elsewhere.path() + u"/karte.png"_s);
    QCOMPARE(start_folder(FileFolder::Pictures), QDir::cleanPath(elsewhere.path()));
    QCOMPARE(start_folder(FileFolder::Documents), location(FileFolder::Documents));
    // A cancelled dialog remembers nothing.
    remember_folder(FileFolder::Pictures, QString());
    QCOMPARE(start_folder(FileFolder::Pictures), QDir::cleanPath(elsewhere.path()));
    // A folder that is gone: back to the pictures folder.
    const QString gone = elsewhere.path();
    elsewhere.remove();
    QVERIFY(!QFileInfo::exists(gone));
    QCOMPARE(start_folder(FileFolder::Pictures), location(FileFolder::Pictures));
}

void FileFoldersTest::export_from_the_program_folder_lands_in_documents() {
    // Declared before the window and therefore destroyed after it, so the data folder exists for
    // as long as the window does.
    const DataDir data;
    // Started from the Start menu, the working directory is the program folder.
    QTemporaryDir program_folder;
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(program_folder.path()));
    MainWindow window(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    {
        Member member;
        member.name = u"Anna Beispiel"_s;
        member.email = u"anna@example.org"_s;
        member.birthday_day = 3;
        member.birthday_month = 4;
        window.members.save(member);
    }
    QList<FileRequest> requests;
    QString answer; // empty: take the proposed path as it is
    // Answers message boxes with OK and a save dialog with either the proposed path or the one in
    // answer, which is read at each call. The last two handlers stay empty because this test opens
    // no such dialogs.
    const ScopedDialogHandler dialogs(
        {[](QWidget*, const MessageRequest&) { return QMessageBox::Ok; },
         [&requests, &answer](QWidget*, const FileRequest& request) {
             requests << request;
             return answer.isEmpty() ? request.dir : answer;
         },
         {},
         {}});
    QPushButton* export_button = button_with_text(window.members_page(), u"CSV exportieren"_s);
    QVERIFY(export_button != nullptr);

    QTest::mouseClick(export_button, Qt::LeftButton);
    QCOMPARE(requests.size(), 1);
    const QString documents = location(FileFolder::Documents);
    QCOMPARE(requests[0].dir, documents + u"/mitglieder.csv"_s);
    QVERIFY(QFile::exists(documents + u"/mitglieder.csv"_s));
    QVERIFY(QDir(program_folder.path()).entryList(QDir::Files).isEmpty());

    // Saved elsewhere once, the next export starts there; the pictures keep their folder.
    QTemporaryDir club_folder;
    answer = club_folder.path() + u"/liste.csv"_s;
    QTest::mouseClick(export_button, Qt::LeftButton);
    QVERIFY(QFile::exists(answer));
    answer.clear();
    QTest::mouseClick(export_button, Qt::LeftButton);
    QCOMPARE(requests.size(), 3);
    // The folder of liste.csv is remembered but its name is not: the proposal is mitglieder.csv
    // again, now in club_folder.
    QCOMPARE(requests[2].dir, QDir::cleanPath(club_folder.path()) + u"/mitglieder.csv"_s);
    QCOMPARE(start_folder(FileFolder::Pictures), location(FileFolder::Pictures));
    QVERIFY(QDir(program_folder.path()).entryList(QDir::Files).isEmpty());
    QVERIFY(QDir::setCurrent(before));
    QFile::remove(documents + u"/mitglieder.csv"_s);
}

void FileFoldersTest::qt_dialog_settings_left_as_found_data() {
    QTest::addColumn<bool>("there_before");
    QTest::newRow("made by this program") << false;
    QTest::newRow("another Qt program's") << true;
}

void FileFoldersTest::qt_dialog_settings_left_as_found() {
    QFETCH(bool, there_before);
    QSettings qt(QSettings::UserScope, u"QtProject"_s);
    qt.remove(u"FileDialog"_s);
    if (there_before) {
        qt.setValue(u"FileDialog/history"_s, u"theirs"_s);
    }
    // Writes the prepared state out before the guard is created.
    qt.sync();
    {
        // Declared before the inner QSettings, so it is destroyed after it: the dialog's entry is
        // written first, and the guard then acts on the finished settings.
        const QtDialogSettingsGuard guard;
        // What Qt's file dialog writes when it closes.
        QSettings written(QSettings::UserScope, u"QtProject"_s);
        written.setValue(u"FileDialog/lastVisited"_s, u"file:///somewhere"_s);
    }
    QSettings after(QSettings::UserScope, u"QtProject"_s);
    // The group may exist afterwards just where it existed before. In the first row lastVisited
    // has to be gone together with its group; in the second the other program's history has to
    // survive.
    QCOMPARE(after.childGroups().contains(u"FileDialog"_s), there_before);
    if (there_before) {
        QCOMPARE(after.value(u"FileDialog/history"_s).toString(), u"theirs"_s);
    }
    after.remove(u"FileDialog"_s);
}

LINDORA_GUI_TEST_MAIN(FileFoldersTest)
#include "test_gui_file_folders.moc"
