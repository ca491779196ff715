// The portable start-up sequence over a platform that records what it is asked to do:
// the order of the steps, what each failure leaves in the log and the box, and what the
// main window is given.
#include "startup.h"
#include "test_environment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace korvel::launcher;
using namespace Qt::StringLiterals;

namespace {

// Stands in for the system beneath Launcher. A test sets the folders, windowOpens and loopExit
// before run(), and reads the recorded steps, boxes and engine settings afterwards.
class RecordingPlatform final : public StartupPlatform
{
public:
    class Window final : public MainWindow
    {
    public:
        explicit Window(RecordingPlatform &platform) : m_platform(platform) {}
        // Destruction is recorded as a step, so a test can check when the launcher lets go of the
        // window. The window writes into the platform, which therefore has to outlive it.
        ~Window() override { m_platform.steps << u"window destroyed"_s; }
        void setQuitOnClose(bool quit) override { m_platform.quitOnClose = quit; }

    private:
        RecordingPlatform &m_platform;
    };

    // The required paths are relative to the installation. The short texts after them are what the
    // box shows when a path is missing and when no window comes back.
    Installation facts{{"data/engine_assets", "data/icudtl.dat"}, "incomplete", "no window"};
    std::filesystem::path exeFolder;
    std::filesystem::path dataFolder;
    bool windowOpens = true;
    int loopExit = 0;

    QStringList steps;
    QStringList boxes;
    // Stays empty until createMainWindow is called, so a test has to know that the step happened
    // before it reads the value.
    std::optional<EngineProject> project;
    std::optional<WindowFrame> frame;
    bool quitOnClose = false;

    const Installation &installation() const override { return facts; }
    void installCrashHandler() override { steps << u"crash handler"_s; }
    void attachConsole() override { steps << u"console"_s; }
    // Questions about folders and time are not recorded as steps, so the expected lists do not fix
    // when or how often the launcher asks them.
    std::filesystem::path executableFolder() override { return exeFolder; }
    std::filesystem::path localDataFolder() override { return dataFolder; }
    // A fixed time makes the log lines predictable. Its one-digit parts also show the padding: 9,
    // 5, 7 is logged as 09:05:07.
    LocalTime localTime() override { return {2026, 3, 1, 9, 5, 7}; }
    void showErrorBox(const std::string &text) override
    {
        steps << u"box"_s;
        boxes << QString::fromStdString(text);
    }
    void beginUi() override { steps << u"begin ui"_s; }
    // The step is recorded before the outcome is chosen, so a refused window leaves "create
    // window" in the list too. The settings are copied because the tests read them after run() has
    // returned.
    std::unique_ptr<MainWindow> createMainWindow(const EngineProject &p, const WindowFrame &f) override
    {
        steps << u"create window"_s;
        project = p;
        frame = f;
        return windowOpens ? std::make_unique<Window>(*this) : nullptr;
    }
    int runMessageLoop() override
    {
        steps << u"message loop"_s;
        return loopExit;
    }
    void endUi() override { steps << u"end ui"_s; }
};

} // namespace

// Each test drives a Launcher over m_platform with real files in a temporary folder. Launcher
// keeps working with that same platform object, so settings made before run() take effect.
class TestStartupSequence : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void logLineFormat_data();
    void logLineFormat();
    void crashTextFormat_data();
    void crashTextFormat();
    void utf8Arguments_data();
    void utf8Arguments();

    void normalStartOpensTheWindowAndRunsTheLoop();
    void failures_data();
    void failures();
    void withoutDataFolderNothingIsLoggedAndBoxesNameNoLog();
    void aCrashIsLoggedAndShown();

private:
    QString logText() const;

    std::unique_ptr<QTemporaryDir> m_temp;
    QString m_startFolder;
    RecordingPlatform m_platform;
};

void TestStartupSequence::init()
{
    // The launcher changes the working folder of the whole test process, so the old one is noted
    // here and restored in cleanup.
    m_startFolder = QDir::currentPath();
    m_temp = std::make_unique<QTemporaryDir>();
    const QString install = m_temp->filePath(u"install"_s);
    // Makes just the two paths named in facts. There is no data/app.so: the recording platform
    // loads nothing, and the normal start is expected to pass without it.
    QDir().mkpath(install + u"/data/engine_assets"_s);
    QFile icu(install + u"/data/icudtl.dat"_s);
    QVERIFY(icu.open(QIODevice::WriteOnly));
    // QtTest reuses one test object for its functions and rows, so the steps and boxes of the case
    // before have to be cleared.
    m_platform = RecordingPlatform();
    m_platform.exeFolder = install.toStdString();
    // The "local" folder is only named, not made. The log tests therefore also depend on the
    // launcher making local/KorvelStudio itself.
    m_platform.dataFolder = m_temp->filePath(u"local"_s).toStdString();
}

// Leaves the installation folder before deleting it. In the other order the process would be
// standing in a folder that is being removed.
void TestStartupSequence::cleanup()
{
    QDir::setCurrent(m_startFolder);
    m_temp.reset();
}

// Gives an empty text when there is no log file, so a comparison with the expected lines fails
// cleanly instead of reading from an unopened file.
QString TestStartupSequence::logText() const
{
    QFile log(m_temp->filePath(u"local/KorvelStudio/startup.log"_s));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

void TestStartupSequence::logLineFormat_data()
{
    QTest::addColumn<LocalTime>("time");
    QTest::addColumn<QString>("line");
    QTest::newRow("padded") << LocalTime{2026, 1, 2, 3, 4, 5} << u"2026-01-02 03:04:05  hello\n"_s;
    QTest::newRow("two digits") << LocalTime{2026, 12, 31, 23, 59, 59} << u"2026-12-31 23:59:59  hello\n"_s;
    // The year is padded to four digits as well, which keeps the date at a fixed width: 999
    // becomes 0999.
    QTest::newRow("small year") << LocalTime{999, 1, 1, 0, 0, 0} << u"0999-01-01 00:00:00  hello\n"_s;
}

void TestStartupSequence::logLineFormat()
{
    QFETCH(LocalTime, time);
    QFETCH(QString, line);
    QCOMPARE(QString::fromStdString(startupLogLine(time, "hello")), line);
}

void TestStartupSequence::crashTextFormat_data()
{
    // The code is printed as eight upper-case hexadecimal digits, so 11 becomes 0x0000000B.
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << 0u << u"Studio crashed on startup (code 0x00000000)."_s;
    QTest::newRow("SIGSEGV") << 11u << u"Studio crashed on startup (code 0x0000000B)."_s;
    QTest::newRow("access violation") << 0xC0000005u << u"Studio crashed on startup (code 0xC0000005)."_s;
}

void TestStartupSequence::crashTextFormat()
{
    QFETCH(quint32, code);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(crashText(code)), text);
}

// Rows marked kept come back byte for byte; the others must come back empty. Most of the bad rows
// sit just past a limit of valid UTF-8.
void TestStartupSequence::utf8Arguments_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("kept");
    QTest::newRow("ascii") << QByteArray("--service-origin") << true;
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("two, three and four bytes") << QByteArray("\xc3\xa9\xe2\x86\x92\xf0\x9f\x8e\xb5") << true;
    // The four bytes are U+10FFFF, the highest code point. The row "past U+10FFFF" is one higher,
    // 0x110000, and has to be refused.
    QTest::newRow("last code point") << QByteArray("\xf4\x8f\xbf\xbf") << true;
    QTest::newRow("stray continuation") << QByteArray("a\x80") << false;
    // C0 AF would decode to 0x2F, a slash, which has a one-byte form. The next row hides the same
    // slash in three bytes.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false;
    QTest::newRow("overlong three bytes") << QByteArray("\xe0\x80\xaf") << false;
    // ED A0 80 would decode to U+D800, a surrogate half, which UTF-8 does not allow.
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
    QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
    // E2 opens a three-byte character but only one byte follows. The good "ok" before it is given
    // up too: an argument is kept whole or not at all.
    QTest::newRow("cut short") << QByteArray("ok\xe2\x86") << false;
    QTest::newRow("latin-1") << QByteArray("caf\xe9") << false;
}

void TestStartupSequence::utf8Arguments()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, kept);
    // The length is passed along, so the check cannot depend on a terminating zero.
    const std::string result = utf8OrEmpty(std::string_view(bytes.constData(), size_t(bytes.size())));
    QCOMPARE(QByteArray::fromStdString(result), kept ? bytes : QByteArray());
}

void TestStartupSequence::normalStartOpensTheWindowAndRunsTheLoop()
{
    m_platform.loopExit = 0;
    Launcher launcher(m_platform);
    // The third argument is Latin-1, not UTF-8. It should reach the engine as an empty string in
    // the same place, so that "last" keeps its position.
    const int code = launcher.run({"--service-origin", "https://a.example", "caf\xe9", "last"});

    QCOMPARE(code, 0);
    // The window is destroyed only after "end ui", so it is still alive when the user interface is
    // shut down.
    QCOMPARE(m_platform.steps, (QStringList{u"crash handler"_s, u"console"_s, u"begin ui"_s, u"create window"_s,
                                            u"message loop"_s, u"end ui"_s, u"window destroyed"_s}));
    QVERIFY(m_platform.quitOnClose);
    QCOMPARE(QDir::currentPath(), QString::fromStdString(m_platform.exeFolder.string()));
    QCOMPARE(logText(), u"2026-03-01 09:05:07  Starting Korvel Studio.\n2026-03-01 09:05:07  Window created.\n"_s);

    const EngineProject &project = *m_platform.project;
    // The engine gets relative paths, which work only because the working folder is the
    // executable's folder, as checked above.
    QCOMPARE(project.assetsFolder, std::filesystem::path("data/engine_assets"));
    QCOMPARE(project.icuDataFile, std::filesystem::path("data/icudtl.dat"));
    QCOMPARE(project.applicationLibrary, std::filesystem::path("data/app.so"));
    QCOMPARE(project.arguments, (std::vector<std::string>{"--service-origin", "https://a.example", "", "last"}));
    const WindowFrame &frame = *m_platform.frame;
    QCOMPARE(frame.title, std::string("Korvel Studio"));
    QCOMPARE((QList<int>{frame.x, frame.y, frame.width, frame.height}), (QList<int>{10, 10, 1280, 720}));
}

// The fault column is either one of three special words or a path to remove from the installation;
// failures() tells them apart.
void TestStartupSequence::failures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QStringList>("steps");

    const QString starting = u"Starting Korvel Studio."_s;
    const QString workingFolder = u"Could not set the working folder to the Studio directory."_s;
    // When the working folder cannot be set, the log holds just this one message: the "Starting"
    // line is expected only after that step. The log itself still works, as it lies under the data
    // folder.
    QTest::newRow("executable folder unknown")
        << u"no exe folder"_s << workingFolder << QStringList{workingFolder}
        << QStringList{u"crash handler"_s, u"console"_s, u"box"_s};
    QTest::newRow("executable folder gone")
        << u"exe folder gone"_s << workingFolder << QStringList{workingFolder}
        << QStringList{u"crash handler"_s, u"console"_s, u"box"_s};
    QTest::newRow("asset folder missing")
        << u"data/engine_assets"_s << u"incomplete"_s << QStringList{starting, u"incomplete"_s}
        << QStringList{u"crash handler"_s, u"console"_s, u"box"_s};
    QTest::newRow("ICU data missing")
        << u"data/icudtl.dat"_s << u"incomplete"_s << QStringList{starting, u"incomplete"_s}
        << QStringList{u"crash handler"_s, u"console"_s, u"box"_s};
    // Once the user interface has begun it must also be ended on failure, and the box comes before
    // that end.
    QTest::newRow("window not created")
        << u"no window"_s << u"no window"_s << QStringList{starting, u"no window"_s}
        << QStringList{u"crash handler"_s, u"console"_s, u"begin ui"_s, u"create window"_s, u"box"_s, u"end ui"_s};
}

void TestStartupSequence::failures()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    QFETCH(QStringList, log);
    QFETCH(QStringList, steps);

    // A fault that is none of the special words is taken as a path. remove_all returns how many
    // entries it deleted, so a mistyped path gives 0 and fails the row.
    if (fault == u"no exe folder"_s)
        m_platform.exeFolder.clear();
    else if (fault == u"exe folder gone"_s)
        m_platform.exeFolder /= "gone";
    else if (fault == u"no window"_s)
        m_platform.windowOpens = false;
    else
        QVERIFY(std::filesystem::remove_all(m_platform.exeFolder / fault.toStdString()) > 0);

    Launcher launcher(m_platform);
    QCOMPARE(launcher.run({}), 1);
    QCOMPARE(m_platform.steps, steps);
    const QString logPath = m_temp->filePath(u"local/KorvelStudio/startup.log"_s);
    QCOMPARE(m_platform.boxes, QStringList{message + u"\n\nLog: "_s + logPath});
    QStringList expectedLog;
    for (const QString &line : log)
        expectedLog << u"2026-03-01 09:05:07  "_s + line;
    // Each logged line ends in a line break, so the joined text needs one more at the end: two
    // messages give two line breaks.
    QCOMPARE(logText(), expectedLog.join(u'\n') + u'\n');
}

// An empty data folder means that there is no place for a log. The window is refused as well, so
// that a box appears and can be checked for the missing "Log:" part.
void TestStartupSequence::withoutDataFolderNothingIsLoggedAndBoxesNameNoLog()
{
    m_platform.dataFolder.clear();
    m_platform.windowOpens = false;
    Launcher launcher(m_platform);
    QCOMPARE(launcher.run({}), 1);
    QCOMPARE(m_platform.boxes, QStringList{u"no window"_s});
    QVERIFY(launcher.startupLogPath().empty());
    // This also holds when the folder was never made, as a missing directory lists no entries.
    QVERIFY(QDir(m_temp->filePath(u"local"_s)).isEmpty());
}

// Calls reportCrash by hand, in place of a crash handler. Launcher::current() has to work as soon
// as the object is built, without run(), so the log holds the crash line alone.
void TestStartupSequence::aCrashIsLoggedAndShown()
{
    Launcher launcher(m_platform);
    QCOMPARE(Launcher::current(), &launcher);
    Launcher::current()->reportCrash(0xC0000005u);
    const QString text = u"Studio crashed on startup (code 0xC0000005)."_s;
    QCOMPARE(m_platform.boxes, QStringList{text + u"\n\nLog: "_s + m_temp->filePath(u"local/KorvelStudio/startup.log"_s)});
    QCOMPARE(logText(), u"2026-03-01 09:05:07  "_s + text + u'\n');
}

KORVEL_TEST_CORE_MAIN(TestStartupSequence)
#include "tst_startup_sequence.moc"
