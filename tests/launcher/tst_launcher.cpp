// The real korvel_studio, started in its own processes from installation folders that the
// test lays out: what the operator sees (the box), what the log keeps and how it ends.
#include "test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The tests compare these texts with what the launcher shows and logs, so a change of wording
// there has to be made here too.
const QString kIncomplete = u"Studio files are incomplete. Install the whole folder again (keep the data "
                            u"directory next to korvel_studio), then start korvel_studio."_s;
const QString kNoWindow = u"Studio could not open a window. Check that a desktop session is running; if "
                          u"it is, install Korvel Studio again, then start it."_s;
const QString kDamaged = u"Studio files are damaged: the console library (data/console.so) could not be loaded. "
                         u"Install Korvel Studio again, then start korvel_studio."_s;
const QString kWorkingFolder = u"Could not set the working folder to the Studio directory."_s;
const QString kStarting = u"Starting Korvel Studio."_s;
const QString kWindowCreated = u"Window created."_s;

// What one run of the launcher left behind. When launch() gives up, the defaults stay: no test
// expects an exit code of -1, so such a run fails its comparison.
struct Outcome
{
    QProcess::ExitStatus status = QProcess::NormalExit;
    // After a crash this is the number of the signal, as QProcess reports it on Unix.
    int exitCode = -1;
    QString box; // the text of the one box shown, empty for none
    QString standardError;
};

// An installation folder: the launcher copied in (it finds data/ beside its real path),
// and data/ made of links to the build's own files unless a row takes them away.
class InstallFolder
{
public:
    explicit InstallFolder(const QString &root)
        : m_root(root)
    {
        QDir().mkpath(m_root + u"/data/engine_assets"_s);
        // A copy, as a link would resolve to the stage folder and the launcher would use the
        // complete data/ there, whatever a row took away here.
        QFile::copy(QStringLiteral(KORVEL_STAGE_DIR "/korvel_studio"), launcher());
        const QDir stageAssets(QStringLiteral(KORVEL_STAGE_DIR "/data/engine_assets"));
        // The entries are linked one by one inside a real folder, so a row can drop a single one,
        // such as fonts, and leave the others in place.
        for (const QString &entry : stageAssets.entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
            QFile::link(stageAssets.filePath(entry), m_root + u"/data/engine_assets/"_s + entry);
        for (const QString &library : {u"app.so"_s, u"console.so"_s})
            QFile::link(QStringLiteral(KORVEL_STAGE_DIR "/data/") + library, m_root + u"/data/"_s + library);
    }

    QString launcher() const { return m_root + u"/korvel_studio"_s; }
    QString path(const QString &relative) const { return m_root + u'/' + relative; }

private:
    QString m_root;
};

// Starts from the test's own environment and overrides what would tie a run to this machine. The
// log goes to KorvelStudio/startup.log below stateHome, so a test that wants a fresh log passes a
// fresh folder.
QProcessEnvironment launcherEnvironment(const QString &stateHome)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"XDG_STATE_HOME"_s, stateHome);
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"KORVEL_TEST_ANSWER_BOXES"_s, u"1"_s);
    // No keychain and no service: the console opens on its sign-in screen.
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path=/nonexistent/korvel-bus"_s);
    env.insert(u"KORVEL_SERVICE_ORIGIN"_s, u"http://127.0.0.1:1"_s);
    // The sanitizers would report the test's crashes as their own.
    env.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
                                  u"handle_abort=0:handle_sigill=0"_s);
    return env;
}

// Runs the program to its end and collects what it left. A box is read from standard output, where
// it appears as text after "box: ".
Outcome launch(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    Outcome outcome;
    // False stands for a failed start as well as for the timeout. Both return early with the
    // status and exit code of Outcome untouched.
    if (!process.waitForFinished(60000)) {
        process.kill();
        // Waits for the killed child to be gone before the QProcess is destroyed.
        process.waitForFinished();
        outcome.standardError = u"(still running after 60 s)"_s;
        return outcome;
    }
    outcome.status = process.exitStatus();
    outcome.exitCode = process.exitCode();
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    // Drops the five characters of "box: " and one closing line end, so "box: Hello\n" gives
    // "Hello". Line ends inside the text stay, as a message and its log path are separated by an
    // empty line. Everything after the prefix counts as the one box, so further output would fail
    // the comparison.
    if (out.startsWith(u"box: "_s))
        outcome.box = out.mid(5).chopped(out.endsWith(u'\n') ? 1 : 0);
    outcome.standardError = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

// The messages of the log, each line checked against "YYYY-MM-DD hh:mm:ss  message".
QStringList logMessages(const QString &logPath)
{
    QFile file(logPath);
    // A log that cannot be opened gives the same empty list as an empty one; a test that needs to
    // tell them apart has to check the file itself.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression line(u"^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  (.*)$"_s);
    QStringList messages;
    for (const QString &text : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        const auto match = line.match(text);
        // A line that does not fit is kept with a mark instead of being skipped, so it fails the
        // comparison and shows up in its output. A message logged over several lines would be
        // marked from its second line on.
        messages << (match.hasMatch() ? match.captured(1) : u"(malformed) "_s + text);
    }
    return messages;
}

// The box's form of a message: the text, an empty line, then where the log is. The log itself
// holds the message without this ending.
QString withLog(const QString &message, const QString &logPath)
{
    return message + u"\n\nLog: "_s + logPath;
}

} // namespace

// Each test, and each row of startUp(), lays out its own temporary folder with the log inside it,
// so no run sees the files or messages of another.
class TestLauncher : public QObject
{
    Q_OBJECT

private slots:
    void startUp_data();
    void startUp();
    void installedFolderStartsFromTheMenuName();
    void argumentsThatAreNotUtf8StillStart();
    void overLongInstallPathNeverCrashes();
    void noDisplayReportsOnStandardError();
};

// A row damages the installation by taking a path away, by writing other bytes over a library, or
// not at all. The expected log also fixes when a fault is noticed: kWindowCreated is in it only if
// the window opened first.
void TestLauncher::startUp_data()
{
    QTest::addColumn<QString>("takeAway");   // a path of the installation to remove
    QTest::addColumn<QString>("library");    // "link", or the bytes written over one of data/
    QTest::addColumn<QString>("broken");     // the file of data/ those bytes replace
    // When false, the log stays empty and the box must leave out the log path.
    QTest::addColumn<bool>("logWritable");
    QTest::addColumn<QString>("afterStart"); // the application's hidden test switch
    QTest::addColumn<QString>("message");    // the box's message, without the log path
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<int>("ending");         // exit code, or minus the signal that ended it

    QTest::newRow("closed by the operator")
        << QString() << u"link"_s << QString() << true << u"close"_s << QString()
        << QStringList{kStarting, kWindowCreated} << 0;
    QTest::newRow("fonts missing")
        << u"data/engine_assets/fonts"_s << u"link"_s << QString() << true << QString() << kIncomplete
        << QStringList{kStarting, kIncomplete} << 1;
    QTest::newRow("speech model missing")
        << u"data/engine_assets/speech"_s << u"link"_s << QString() << true << QString() << kIncomplete
        << QStringList{kStarting, kIncomplete} << 1;
    // A missing app.so is reported as a window that could not open, just like an unreadable one in
    // the next row, while a missing console.so counts as incomplete files.
    QTest::newRow("application library missing")
        << u"data/app.so"_s << u"link"_s << QString() << true << QString() << kNoWindow
        << QStringList{kStarting, kNoWindow} << 1;
    QTest::newRow("application library not a library")
        << QString() << u"not an ELF file"_s << u"app.so"_s << true << QString() << kNoWindow
        << QStringList{kStarting, kNoWindow} << 1;
    QTest::newRow("console library missing")
        << u"data/console.so"_s << u"link"_s << QString() << true << QString() << kIncomplete
        << QStringList{kStarting, kIncomplete} << 1;
    // Loaded once the window has opened: the sign-in screen does not wait for it.
    QTest::newRow("console library not a library")
        << QString() << u"not an ELF file"_s << u"console.so"_s << true << QString() << kDamaged
        << QStringList{kStarting, kWindowCreated, kDamaged} << 1;
    // The brand folder is taken away as well, so that there is an error to show and the box can be
    // checked for having no log path.
    QTest::newRow("log folder unwritable")
        << u"data/engine_assets/brand"_s << u"link"_s << QString() << false << QString() << kIncomplete
        << QStringList{} << 1;
    // The crash has to be reported and the process must still end by the same signal. SIGSEGV is
    // 11 on Linux: the row sends "signal:11", expects "code 0x0000000B" in box and log, and has an
    // ending of -11.
    for (int signal : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
        const QString crash = QString::asprintf("Studio crashed on startup (code 0x%08X).", signal);
        QTest::addRow("crash after the window opened, signal %d", signal)
            << QString() << u"link"_s << QString() << true << u"signal:%1"_s.arg(signal) << crash
            << QStringList{kStarting, kWindowCreated, crash} << -signal;
    }
}

// Lays out a complete installation, damages it as the row says, runs the launcher once and
// compares the ending, the box and the whole log.
void TestLauncher::startUp()
{
    QFETCH(QString, takeAway);
    QFETCH(QString, library);
    QFETCH(QString, broken);
    QFETCH(bool, logWritable);
    QFETCH(QString, afterStart);
    QFETCH(QString, message);
    QFETCH(QStringList, log);
    QFETCH(int, ending);

    QTemporaryDir temp;
    InstallFolder install(temp.filePath(u"Korvel Studio"_s));
    // Removes the link itself, even one to a folder, so the build's own files are not touched.
    if (!takeAway.isEmpty())
        QVERIFY(QFile::remove(install.path(takeAway)));
    if (library != u"link"_s) {
        const QString file = install.path(u"data/"_s + broken);
        // The link has to go first: opening it for writing would follow it and overwrite the
        // library in the build's stage folder.
        QFile::remove(file);
        QFile bytes(file);
        QVERIFY(bytes.open(QIODevice::WriteOnly));
        // The bytes reach the disk when the file closes at the end of this block, before the
        // launcher starts.
        bytes.write(library.toUtf8());
    }
    QString stateHome = temp.filePath(u"state"_s);
    if (!logWritable) {
        // A file where the folder should be: no folder can be made below it, even by root.
        QFile blocker(temp.filePath(u"blocked"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        stateHome = temp.filePath(u"blocked/state"_s);
    }
    QProcessEnvironment env = launcherEnvironment(stateHome);
    // Rows without the switch rely on the launcher ending by itself after its error; if it stayed
    // open, launch() would kill it after 60 seconds.
    if (!afterStart.isEmpty())
        env.insert(u"KORVEL_TEST_AFTER_START"_s, afterStart);

    const Outcome outcome = launch(install.launcher(), {}, env);
    const QString logPath = stateHome + u"/KorvelStudio/startup.log"_s;

    // A negative ending is a signal: -11 asks for a crash with signal 11.
    if (ending < 0) {
        QCOMPARE(outcome.status, QProcess::CrashExit);
        QCOMPARE(outcome.exitCode, -ending);
    } else {
        QVERIFY2(outcome.status == QProcess::NormalExit, qPrintable(outcome.standardError));
        QCOMPARE(outcome.exitCode, ending);
    }
    const QString expectedBox = message.isEmpty() || !logWritable ? message : withLog(message, logPath);
    QCOMPARE(outcome.box, expectedBox);
    // With an unwritable log this compares two empty lists, which an existing but empty file would
    // pass too, hence the check that follows.
    QCOMPARE(logMessages(logPath), log);
    if (!logWritable)
        QVERIFY(!QFile::exists(logPath));
}

// Installs from the build folder into a temporary prefix, so the build has to be complete before
// this test runs.
void TestLauncher::installedFolderStartsFromTheMenuName()
{
    QTemporaryDir temp;
    const QString prefix = temp.filePath(u"usr"_s);
    QProcess install;
    install.start(QStringLiteral(KORVEL_CMAKE_COMMAND),
                  {u"--install"_s, QStringLiteral(KORVEL_BINARY_DIR), u"--prefix"_s, prefix});
    QVERIFY(install.waitForFinished(120000));
    QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());

    // QFile::exists() follows links, so an installed link whose target is missing fails here as
    // well.
    for (const QString &file : {u"lib/korvel-studio/korvel_studio"_s, u"lib/korvel-studio/data/app.so"_s,
                                u"lib/korvel-studio/data/console.so"_s,
                                u"lib/korvel-studio/data/engine_assets/fonts/Outfit_400Regular.ttf"_s,
                                u"lib/korvel-studio/data/engine_assets/speech/scripture.lm"_s,
                                u"share/icons/hicolor/256x256/apps/korvel-studio.png"_s})
        QVERIFY2(QFile::exists(prefix + u'/' + file), qPrintable(file));
    QFile desktop(prefix + u"/share/applications/korvel-studio.desktop"_s);
    QVERIFY(desktop.open(QIODevice::ReadOnly));
    const QString entry = QString::fromUtf8(desktop.readAll());
    // The line ends on both sides make the whole line count: "Exec=korvel-studio" with an argument
    // behind it, or a TryExec line, would not match.
    QVERIFY(entry.contains(u"\nExec=korvel-studio\n"_s));
    QVERIFY(entry.contains(u"\nIcon=korvel-studio\n"_s));

    // The menu starts the link in bin/; the launcher finds data/ beside its real self.
    QCOMPARE(QFileInfo(prefix + u"/bin/korvel-studio"_s).symLinkTarget(), prefix + u"/lib/korvel-studio/korvel_studio"_s);
    QProcessEnvironment env = launcherEnvironment(temp.filePath(u"state"_s));
    env.insert(u"KORVEL_TEST_AFTER_START"_s, u"close"_s);
    const Outcome outcome = launch(prefix + u"/bin/korvel-studio"_s, {}, env);
    QVERIFY2(outcome.status == QProcess::NormalExit && outcome.exitCode == 0, qPrintable(outcome.standardError));
    QCOMPARE(logMessages(temp.filePath(u"state/KorvelStudio/startup.log"_s)), (QStringList{kStarting, kWindowCreated}));
}

// The bytes 0xFF and 0xFE occur nowhere in valid UTF-8. The log is compared whole, so a complaint
// about the arguments would fail the test just as a refused start would.
void TestLauncher::argumentsThatAreNotUtf8StillStart()
{
    QTemporaryDir temp;
    InstallFolder install(temp.filePath(u"install"_s));
    QProcessEnvironment env = launcherEnvironment(temp.filePath(u"state"_s));
    env.insert(u"KORVEL_TEST_AFTER_START"_s, u"close"_s);

    // QProcess passes the bytes through as they are.
    const QString notUtf8 = QString::fromLocal8Bit(QByteArray("\xff\xfe--service-origin"));
    const Outcome outcome = launch(install.launcher(), {notUtf8, u"--stun-url"_s}, env);
    QCOMPARE(outcome.status, QProcess::NormalExit);
    QCOMPARE(outcome.exitCode, 0);
    QCOMPARE(logMessages(temp.filePath(u"state/KorvelStudio/startup.log"_s)), (QStringList{kStarting, kWindowCreated}));
}

void TestLauncher::overLongInstallPathNeverCrashes()
{
    // Deeper than PATH_MAX: made and entered one folder at a time, as no single call takes
    // the whole path; the child starts inside it and runs ./korvel_studio from there.
    QTemporaryDir temp;
    const QString start = QDir::currentPath();
    // Declared after temp, so it runs before temp is destroyed, also when a failed check returns
    // early. The working folder is restored first; otherwise the tests that follow would run in a
    // deleted folder.
    const auto restore = qScopeGuard([&] {
        QDir::setCurrent(start);
        QProcess::execute(u"rm"_s, {u"-rf"_s, temp.path()}); // rm walks deeper than QDir can
    });
    QVERIFY(QDir::setCurrent(temp.path()));
    // Each name stays below the usual limit of 255 bytes, but 25 of them with their slashes make
    // 25 x 201 = 5025 characters, beyond Linux's PATH_MAX of 4096.
    const std::string component(200, 'k');
    for (int depth = 0; depth < 25; ++depth) {
        QVERIFY(::mkdir(component.c_str(), 0700) == 0);
        QVERIFY(::chdir(component.c_str()) == 0);
    }
    // A root of "." keeps the paths InstallFolder uses short; the absolute ones would be over the
    // limit.
    InstallFolder install(u"."_s);
    // The state folder sits at the top of temp, so the log has a short path and can be read
    // however deep the installation is.
    QProcessEnvironment env = launcherEnvironment(temp.filePath(u"state"_s));
    env.insert(u"KORVEL_TEST_AFTER_START"_s, u"close"_s);
    const Outcome outcome = launch(u"./korvel_studio"_s, {}, env);

    QCOMPARE(outcome.status, QProcess::NormalExit);
    const QStringList log = logMessages(temp.filePath(u"state/KorvelStudio/startup.log"_s));
    // Both a normal start and a refusal are accepted, but not a crash. A refusal must come before
    // anything else is logged, so kStarting may not appear.
    if (outcome.exitCode == 0) {
        QCOMPARE(log, (QStringList{kStarting, kWindowCreated}));
    } else {
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.box.startsWith(kWorkingFolder), qPrintable(outcome.box));
        QCOMPARE(log, QStringList{kWorkingFolder});
    }
}

void TestLauncher::noDisplayReportsOnStandardError()
{
    QTemporaryDir temp;
    InstallFolder install(temp.filePath(u"install"_s));
    // Gives the launcher an error to report.
    QVERIFY(QFile::remove(install.path(u"data/engine_assets/fonts"_s)));
    QProcessEnvironment env = launcherEnvironment(temp.filePath(u"state"_s));
    // The offscreen platform set by launcherEnvironment() has to go too, as a window could open on
    // it without any display.
    for (const QString &name : {u"QT_QPA_PLATFORM"_s, u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s})
        env.remove(name);

    const Outcome outcome = launch(install.launcher(), {}, env);
    QCOMPARE(outcome.status, QProcess::NormalExit);
    QCOMPARE(outcome.exitCode, 1);
    QCOMPARE(outcome.box, QString()); // no box without a display
    // Looks for the message within the output, as other lines may surround it.
    QVERIFY2(outcome.standardError.contains(kIncomplete), qPrintable(outcome.standardError));
}

KORVEL_TEST_CORE_MAIN(TestLauncher)
#include "tst_launcher.moc"
