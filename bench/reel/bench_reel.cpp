// A reel opened in the gallery viewer and closed again, N times in one process: resident
// memory before, while it plays, and after the viewer is gone.
// Usage: bench_reel [--formats mp4,webm] [--opens 1,5] [--size 1280x720] [--seconds 10]
//                   [--play-seconds 3] [--settle-ms 2000] [--no-pulse]
// Each format and count runs in a fresh copy of this program, so what one case leaves
// behind is not counted in the next.
#include "audio_files.h"
#include "bench_support.h"
#include "pulse_server.h"

#include "media/video_player.h"
#include "services/async.h"
#include "theme/studio_theme.h"
#include "widgets/gallery_lightbox.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <QWindow>

#include <gst/gst.h>
#include <malloc.h>

#include <cstdio>
#include <optional>

using namespace korvel;

namespace {

// anonMb counts anonymous pages such as the heap, without the mapped files and libraries that
// rssMb includes.
struct Memory {
    double rssMb = 0, anonMb = 0;
    long threads = 0;
};

// Threads is a plain count in the process status, so it is not divided by 1024 as the kilobyte
// figures are.
Memory memory()
{
    return {bench::procStatusKb("VmRSS") / 1024.0, bench::procStatusKb("RssAnon") / 1024.0,
            bench::procStatusKb("Threads")};
}

// Pieces of a GStreamer pipeline description, which writeReel joins into one.
struct Format {
    QString video; // encoder and parser; %1 is the bit rate
    QString audio;
    QString mux;
    QString label;
};

// Both video encoders take their rate in bits per second, so one number serves either. A key frame
// at least every 60 frames is one every 2 s at 30 frames a second. An unknown name gives nullopt,
// which main reports.
std::optional<Format> format(const QString &name)
{
    if (name == QLatin1String("mp4"))
        return Format{QStringLiteral("openh264enc bitrate=%1 gop-size=60 ! h264parse"),
                      QStringLiteral("avenc_aac bitrate=128000 ! aacparse"), QStringLiteral("mp4mux"),
                      QStringLiteral("H.264 + AAC in MP4")};
    if (name == QLatin1String("webm"))
        return Format{QStringLiteral("vp8enc deadline=1 cpu-used=8 keyframe-max-dist=60 target-bitrate=%1"),
                      QStringLiteral("opusenc"), QStringLiteral("webmmux"), QStringLiteral("VP8 + Opus in WebM")};
    return std::nullopt;
}

// A moving test picture with a tone, 30 frames a second, as a phone would post it.
bool writeReel(const Format &f, const QString &path, QSize size, int seconds)
{
    const int bitrate = size.width() >= 1920 ? 8000000 : 4000000;
    // The bit rate goes into the video piece before that piece is inserted: arg() replaces the
    // lowest marker left, so a remaining %1 would swallow the next value. The last three go in
    // together, so a percent sign in the path is not taken for a marker. The audio count is
    // rounded up to outlast the picture: 10 s gives 468 + 1 buffers of 1024 samples, or 10.005 s.
    // The queues let the muxer wait on one branch without stalling the other.
    const QString description =
        QStringLiteral("videotestsrc num-buffers=%1 pattern=smpte horizontal-speed=4 ! "
                       "video/x-raw,width=%2,height=%3,framerate=30/1 ! videoconvert ! %4 ! queue ! mux. "
                       "audiotestsrc num-buffers=%5 samplesperbuffer=1024 wave=sine freq=440 ! "
                       "audio/x-raw,rate=48000,channels=2 ! audioconvert ! %6 ! queue ! mux. "
                       "%7 name=mux ! filesink location=\"%8\"")
            .arg(seconds * 30)
            .arg(size.width())
            .arg(size.height())
            .arg(f.video.arg(bitrate))
            .arg(seconds * 48000 / 1024 + 1)
            .arg(f.audio, f.mux, path);
    return test::runToEnd(description, 300);
}

// Lets a plain polling loop see when a coroutine has finished. The flag must outlive the task, so
// runCase waits for it before the round ends.
QCoro::Task<> noteEnd(QCoro::Task<> task, bool *ended)
{
    co_await std::move(task);
    *ended = true;
}

// One case in this process: prints a line of figures, returns the exit status.
int runCase(const QString &reel, int opens, int playSeconds, int settleMs)
{
    StudioTheme::dark().apply(*qApp);
    // The console's engine has GStreamer loaded long before a reel is opened.
    gst_init(nullptr, nullptr);
    QWidget host;
    host.resize(1400, 1000);
    host.show();
    // Waits up to 5 s (100 × 50 ms) for the window to be exposed, then goes on regardless. The
    // handle is null until the native window exists.
    for (int wait = 0; wait < 100 && !(host.windowHandle() && host.windowHandle()->isExposed()); ++wait)
        bench::pause(50);
    bench::pause(1000);
    // Taken after the theme, GStreamer and the host window are in place, so their cost is not
    // charged to the viewer.
    const Memory before = memory();
    double peak = 0;
    std::vector<double> after;
    std::vector<double> fps;
    for (int round = 0; round < opens; ++round) {
        GalleryItem item;
        item.id = round + 1;
        item.type = QStringLiteral("video");
        item.url = QUrl::fromLocalFile(reel).toString();
        bool ended = false;
        spawn(noteEnd(showGalleryLightbox(&host, item), &ended));
        // Found as a child of the host, so the viewer must exist by the time spawn returns. The
        // QPointer turns null when the viewer is destroyed, which the check after closing relies
        // on.
        QPointer<GalleryLightbox> box = host.findChild<GalleryLightbox *>();
        const double deadline = bench::nowMs() + 20000;
        // Ends on a ready video, an error, a vanished viewer or 20 s, whichever comes first; the
        // test below sorts out which.
        while (box && !box->state().videoReady && !box->state().videoError && bench::nowMs() < deadline)
            bench::pause(20);
        if (!box || !box->state().videoReady) {
            std::fprintf(stderr, "the reel did not start: %s\n",
                         box && box->state().videoError ? qPrintable(*box->state().videoError) : "timed out");
            return 1;
        }
        int frames = 0;
        // With the host as context, a signal from another thread is queued to this one, so the
        // plain counter needs no lock.
        QObject::connect(box->state().videoController.get(), &VideoPlayer::frameChanged, &host, [&] { ++frames; });
        const double start = bench::nowMs();
        // The peak is the highest of readings 200 ms apart, taken over all rounds. The frame rate
        // uses the time that really passed, since the last pause can overrun playSeconds.
        while (bench::nowMs() - start < playSeconds * 1000.0) {
            bench::pause(200);
            peak = std::max(peak, memory().rssMb);
        }
        fps.push_back(frames / ((bench::nowMs() - start) / 1000));
        box->reject();
        // The coroutine has to finish before this round's flag goes out of scope.
        while (!ended)
            bench::pause(10);
        bench::pause(settleMs);
        // A viewer still alive here would make the memory figure one of an open viewer, so the
        // case fails instead.
        if (box) {
            std::fprintf(stderr, "the viewer was not destroyed\n");
            return 1;
        }
        after.push_back(memory().rssMb);
    }
    // Read before malloc_trim, so the difference from the trimmed figure shows how much was free
    // heap that glibc was holding, not memory still in use.
    const Memory closed = memory();
    ::malloc_trim(0);
    const Memory trimmed = memory();
    // The parent parses this line with field(), so the names must match there, and it has to stay
    // the last line on standard output.
    std::printf("before=%.1f before_anon=%.1f before_threads=%ld peak=%.1f", before.rssMb, before.anonMb,
                before.threads, peak);
    for (size_t i = 0; i < after.size(); ++i)
        std::printf(" after%zu=%.1f", i + 1, after[i]);
    std::printf(" after_anon=%.1f after_threads=%ld trimmed=%.1f fps=%.1f\n", closed.anonMb, closed.threads,
                trimmed.rssMb, bench::summarize(fps).median);
    return 0;
}

// Matches the name together with its equals sign, so "after1" does not pick up "after10" and
// "before" does not pick up "before_anon". A missing field gives -1.
double field(const QByteArray &line, const QByteArray &name)
{
    for (const QByteArray &pair : line.split(' ')) {
        if (pair.startsWith(name + '='))
            return pair.mid(name.size() + 1).toDouble();
    }
    return -1;
}

// Falls back when the option is absent or has no value after it. Empty parts are dropped, so an
// empty fallback gives an empty list, which is how main knows that --case was not given.
QStringList listOption(const QStringList &args, const QString &name, const QString &fallback)
{
    const qsizetype at = args.indexOf(name);
    return (at >= 0 && at + 1 < args.size() ? args[at + 1] : fallback).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

// The fallback covers a missing option or value only; text that is not a number gives 0.
int intOption(const QStringList &args, const QString &name, int fallback)
{
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    // Copied before an application object exists, because the arguments decide which kind is
    // needed: QApplication for a case with widgets, QCoreApplication for the parent that starts
    // the cases.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const int playSeconds = intOption(args, QStringLiteral("--play-seconds"), 3);
    const int settleMs = intOption(args, QStringLiteral("--settle-ms"), 2000);
    const QStringList oneCase = listOption(args, QStringLiteral("--case"), QString());
    // A child gets exactly two parts, the reel's path and the number of opens, and leaves main
    // here. The environment set up below is made once by the parent, and the children inherit it.
    if (oneCase.size() == 2) {
        QApplication app(argc, argv);
        return runCase(oneCase[0], oneCase[1].toInt(), playSeconds, settleMs);
    }

    bench::isolateEnvironment();
    QCoreApplication app(argc, argv);
    const QStringList formats = listOption(args, QStringLiteral("--formats"), QStringLiteral("mp4,webm"));
    const QStringList opens = listOption(args, QStringLiteral("--opens"), QStringLiteral("1,5"));
    const QStringList size = listOption(args, QStringLiteral("--size"), QStringLiteral("1280x720")).value(0).split('x');
    const QSize frame(size.value(0).toInt(), size.value(1).toInt());
    const int seconds = intOption(args, QStringLiteral("--seconds"), 10);
    // Declared at this level so that the server outlives the children started below.
    std::optional<test::PulseServer> pulse;
    if (!args.contains(QStringLiteral("--no-pulse"))) {
        pulse.emplace();
        if (!pulse->isRunning())
            std::fprintf(stderr, "warning: no private PulseAudio server; the sound goes where GStreamer finds\n");
    }
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    loadavg.open(QIODevice::ReadOnly);
    std::printf("machine: %d cores, load %s\n", QThread::idealThreadCount(),
                loadavg.readAll().split(' ').mid(0, 3).join(' ').constData());
    std::printf("each case: a fresh process, the viewer over a shown 1400x1000 window (%s), the reel played "
                "%d s per open, RSS %d ms after each close\n\n",
                qPrintable(qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("default platform"))), playSeconds,
                settleMs);
    // A failed case sets this to 1 and the others still run. An unknown format or a reel that
    // cannot be written ends the program at once.
    int status = 0;
    for (const QString &name : formats) {
        const std::optional<Format> f = format(name);
        if (!f) {
            std::fprintf(stderr, "unknown format %s (mp4 or webm)\n", qPrintable(name));
            return 2;
        }
        // Written once per format and shared by its cases, then removed after the last count.
        const QString reel = QDir::temp().filePath(QStringLiteral("reel.%1").arg(name));
        if (!writeReel(*f, reel, frame, seconds)) {
            std::fprintf(stderr, "could not write the %s reel\n", qPrintable(name));
            return 1;
        }
        std::printf("%s %dx%d, 30 fps, %d s, %.1f MB\n", qPrintable(f->label), frame.width(), frame.height(), seconds,
                    QFileInfo(reel).size() / 1e6);
        std::printf("  opens  before  playing(peak)  after 1st  after last  stays  after malloc_trim  "
                    "stays (anon)  threads  frames/s\n");
        for (const QString &count : opens) {
            QProcess child;
            // Errors from the child go straight to the terminal, while its standard output is kept
            // for parsing.
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--case"), reel + QLatin1Char(',') + count, QStringLiteral("--play-seconds"),
                         QString::number(playSeconds), QStringLiteral("--settle-ms"), QString::number(settleMs)});
            // No time limit: five opens with the default 3 s of play and 2 s of settling already
            // take 25 s plus start-up, close to QProcess's default wait of 30 s.
            child.waitForFinished(-1);
            // Only the last line holds the figures; anything printed earlier is skipped. Without
            // trimming, the final newline would leave an empty last part.
            const QByteArray line = child.readAllStandardOutput().trimmed().split('\n').last();
            if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
                std::printf("  %5s  failed (%s)\n", qPrintable(count),
                            child.exitStatus() == QProcess::NormalExit ? "exit" : "crashed");
                status = 1;
                continue;
            }
            const double before = field(line, "before");
            // The count's own text names the last round: 5 reads "after5". With a count of 1 the
            // first and last columns are the same figure.
            const double last = field(line, "after" + count.toLatin1());
            std::printf("  %5s  %6.1f  %13.1f  %9.1f  %10.1f  %+5.1f  %17.1f  %+12.1f  %3.0f → %-3.0f  %8.1f\n",
                        qPrintable(count), before, field(line, "peak"), field(line, "after1"), last, last - before,
                        field(line, "trimmed"), field(line, "after_anon") - field(line, "before_anon"),
                        field(line, "before_threads"), field(line, "after_threads"), field(line, "fps"));
        }
        QFile::remove(reel);
    }
    std::printf("\nMB of VmRSS; stays = after last − before. after malloc_trim: the same process once glibc "
                "returned its free heap.\n");
    return status;
}
