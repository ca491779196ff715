// korvel_studio.exe, cross compiled, under wine on a virtual display, against the stand-in
// application library. launch_driver.exe answers the boxes in the operator's place and
// closes the window; the test reads what it saw, the log and what the stand-in was asked.
#include "test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

// The launcher's texts are repeated here word for word, because the tests compare the message box
// and the log with them as whole strings. A change of wording in the launcher needs the same
// change here.
const QString kIncomplete = u"Studio files are incomplete. Unzip the whole folder (keep the data directory next to "
                            u"korvel_studio.exe), then double-click \"Run Studio.cmd\"."_s;
const QString kNoWindow = u"Studio could not open a window. If you downloaded this zip from the web, right-click "
                          u"the zip \u2192 Properties \u2192 Unblock, extract again, then run \"Run Studio.cmd\"."_s;
const QString kStarting = u"Starting Korvel Studio."_s;
const QString kWindowCreated = u"Window created."_s;
// The %1 takes the user name that initTestCase finds in the wine prefix. The result has to equal
// the path the driver works out through the known-folder call.
const QString kLogPath = u"C:\\users\\%1\\AppData\\Local\\KorvelStudio\\startup.log"_s;

// What one run of the driver reported, sorted by the prefix of each printed line. The raw output
// stays in "all", so a failed check can print lines that fit no field, such as "not started: 2".
struct Seen
{
    QStringList boxes;   // "caption|text", line breaks as \n
    QStringList windows; // as the driver describes them
    QString exitCode;    // "0x…"
    QStringList log;     // messages, each line checked for its date and time
    QString logPath;
    QString all;
};

// The prefix lives in the build directory, so the runs leave the user's default wine prefix alone
// and reuse one prefix between runs.
QString prefix()
{
    return QStringLiteral(KORVEL_WIN32_BUILD_DIR "/wineprefix");
}

// Starts from the system environment so that DISPLAY and PATH reach wine. The same settings are
// used for wineboot and for the driver, since both must work on the same prefix.
QProcessEnvironment wineEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"WINEPREFIX"_s, prefix());
    env.insert(u"WINEDEBUG"_s, u"-all"_s);
    // No installer for .NET or the browser engine, and no debugger after the crash box.
    env.insert(u"WINEDLLOVERRIDES"_s, u"mscoree,mshtml=;winedbg.exe=d"_s);
    return env;
}

// Z:\ is the Linux root under wine.
QString windowsPath(const QString &path)
{
    // replace() changes the string in place, hence the copy. For example /tmp/a/korvel_studio.exe
    // becomes Z:\tmp\a\korvel_studio.exe.
    return u"Z:"_s + QString(path).replace(u'/', u'\\');
}

// Runs the driver to its end and sorts its standard output by prefix. The first driver argument is
// the launcher's path, or --keep-window followed by it.
Seen runDriver(const QStringList &driverArguments, const QProcessEnvironment &env)
{
    QProcess wine;
    wine.setProcessEnvironment(env);
    wine.start(u"wine"_s, QStringList{QStringLiteral(KORVEL_WIN32_BUILD_DIR "/tests/launch_driver.exe")} + driverArguments);
    Seen seen;
    // The limit is longer than the 60 s after which the driver itself stops the launcher, so the
    // driver gets to report a hanging launcher. On this path only exitCode is filled, with a text
    // that matches no expected code.
    if (!wine.waitForFinished(120000)) {
        wine.kill();
        wine.waitForFinished();
        seen.exitCode = u"(wine still running after 120 s)"_s;
        return seen;
    }
    seen.all = QString::fromUtf8(wine.readAllStandardOutput());
    // Group 1 is the message after the date, the time and exactly two spaces: "2026-03-01 09:05:07
    // Window created." gives "Window created.".
    static const QRegularExpression logLine(u"^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  (.*)$"_s);
    for (QString line : seen.all.split(u'\n', Qt::SkipEmptyParts)) {
        // The driver's standard output is in text mode, where a line ends in \r\n. A \r left in
        // place would end up in the messages and break the exact comparisons.
        line.remove(u'\r');
        if (line.startsWith(u"box: "_s))
            seen.boxes << line.mid(5);
        else if (line.startsWith(u"window: "_s))
            seen.windows << line.mid(8);
        else if (line.startsWith(u"exit: "_s))
            seen.exitCode = line.mid(6);
        else if (line.startsWith(u"log path: "_s))
            seen.logPath = line.mid(10);
        else if (line.startsWith(u"log: "_s)) {
            const auto match = logLine.match(line.mid(5));
            // A line without the expected date and time is kept with a mark instead of being
            // dropped, so the comparison of the log fails and shows it.
            seen.log << (match.hasMatch() ? match.captured(1) : u"(malformed) "_s + line);
        }
    }
    return seen;
}

} // namespace

// Runs the real launcher once for each case. The tests rely on initTestCase for the user name and
// on init for the installation, which QtTest calls before each test function and before each data
// row.
class TestLauncherWine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void normalStartShowsTheWindowAndEndsWhenItCloses();
    void failures_data();
    void failures();

private:
    QString m_user;
    // Assigning a new folder in init deletes the one from the case before.
    std::unique_ptr<QTemporaryDir> m_install;
};

// Checks what the tests need first, so a missing tool stops the run with its own message and not
// with a puzzling failure later.
void TestLauncherWine::initTestCase()
{
    QVERIFY2(QFile::exists(QStringLiteral(KORVEL_WIN32_BUILD_DIR "/launcher/korvel_studio.exe")),
             "korvel_studio.exe was not cross compiled (g++-mingw-w64-x86-64)");
    QVERIFY2(!QStandardPaths::findExecutable(u"wine"_s).isEmpty(), "wine is not installed");
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "run under xvfb-run");
    // The first start makes the wine prefix, which takes a while.
    QProcess boot;
    boot.setProcessEnvironment(wineEnvironment());
    boot.start(u"wineboot"_s, {u"--init"_s});
    QVERIFY(boot.waitForFinished(180000));
    // The folder under users that is not Public belongs to the user wine runs as. Its name is
    // needed to clear the old log and to build the expected log path.
    QDir users(prefix() + u"/drive_c/users"_s);
    for (const QString &name : users.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (name != u"Public"_s)
            m_user = name;
    QVERIFY(!m_user.isEmpty());
}

void TestLauncherWine::init()
{
    // Each case starts with no start-up log and a fresh, complete installation.
    QDir(prefix() + u"/drive_c/users/"_s + m_user + u"/AppData/Local/KorvelStudio"_s).removeRecursively();
    m_install = std::make_unique<QTemporaryDir>();
    const QString root = m_install->path();
    QVERIFY(QDir().mkpath(root + u"/data/engine_assets"_s));
    QVERIFY(QFile::copy(QStringLiteral(KORVEL_WIN32_BUILD_DIR "/launcher/korvel_studio.exe"), root + u"/korvel_studio.exe"_s));
    QVERIFY(QFile::copy(QStringLiteral(KORVEL_WIN32_BUILD_DIR "/tests/app.so"), root + u"/data/app.so"_s));
    QFile icu(root + u"/data/icudtl.dat"_s);
    QVERIFY(icu.open(QIODevice::WriteOnly));
}

void TestLauncherWine::normalStartShowsTheWindowAndEndsWhenItCloses()
{
    // Wine quotes the argument with spaces by the system's rules; the stand-in records
    // what the engine was given after the launcher split the command line again.
    const Seen seen = runDriver({windowsPath(m_install->filePath(u"korvel_studio.exe"_s)), u"--service-origin"_s,
                                 u"caf\u00e9 \u2192 two words"_s, u"last"_s},
                                wineEnvironment());
    QVERIFY2(seen.boxes.isEmpty(), qPrintable(seen.all));
    QCOMPARE(seen.windows.size(), 1);
    // 1280 by 720 at 96 DPI from (10, 10); the view fills the client area and has the focus.
    QVERIFY2(seen.windows[0].startsWith(u"Korvel Studio|at 10,10 size 1280x720|client "_s), qPrintable(seen.windows[0]));
    // The parts are caption, position and size, client, view and focus. mid(7) cuts "client "
    // away, so "client 1264x681" leaves "1264x681", which the view has to match.
    const QStringList parts = seen.windows[0].split(u'|');
    QCOMPARE(parts[3], u"view "_s + parts[2].mid(7));
    QCOMPARE(parts[4], u"focus on view"_s);
    QCOMPARE(seen.exitCode, u"0x00000000"_s);
    QCOMPARE(seen.log, (QStringList{kStarting, kWindowCreated}));

    QFile record(m_install->filePath(u"stand_in_record.txt"_s));
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QStringList asked = QString::fromUtf8(record.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(asked, (QStringList{u"arguments: --service-origin|caf\u00e9 \u2192 two words|last"_s, u"assets: found"_s,
                                 u"view: "_s + parts[2].mid(7), u"plugin: webrtc"_s, u"plugin: audio_playback"_s,
                                 u"plugin: share"_s, u"plugin: speech_recognition"_s, u"plugin: url_launcher"_s,
                                 u"destroyed"_s}));
}

// takeAway is a path inside the installation that is removed before the start; an empty one
// removes nothing. The box shows the same message that ends the log.
void TestLauncherWine::failures_data()
{
    QTest::addColumn<QString>("takeAway");
    QTest::addColumn<bool>("brokenLibrary");
    QTest::addColumn<bool>("crash");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("exitCode");

    QTest::newRow("asset folder missing") << u"data/engine_assets"_s << false << false << kIncomplete
                                          << QStringList{kStarting, kIncomplete} << u"0x00000001"_s;
    QTest::newRow("ICU data missing") << u"data/icudtl.dat"_s << false << false << kIncomplete
                                      << QStringList{kStarting, kIncomplete} << u"0x00000001"_s;
    QTest::newRow("application library not loadable") << QString() << true << false << kNoWindow
                                                       << QStringList{kStarting, kNoWindow} << u"0x00000001"_s;
    // The worker thread writes to a null pointer, which Windows reports as 0xC0000005. The process
    // is expected to end with that code and not with the 1 of the ordinary failures.
    const QString crash = u"Studio crashed on startup (code 0xC0000005)."_s;
    QTest::newRow("crash on an engine thread") << QString() << false << true << crash
                                               << QStringList{kStarting, kWindowCreated, crash} << u"0xC0000005"_s;
}

void TestLauncherWine::failures()
{
    QFETCH(QString, takeAway);
    QFETCH(bool, brokenLibrary);
    QFETCH(bool, crash);
    QFETCH(QString, message);
    QFETCH(QStringList, log);
    QFETCH(QString, exitCode);

    if (!takeAway.isEmpty()) {
        const QString path = m_install->filePath(takeAway);
        QVERIFY(QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path));
    }
    // The file stays in place but can no longer be loaded, so the start gets past the check for
    // missing files and fails at the window, with kNoWindow.
    if (brokenLibrary) {
        QFile library(m_install->filePath(u"data/app.so"_s));
        QVERIFY(library.open(QIODevice::WriteOnly | QIODevice::Truncate));
        library.write("not a library");
    }
    QProcessEnvironment env = wineEnvironment();
    QStringList arguments{windowsPath(m_install->filePath(u"korvel_studio.exe"_s))};
    if (crash) {
        env.insert(u"KORVEL_STAND_IN_CRASH"_s, u"1"_s);
        // The driver looks for this flag only at the start of its arguments, so it has to come
        // before the launcher's path. Without it the driver would close the window at once, and
        // the launcher could end before the crash, which comes 300 ms after the view is made.
        arguments.prepend(u"--keep-window"_s);
    }

    const Seen seen = runDriver(arguments, env);
    const QString logPath = kLogPath.arg(m_user);
    QVERIFY2(seen.logPath == logPath, qPrintable(seen.all));
    QCOMPARE(seen.boxes, QStringList{u"Korvel Studio|"_s + message + u"\\n\\nLog: "_s + logPath});
    QCOMPARE(seen.log, log);
    QCOMPARE(seen.exitCode, exitCode);
    // The crash happens after the window has shown; the other failures are expected to end before
    // the driver sees one.
    QCOMPARE(seen.windows.size(), crash ? 1 : 0);
}

KORVEL_TEST_CORE_MAIN(TestLauncherWine)
#include "tst_launcher_wine.moc"
