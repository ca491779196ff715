// The signed-in console screen against the local service, the microphone a test source:
//   - sign-in to the console drawn in standby (median of N rounds);
//   - CPU of the whole process idle (silent input, not live, nothing changing) and live
//     (test tone, meters moving), as a share of one core;
//   - resident memory with 3 queued tracks and 20 gallery photos shown;
//   - keystroke to paint in the song editor, live, with 20 songs of 8 slides on the board,
//     typed at 55 characters a second, with the machine idle and with every core busy.
// Run inside a loopback-only namespace (the WHIP ingest is local):
//   unshare -n -- tests/support/in-netns build/release/bench/console_screen/bench_console_screen
//       [--rounds N] [--seconds S] [--shots DIR]
// --shots saves what the operator sees in each state, at 960×640, 1280×720 and 1920×1080.
#include "await.h"
#include "bench_support.h"
#include "dev_service.h"

#include "console/console_controller.h"
#include "screens/console_screen.h"
#include "services/auth_state.h"
#include "theme/studio_theme.h"
#include "widgets/scripture_panel.h"
#include "widgets/song_panel.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include <QInputDevice>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPlainTextEdit>

#include <sys/resource.h>

#include <atomic>
#include <thread>

#include <cstdio>
#include <functional>

using namespace korvel;

namespace {

const QString kStandby = QStringLiteral("Standby — mixer armed. Queue tracks, then go live.");

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    const double until = bench::nowMs() + timeoutMs;
    while (!done()) {
        if (bench::nowMs() > until)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

double cpuSeconds(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Counts the layout passes the widgets ask for (a desk that lays itself out again on a meter
// tick shows here) and the area the widgets paint.
class WidgetWork : public QObject
{
public:
    int layouts = 0;
    double paintedPixels = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest) {
            ++layouts;
        } else if (event->type() == QEvent::Paint) {
            for (const QRect &r : static_cast<QPaintEvent *>(event)->region())
                paintedPixels += double(r.width()) * r.height();
        }
        return false;
    }
};

struct Cpu {
    double process = 0;    // % of one core, the whole process
    double mainThread = 0; // % of one core, the GUI thread alone (this one)
    double layoutsPerSecond = 0;
    double paintedMpxPerSecond = 0; // widget area painted, summed over every widget
};

// What the process and its main thread used over `seconds` of running the event loop.
Cpu cpuPercent(double seconds)
{
    WidgetWork work;
    qApp->installEventFilter(&work);
    const double cpu = cpuSeconds(RUSAGE_SELF);
    const double main = cpuSeconds(RUSAGE_THREAD);
    const double wall = bench::nowMs();
    bench::pause(int(seconds * 1000));
    const double elapsed = (bench::nowMs() - wall) / 1000;
    qApp->removeEventFilter(&work);
    return {(cpuSeconds(RUSAGE_SELF) - cpu) / elapsed * 100, (cpuSeconds(RUSAGE_THREAD) - main) / elapsed * 100,
            work.layouts / elapsed, work.paintedPixels / 1e6 / elapsed};
}

double rssMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return 0;
}

// Nudges the screen to draw again after a field was changed by hand.
void redraw(ConsoleController &c)
{
    emit c.broadcastChanged();
    emit c.libraryChanged();
    bench::pause(30);
}

class Shots
{
public:
    explicit Shots(QString folder)
        : m_folder(std::move(folder))
    {
        if (!m_folder.isEmpty())
            QDir().mkpath(m_folder);
    }
    bool enabled() const { return !m_folder.isEmpty(); }
    void take(QWidget &screen, const QString &name, QList<QSize> sizes = {{960, 640}, {1280, 720}, {1920, 1080}})
    {
        if (m_folder.isEmpty())
            return;
        for (const QSize &size : sizes) {
            screen.resize(size);
            bench::pause(120); // layouts settle, meters animate
            screen.grab().save(QStringLiteral("%1/%2-%3.png").arg(m_folder, name).arg(size.width()));
        }
        screen.resize(1280, 720);
    }

private:
    QString m_folder;
};

QString makePhoto(const QString &folder, int index)
{
    QImage image(1600, 1200, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(image.rect(), QColor::fromHsv((index * 37) % 360, 140, 180));
    p.setPen(Qt::white);
    QFont font;
    font.setPixelSize(300);
    p.setFont(font);
    p.drawText(image.rect(), Qt::AlignCenter, QString::number(index + 1));
    p.end();
    const QString path = QStringLiteral("%1/photo-%2.jpg").arg(folder).arg(index);
    image.save(path, "JPEG", 85);
    return path;
}

QString songOfEightSlides(int song)
{
    QStringList slides;
    for (int slide = 0; slide < 8; ++slide)
        slides << QStringLiteral("Verse %1 of hymn %2, the first line\nand the second line of it").arg(slide + 1).arg(song + 1);
    return slides.join(QStringLiteral("\n\n"));
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

struct KeystrokeTimes {
    std::vector<double> idle, busy;
};

// Notes when each key is handled by the editor and when the editor next paints.
class KeystrokeWatch : public QObject
{
public:
    std::vector<double> handled, painted;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress)
            handled.push_back(bench::nowMs());
        else if (event->type() == QEvent::Paint)
            while (painted.size() < handled.size())
                painted.push_back(bench::nowMs());
        return QObject::eventFilter(watched, event);
    }
};

// Eight slides of lyrics typed into `editor` at 55 characters a second. The keys arrive
// from another thread at their own times, as from a keyboard, whatever the window is doing;
// each key's time runs from its arrival to the editor's next paint.
std::vector<double> typeLyrics(QPlainTextEdit &editor)
{
    const QString text = songOfEightSlides(99);
    KeystrokeWatch watch;
    editor.setFocus();
    editor.installEventFilter(&watch);
    editor.viewport()->installEventFilter(&watch);
    constexpr double kInterval = 1000.0 / 55;
    std::atomic<int> sent{0};
    QInputDevice::primaryKeyboard(); // made here: a key event made elsewhere would make it on its thread
    std::vector<double> postedAt(size_t(text.size()));
    std::thread keyboard([&] {
        const double start = bench::nowMs();
        for (qsizetype i = 0; i < text.size(); ++i) {
            const double due = start + double(i) * kInterval;
            while (bench::nowMs() < due)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            const QChar ch = text.at(i);
            const bool enter = ch == QLatin1Char('\n');
            postedAt[size_t(i)] = bench::nowMs();
            QCoreApplication::postEvent(&editor, new QKeyEvent(QEvent::KeyPress, enter ? Qt::Key_Return : 0,
                                                                Qt::NoModifier, enter ? QStringLiteral("\r") : QString(ch)));
            QCoreApplication::postEvent(&editor, new QKeyEvent(QEvent::KeyRelease, enter ? Qt::Key_Return : 0,
                                                                Qt::NoModifier, enter ? QStringLiteral("\r") : QString(ch)));
            sent = int(i + 1);
        }
    });
    waitFor([&] { return sent == text.size() && watch.painted.size() == size_t(text.size()); }, 60000);
    keyboard.join();
    editor.viewport()->removeEventFilter(&watch);
    editor.removeEventFilter(&watch);
    std::vector<double> times;
    for (size_t i = 0; i < watch.painted.size(); ++i)
        times.push_back(watch.painted[i] - postedAt[i]);
    return times;
}

// Runs `work` while one spinning thread per core competes with it.
template <typename Work>
auto whileCoresAreBusy(Work work)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> spinners;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
        spinners.emplace_back([&stop] {
            volatile double x = 1;
            while (!stop)
                x = x * 1.0000001 + 1e-9;
        });
    auto result = work();
    stop = true;
    for (std::thread &t : spinners)
        t.join();
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    bench::isolateEnvironment();
    qputenv("KORVEL_AUDIO_SOURCE", "test");
    qputenv("KORVEL_STUN_URL", "none");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    StudioTheme::dark().apply(app);
    int rounds = 10;
    double seconds = 10;
    QString shotsFolder;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--rounds"))
            rounds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toDouble();
        else if (args[i] == QLatin1String("--shots"))
            shotsFolder = args[i + 1];
    }
    Shots shots(shotsFolder);

    test::DevService service;
    if (!service.isRunning()) {
        std::fprintf(stderr, "the local service did not start\n");
        return 2;
    }

    // Sign-in to the console drawn in standby; the tour is taken as seen.
    std::vector<double> signIn;
    for (int round = 0; round < rounds; ++round) {
        AuthState auth(service.origin());
        auth.preferences().setText(StudioTutorialStore::completedKey, QStringLiteral("true"));
        const double start = bench::nowMs();
        test::wait(auth.login(test::DevService::demoEmail(), test::DevService::demoPassword()));
        ConsoleScreen screen(auth);
        screen.resize(1280, 720);
        screen.show();
        if (!waitFor([&] { return screen.controller().statusText == kStandby; }, 15000)) {
            std::fprintf(stderr, "  did not reach standby: %s\n", qPrintable(screen.controller().statusText));
            return 1;
        }
        screen.repaint();
        signIn.push_back(bench::nowMs() - start);
        std::fprintf(stderr, "  round %2d: sign-in to standby drawn %.1f ms\n", round + 1, signIn.back());
        bench::pause(300); // the retired engine finishes stopping
    }

    AuthState auth(service.origin());
    auth.preferences().setText(StudioTutorialStore::completedKey, QStringLiteral("true"));
    test::wait(auth.login(test::DevService::demoEmail(), test::DevService::demoPassword()));

    // Idle: the same console on a silent source, not live.
    qputenv("KORVEL_AUDIO_SOURCE", "silence");
    Cpu idle;
    {
        ConsoleScreen screen(auth);
        screen.resize(1280, 720);
        screen.show();
        waitFor([&] { return screen.controller().statusText == kStandby; }, 15000);
        bench::pause(1500);
        idle = cpuPercent(seconds);
    }
    bench::pause(300);
    qputenv("KORVEL_AUDIO_SOURCE", "test");

    // The run ends the broadcast without a person to answer End's question.
    ConsolePlatform platform = ConsolePlatform::desktop();
    platform.confirmStop = [](QString, QString, QString, QString) -> QCoro::Task<bool> { co_return true; };
    ConsoleScreen screen(auth, platform);
    ConsoleController &c = screen.controller();
    screen.resize(1280, 720);
    screen.show();
    shots.take(screen, QStringLiteral("01-loading"), {{1280, 720}});
    waitFor([&] { return c.statusText == kStandby && c.libraryAssets().size() == 3; }, 15000);
    shots.take(screen, QStringLiteral("02-standby"));

    // Three queued tracks: one loading, one ready, one playing.
    for (const LibraryAsset &asset : QList<LibraryAsset>(c.libraryAssets()))
        test::wait(c._queueAsset(asset));
    waitFor([&] { return c.mixer.tracks.size() == 3 && c.mixer.tracks[0].ready; }, 15000);
    test::wait(c._playQueued(c.mixer.tracks[0].id));
    if (c.mixer.tracks.size() == 3) {
        c.mixer.tracks[2].ready = false; // shown as still loading
        redraw(c);
    }
    shots.take(screen, QStringLiteral("03-three-tracks"));

    c.run(c._goLive());
    bench::pause(10);
    shots.take(screen, QStringLiteral("04-going-live"), {{1280, 720}});
    if (!waitFor([&] { return c.onAir(); }, 15000)) {
        std::fprintf(stderr, "did not go live: %s\n", qPrintable(c.errorText.value_or(c.statusText)));
        return 1;
    }
    bench::pause(1500);
    const Cpu live = cpuPercent(seconds);
    shots.take(screen, QStringLiteral("05-on-air"));
    if (shots.enabled()) {
        test::wait(c._toggleRecording());
        bench::pause(1200);
        shots.take(screen, QStringLiteral("05-recording"), {{1280, 720}});
        test::wait(c._toggleRecording());
    }

    // Twenty songs of eight slides and twenty photos, shown in the Advance workspace.
    for (int i = 0; i < 20; ++i)
        test::wait(auth.client().songStore(c.selectedStream()->uuid, songOfEightSlides(i),
                                           QStringLiteral("Hymn %1").arg(i + 1)));
    QTemporaryDir photos;
    for (int i = 0; i < 20; ++i)
        test::wait(auth.client().uploadGalleryImage(c._openEventId(), makePhoto(photos.path(), i), c.selectedStream()->uuid));
    test::wait(c._refreshGallery());
    c.showWorkspace(StudioWorkspace::advance);
    bench::pause(3000);
    const double memory = rssMb();
    shots.take(screen, QStringLiteral("06-advance"), {{960, 640}, {1280, 720}, {1920, 1080}, {1000, 720}});
    if (shots.enabled()) {
        // The board in use: a passage on the listen page, a search under way, a song open.
        if (auto *scripture = screen.findChild<ScripturePanel *>()) {
            ScriptureBoard &board = scripture->board();
            test::wait(board._show(QStringLiteral("John 3:16")));
            scripture->queryField()->setText(QStringLiteral("love"));
            board._scheduleSuggest(QStringLiteral("love"));
            bench::pause(800);
            board.pendingRef = QStringLiteral("Romans 8:28");
            scripture->refresh();
        }
        shots.take(screen, QStringLiteral("06-board-scripture"), {{960, 640}, {1280, 720}});
        if (auto *songs = screen.findChild<SongPanel *>()) {
            test::wait(songs->board()._cueSong(songs->board().songs.first(), 1));
            songs->openForm(songs->board().songs.first());
            bench::pause(600);
        }
        shots.take(screen, QStringLiteral("06-board-song"), {{960, 640}, {1280, 720}});
    }
    KeystrokeTimes typing;
    if (auto *songs = screen.findChild<SongPanel *>()) {
        songs->openForm(std::nullopt);
        bench::pause(300);
        typing.idle = typeLyrics(*songs->bodyField());
        songs->bodyField()->clear();
        bench::pause(300);
        typing.busy = whileCoresAreBusy([&] { return typeLyrics(*songs->bodyField()); });
        songs->board()._closeForm();
    }
    c.showWorkspace(StudioWorkspace::live);

    test::wait(c._pause());
    shots.take(screen, QStringLiteral("07-paused"), {{1280, 720}});
    c.errorText = QStringLiteral("Publish failed — event is open. Fix the issue, then Resume.");
    redraw(c);
    shots.take(screen, QStringLiteral("08-error-line"), {{1280, 720}});
    c.errorText.reset();
    test::wait(c.mixer.clearTracks());
    redraw(c);
    shots.take(screen, QStringLiteral("09-empty-queue"), {{1280, 720}});
    if (shots.enabled()) {
        // Every step of the tour, walked with Next.
        c.showTour();
        for (int step = 0; step < int(studioTourSteps().size()); ++step) {
            bench::pause(200);
            shots.take(screen, QStringLiteral("10-tour-%1").arg(step + 1, 2, 10, QLatin1Char('0')));
            if (auto *next = screen.findChild<QPushButton *>(QStringLiteral("studio-tour-next")))
                next->click();
        }
    }
    test::wait(c._end());

    const auto s = bench::summarize(signIn);
    std::printf("console screen\n");
    std::printf("  sign-in to standby drawn, %d rounds (ms)  min %7.1f median %7.1f max %7.1f\n", rounds, s.min,
                s.median, s.max);
    for (const auto &[name, cpu] : {std::pair{"idle (silent, not live)", idle}, std::pair{"live (tone, meters moving)", live}})
        std::printf("  CPU %-26s %.0f s  %6.2f %% of one core, main thread %6.2f %%, %5.1f layout requests/s, "
                    "%6.2f Mpx/s painted\n",
                    name, seconds, cpu.process, cpu.mainThread, cpu.layoutsPerSecond, cpu.paintedMpxPerSecond);
    std::printf("  RSS, 3 queued tracks + 20 gallery photos  %6.1f MB\n", memory);
    for (const auto &[load, times] : {std::pair{"idle", typing.idle}, std::pair{"cores busy", typing.busy}}) {
        if (times.empty())
            continue;
        const auto k = bench::summarize(times);
        std::printf("  keystroke to paint, song editor, %-10s median %5.1f p95 %5.1f max %5.1f ms (%zu keys)\n",
                    load, k.median, percentile(times, 0.95), k.max, times.size());
    }
    return 0;
}
