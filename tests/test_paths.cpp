/*
 * Checks where the program looks for its data folder, its database and its bundled files by
 * changing the process environment and comparing the returned paths. The scope objects change a
 * variable or the working folder in their constructor and put the old value back in their
 * destructor, so a test that returns early from a failed check still leaves the process as it was.
 * The folder tests point the variables into a temporary folder and also look at the disk, because
 * asking for the data folder creates it. The resource tests run with and without an application
 * object.
 */
#include "lindora/base/errors.h"
#include "lindora/base/paths.h"
#include "lindora/base/resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// qputenv hands Windows the bytes in the ANSI code page; the program reads the variables as
// UTF-16, so a value with umlauts must be set in that form there.
void set_env(const char* name, const QByteArray& utf8) {
#ifdef Q_OS_WIN
    // An empty value removes the variable on Windows instead of setting it to nothing; the rows
    // with an empty value expect the same folder as an unset one, so they hold either way.
    _wputenv_s(QString::fromLatin1(name).toStdWString().c_str(),
               QString::fromUtf8(utf8).toStdWString().c_str());
#else
    qputenv(name, utf8);
#endif
}

// Sets or clears an environment variable for one test and restores it afterwards.
class EnvScope {
public:
    // The old state is read in the initialiser list, before the body changes the variable. had_ is
    // kept apart from old_ because qgetenv returns an empty array both for an unset variable and
    // for an empty one.
    EnvScope(const char* name, std::optional<QByteArray> value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        // No value and an empty value differ: V() clears the variable, V("") sets it to an empty
        // string.
        if (value) {
            set_env(name, *value);
        } else {
            qunsetenv(name);
        }
    }
    ~EnvScope() {
        if (had_) {
            qputenv(name_, old_);
        } else {
            qunsetenv(name_);
        }
    }
    // A copy would restore the variable a second time, possibly over a value set in between.
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the scope; the tests pass string
    // literals.
    const char* name_;
    bool had_;
    QByteArray old_;
};

// The working folder for one test, restored afterwards.
class CwdScope {
public:
    explicit CwdScope(const QString& path) : old_(QDir::currentPath()) { QDir::setCurrent(path); }
    ~CwdScope() { QDir::setCurrent(old_); }

private:
    QString old_;
};

} // namespace

// addColumn and QFETCH carry the values through Qt's meta type system, which has to know the type.
Q_DECLARE_METATYPE(std::optional<QByteArray>)

class PathsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void data_dir_follows_the_environment_data();
    void data_dir_follows_the_environment();
    void data_dir_naming_a_file_fails_data();
    void data_dir_naming_a_file_fails();
    void data_dir_behind_a_dangling_link_names_the_missing_target_data();
    void data_dir_behind_a_dangling_link_names_the_missing_target();
    void database_path_lies_in_the_data_dir();
    void resource_path_finds_the_icon_beside_the_executable();
    void resource_path_is_the_same_with_an_application_object();
};

void PathsTest::data_dir_follows_the_environment_data() {
    // Placeholders: "<tmp>" is the test's temporary folder (also HOME and working folder).
    QTest::addColumn<std::optional<QByteArray>>("own");
    QTest::addColumn<std::optional<QByteArray>>("appdata");
    QTest::addColumn<QString>("expected");

    using V = std::optional<QByteArray>;
    QTest::newRow("own folder wins")
        << V("<tmp>/own/deep/er") << V("<tmp>/roaming") << u"<tmp>/own/deep/er"_s;
    QTest::newRow("empty own folder counts as unset")
        << V("") << V("<tmp>/roaming") << u"<tmp>/roaming/Lindora"_s;
    QTest::newRow("APPDATA") << V() << V("<tmp>/roaming") << u"<tmp>/roaming/Lindora"_s;
    QTest::newRow("neither: home") << V() << V() << u"<home>/.lindora"_s;
    QTest::newRow("both empty: home") << V("") << V("") << u"<home>/.lindora"_s;
    // The returned path stays relative, but the folder itself is created under the working folder,
    // which the test sets to its temporary folder.
    QTest::newRow("relative own folder stays relative") << V("rel/daten") << V() << u"rel/daten"_s;
    QTest::newRow("no tilde expansion") << V("~/daten") << V() << u"~/daten"_s;
    QTest::newRow("no variable expansion") << V("$HOME/x") << V() << u"$HOME/x"_s;
    QTest::newRow("umlauts") << V("<tmp>/Geburtstage Müller") << V()
                             << u"<tmp>/Geburtstage Müller"_s;
}

void PathsTest::data_dir_follows_the_environment() {
    QFETCH(std::optional<QByteArray>, own);
    QFETCH(std::optional<QByteArray>, appdata);
    QFETCH(QString, expected);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(QDir(tmp.path()).mkpath(u"home"_s));
    // Works on a copy and passes an absent value through unchanged, so V() still means unset after
    // the placeholder has been filled in.
    auto fill = [&](std::optional<QByteArray> value) {
        if (value) {
            value->replace("<tmp>", QFile::encodeName(tmp.path()));
        }
        return value;
    };
#ifdef Q_OS_WIN
    // Windows takes the home folder from the user's profile, not from HOME.
    expected.replace(u"<home>"_s, QDir::homePath());
#else
    expected.replace(u"<home>"_s, tmp.path() + u"/home"_s);
#endif
    expected.replace(u"<tmp>"_s, tmp.path());

    // Declared after tmp and so destroyed before it: the working folder is left and the variables
    // are restored before the temporary folder is deleted.
    const CwdScope cwd(tmp.path());
    const EnvScope home("HOME", QFile::encodeName(tmp.path() + u"/home"_s));
    const EnvScope own_scope("LINDORA_DATA_DIR", fill(own));
    const EnvScope appdata_scope("APPDATA", fill(appdata));

    const QString dir = lindora::app_data_dir();
    QCOMPARE(dir, expected);
    // An absolute path passes through absoluteFilePath unchanged, while "rel/daten" becomes
    // "<tmp>/rel/daten". The check proves that the call has created the folder, nested levels
    // included.
    QVERIFY2(QFileInfo(QDir(tmp.path()).absoluteFilePath(expected)).isDir(), qPrintable(dir));
    // An existing folder is no error.
    QCOMPARE(lindora::app_data_dir(), expected);
}

void PathsTest::data_dir_naming_a_file_fails_data() {
    QTest::addColumn<QString>("relative");
    QTest::newRow("the folder is a file") << u"datei"_s;
    QTest::newRow("a parent is a file") << u"datei/unter"_s;
}

void PathsTest::data_dir_naming_a_file_fails() {
    QFETCH(QString, relative);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QFile file(tmp.filePath(u"datei"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("kein Ordner");
    file.close();

    const QString path = tmp.filePath(relative);
    const EnvScope own("LINDORA_DATA_DIR", QFile::encodeName(path));
    try {
        lindora::app_data_dir();
        QFAIL("a file was taken for the data folder");
    } catch (const lindora::Error& error) {
        // The message must name the folder that was asked for, in the platform's own notation, and
        // the reason. In the second row that is "datei/unter", not the file "datei" that blocks
        // it.
        QVERIFY2(error.message().contains(QDir::toNativeSeparators(path)),
                 qPrintable(error.message()));
        QVERIFY2(error.message().contains(u"Not a directory"_s), qPrintable(error.message()));
    }
    // The database path is built on the data folder, so the same error has to come through there.
    QVERIFY_THROWS_EXCEPTION(lindora::Error, lindora::database_path());
    QVERIFY(QFileInfo(tmp.filePath(u"datei"_s)).isFile());
}

void PathsTest::data_dir_behind_a_dangling_link_names_the_missing_target_data() {
    QTest::addColumn<QString>("relative");
    QTest::newRow("the folder is the link") << u"verweis"_s;
    QTest::newRow("a parent is the link") << u"verweis/unter"_s;
}

void PathsTest::data_dir_behind_a_dangling_link_names_the_missing_target() {
#ifdef Q_OS_WIN
    QSKIP("symbolic links need rights that a Windows test run may not have");
#endif
    QFETCH(QString, relative);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString target = tmp.filePath(u"entfernt/daten"_s);
    // Neither "entfernt" nor "entfernt/daten" exists, so the link leads nowhere from the start.
    QVERIFY(QFile::link(target, tmp.filePath(u"verweis"_s)));

    const QString path = tmp.filePath(relative);
    const EnvScope own("LINDORA_DATA_DIR", QFile::encodeName(path));
    try {
        lindora::app_data_dir();
        QFAIL("a dangling link was taken for the data folder");
    } catch (const lindora::Error& error) {
        // The three names are the requested folder, the link's target and the link. For
        // "verweis/unter" the first and the last differ: the message has to find the broken link
        // among the parents.
        QCOMPARE(error.message(),
                 u"Datenordner \"%1\" kann nicht angelegt werden: Das Ziel \"%2\" der "
                 u"symbolischen Verknüpfung \"%3\" fehlt."_s.arg(path, target,
                                                                 tmp.filePath(u"verweis"_s)));
    }
    // The failed call must not have created the target by way of the link.
    QVERIFY(!QFileInfo::exists(target));
}

void PathsTest::database_path_lies_in_the_data_dir() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString dir = tmp.filePath(u"neu/daten"_s);
    const EnvScope own("LINDORA_DATA_DIR", QFile::encodeName(dir));
    QCOMPARE(lindora::database_path(), dir + u"/birthdays.sqlite"_s);
    QVERIFY(QFileInfo(dir).isDir());
    QVERIFY(!QFileInfo::exists(dir + u"/birthdays.sqlite"_s));

    // Nested in the first scope and destroyed before it, so the variable goes back to dir and then
    // to its original value. A trailing slash must not show up as a double one in the path.
    const EnvScope own_slash("LINDORA_DATA_DIR", QFile::encodeName(dir + u"/"_s));
    QCOMPARE(lindora::database_path(), dir + u"/birthdays.sqlite"_s);
}

void PathsTest::resource_path_finds_the_icon_beside_the_executable() {
    QVERIFY(QCoreApplication::instance() == nullptr);
    const QString icon = lindora::resource_path({u"assets"_s, u"lindora.png"_s});
    // canonicalFilePath resolves symbolic links and is empty for a missing folder, so a missing
    // assets folder fails the comparison.
    QCOMPARE(QFileInfo(icon).absolutePath(),
             QFileInfo(QStringLiteral(LINDORA_BINARY_DIR) + u"/bin/assets"_s).canonicalFilePath());
    QVERIFY2(QFileInfo(icon).isFile(), qPrintable(icon));
    // size() reads the picture's dimensions and is invalid if no image format recognises the file,
    // so a damaged icon is noticed too.
    QImageReader reader(icon);
    QVERIFY2(reader.size().isValid(), qPrintable(reader.errorString()));
    // No existence check: a missing resource still gets its path.
    QCOMPARE(lindora::resource_path({u"assets"_s, u"fehlt.png"_s}),
             QFileInfo(icon).absolutePath() + u"/fehlt.png"_s);
}

void PathsTest::resource_path_is_the_same_with_an_application_object() {
    const QString without = lindora::resource_path({u"assets"_s, u"lindora.png"_s});
    // QCoreApplication keeps a reference to argc and uses argv for its whole life, so both are
    // declared before it.
    int argc = 1;
    char name[] = "test_paths";
    char* argv[] = {name, nullptr};
    const QCoreApplication app(argc, argv);
    QCOMPARE(lindora::resource_path({u"assets"_s, u"lindora.png"_s}), without);
    QCOMPARE(lindora::resource_path(), QCoreApplication::applicationDirPath());
}

// This main creates no application object, which the resource test checks first of all.
QTEST_APPLESS_MAIN(PathsTest)
#include "test_paths.moc"
