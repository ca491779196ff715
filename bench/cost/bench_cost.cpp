// What the console costs: its engine as the console drives it (signed in, the test tone as
// the microphone) beside the least GStreamer pipeline doing the same audio work, state by
// state, each in a child process of its own, interleaved round by round. Per state it
// prints CPU (% of one core), the ratio console / bare, threads, voluntary context
// switches per second and resident memory; then start-up to the sign-in screen beside a
// bare Qt window. Run it in a loopback-only network namespace:
//   unshare -n -- tests/support/in-netns build/bench/bench/cost/bench_cost [--rounds 5]
//       [--seconds 20] [--settle 5] [--cores 0,1] [--states armed,silent,live,tracks] [--startup 5]
//       [--sound shipped|plain]
// --sound: the console's voice filters, limiter and automatic level as it ships them
// (default), or all off as the tests start them.
// Goals: ratio ≤ 1.5× per state; RSS armed ≤ 70 MB; live with two MP3 tracks ≤ 1.2× the
// bare pipeline's RSS.
#include "await.h"
#include "bench_load.h"
#include "bench_support.h"
#include "cost_child.h"
#include "dev_service.h"
#include "signed_in.h"

#include "audio_files.h"

#include <QApplication>
#include <QDirIterator>
#include <QProcess>

#include <cmath>
#include <cstdio>
#include <map>

using namespace korvel;

namespace {

// Runs the console and a bare pipeline through the same states and compares what they use. main()
// picks a part by --role: without it, runParent() owns the local service, writes the MP3 files and
// calls measure() for one side at a time; as the console, runConsole() brings the engine into a
// state and serves until told to stop. Parent and child talk over pipes: the child's first stdout
// line says ready or why it failed, and closing its stdin ends it. measure() samples /proc at both
// ends of a window.
struct State {
    // Names the state on the command line, both in --states and in the --state handed to a child.
    const char *key;
    const char *title;
    bool silent;
    bool live;
    bool tracks;
};

// bench_cost_bare does not share this table: it compares the --state text itself and runs any key
// it does not know as armed. A new state must be added there too, or the two sides would do
// different work.
const State kStates[] = {
    {"armed", "signed in, mic armed, not live (tone)", false, false, false},
    {"silent", "signed in, mic armed, not live (silence)", true, false, false},
    {"live", "live, tone", false, true, false},
    {"tracks", "live, tone + two MP3 tracks", false, true, true},
};

// Returns a pointer into kStates, or null for an unknown key. The table is static, so the pointers
// stay valid and runParent() can use them as map keys.
const State *stateNamed(const QString &key)
{
    for (const State &state : kStates) {
        if (key == QLatin1String(state.key))
            return &state;
    }
    return nullptr;
}

// ---- the console side ----------------------------------------------------------------

int runConsole(QCoreApplication &app, const State &state, const QStringList &args)
{
    // Joins the service the parent already runs, so the ingest figures the parent reads are those
    // of this child's session.
    const auto service = test::DevService::attach(bench::argument(args, "--service"));
    auto auth = test::signedInOperator(*service);
    // Set before the controller is built on these preferences. Anything but "plain", a missing
    // option included, means the shipped sound.
    if (bench::argument(args, "--sound") != QLatin1String("plain"))
        test::shippedSound(auth->preferences());
    const QStringList mp3Files = bench::argumentsOf(args, "--mp3");
    // Holds a reference to *auth, so it is declared after it and destroyed before it.
    auto console = std::make_unique<ConsoleController>(*auth, test::answeringYes());
    console->start();
    // 20 s to arm, well inside the 60 s measure() waits for the first line, so the reason for a
    // failure still reaches the parent.
    const double deadline = bench::nowMs() + 20000;
    while ((console->loading() || !console->mixer.micArmed) && bench::nowMs() < deadline)
        bench::pause(50);
    if (!console->mixer.micArmed)
        return bench::childFailed(QStringLiteral("no standby: ") + console->statusText);
    if (state.live) {
        test::wait(console->_goLive());
        // Being on air is what counts, not merely that the call came back; without this check a
        // console that stayed off air would be measured as live.
        if (!console->onAir())
            return bench::childFailed(QStringLiteral("go live: ") + console->errorText.value_or(console->statusText));
    }
    if (state.tracks) {
        for (qsizetype i = 0; i < mp3Files.size(); ++i) {
            const QString id = QStringLiteral("mp3-%1").arg(i);
            // A track has to be in the queue before play() can name it by its id, "mp3-0" for the
            // first file.
            if (!test::wait(console->mixer.queueRaw(std::nullopt, id, mp3Files[i], id, QString())))
                return bench::childFailed(QStringLiteral("could not queue ") + mp3Files[i]);
            test::wait(console->mixer.play(id));
        }
    }
    // "ready" goes out only now, with the state reached. The teardown runs once the event loop has
    // ended, while auth and service are still alive.
    return bench::serveUntilStdinCloses(app, [&] { console->dispose(); });
}

// ---- the parent -----------------------------------------------------------------------

struct Snapshot {
    // A running total, like contextSwitches: measure() uses the difference between two snapshots,
    // while threads and rssKb are read as levels.
    double cpuS = 0;
    long contextSwitches = 0; // voluntary, summed over the threads alive
    int threads = 0;
    long rssKb = 0;
};

Snapshot snapshot(qint64 pid)
{
    Snapshot s;
    s.cpuS = bench::processCpuSeconds(pid);
    s.rssKb = bench::procStatusKb("VmRSS", QStringLiteral("/proc/%1/status").arg(pid));
    // The process's own status file counts the switches of its main thread alone, so the sum has
    // to visit the directory each thread has under task. If the process is gone there is nothing
    // to visit and threads stays 0.
    QDirIterator tasks(QStringLiteral("/proc/%1/task").arg(pid), QDir::Dirs | QDir::NoDotAndDotDot);
    while (tasks.hasNext()) {
        ++s.threads;
        // A plain count, despite the Kb in the helper's name.
        s.contextSwitches += bench::procStatusKb("voluntary_ctxt_switches", tasks.next() + QStringLiteral("/status"));
    }
    return s;
}

// One side's result for one round. NAN marks a figure that was not taken, as ingestSeconds is in
// the states that are not live.
struct Figures {
    double cpuPercent = NAN;
    double switchesPerS = NAN;
    int threads = 0;
    double rssMb = NAN;
    double ingestSeconds = NAN; // decoded at the ingest over the child's life (live only)
};

// What stays the same for all measurements of one invocation. The origin, the WHIP address and the
// MP3 files can be filled in only once the service runs.
struct Run {
    QString console; // this program
    QString bare;    // bench_cost_bare
    QString origin;
    QString whipUrl;
    // A comma-separated list for pinTo(); empty leaves the child unpinned.
    QString cores;
    QString sound; // the console's sound stages: "shipped" or "plain" (all off)
    QStringList mp3Files;
    int settleMs = 5000;
    int windowMs = 20000;
};

// Starts one child, waits for its state, samples it over the window and stops it. Returns nullopt
// when the child does not report ready. Blocks for at least the settle time plus the window, 25 s
// by default.
std::optional<Figures> measure(test::DevService &service, const Run &run, const State &state, bool bare)
{
    // Each child meets the service as seeded: signed out, the stream off air, no session.
    service.reset();
    QProcess child;
    const char *role = bare ? "bare" : "console";
    QStringList args{QStringLiteral("--state"), QLatin1String(state.key), QStringLiteral("--cores"), run.cores};
    if (bare)
        args << QStringLiteral("--whip") << run.whipUrl;
    else
        args << QStringLiteral("--role") << QStringLiteral("console") << QStringLiteral("--service") << run.origin
             << QStringLiteral("--sound") << run.sound;
    // Given in every state, but both children use the files only in the tracks state.
    for (const QString &file : run.mp3Files)
        args << QStringLiteral("--mp3") << file;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The console child learns of silence from this variable; the bare child's main() takes it
    // from --state.
    env.insert(QStringLiteral("KORVEL_AUDIO_SOURCE"), state.silent ? QStringLiteral("silence") : QStringLiteral("test"));
    child.setProcessEnvironment(env);
    // Keeps the child's log out of the pipe, so that the first line on stdout is its answer.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(bare ? run.bare : run.console, args);
    QByteArray said;
    const double deadline = bench::nowMs() + 60000;
    // Ends on a full line, after 60 s, or as soon as the child has exited, so a crash at start
    // does not cost the whole minute.
    while (!said.contains('\n') && bench::nowMs() < deadline && child.state() != QProcess::NotRunning) {
        child.waitForReadyRead(200);
        said += child.readAll();
    }
    // End of file on stdin is the child's signal to tear down in order. It is killed only if it
    // has not finished 15 s later.
    const auto stop = [&] {
        child.closeWriteChannel();
        if (!child.waitForFinished(15000)) {
            child.kill();
            child.waitForFinished(5000);
        }
    };
    if (!said.startsWith("ready")) {
        std::fprintf(stderr, "  %s %s: %s\n", role, state.key, said.isEmpty() ? "no answer" : said.trimmed().constData());
        stop();
        return std::nullopt;
    }
    // Lets the cost of starting and connecting pass before the first snapshot.
    bench::pause(run.settleMs);
    const qint64 pid = child.processId();
    const Snapshot a = snapshot(pid);
    const double start = bench::nowMs();
    bench::pause(run.windowMs);
    const Snapshot b = snapshot(pid);
    // The time that really passed, since the pause and the reading of /proc can overrun windowMs.
    const double seconds = (bench::nowMs() - start) / 1e3;
    Figures f;
    // 3 s of CPU time in a 20 s window gives 15 %. Threads busy on two cores at once can take it
    // above 100.
    f.cpuPercent = 100 * (b.cpuS - a.cpuS) / seconds;
    f.switchesPerS = double(b.contextSwitches - a.contextSwitches) / seconds;
    f.threads = b.threads;
    f.rssMb = double(b.rssKb) / 1024;
    if (state.live) {
        // Asked before stop(), while the child is still publishing. The service was reset above,
        // so the last session belongs to this child; no session at all counts as 0 s.
        const auto sessions = service.whipSessions();
        f.ingestSeconds = sessions.empty() ? 0 : sessions.back().value("decoded_seconds", 0.0);
    }
    stop();
    return f;
}

// Gives "median (min–max)", such as "12.3 (11.9–13.0)" for "%.1f". The format is applied three
// times and must take exactly one double.
QString range(const std::vector<double> &values, const char *format)
{
    const bench::Summary s = bench::summarize(values);
    return QString::asprintf(format, s.median) + QStringLiteral(" (") + QString::asprintf(format, s.min) + u'–'
        + QString::asprintf(format, s.max) + u')';
}

// Process start → the sign-in screen painted, beside a bare Qt window, offscreen.
void printStartup(const QString &dir, int runs)
{
    const QString bare = dir + QStringLiteral("/../startup/bench_startup_bare");
    const QString studio = dir + QStringLiteral("/../startup/bench_startup_studio");
    // --startup 0 ends up here as well, as does a value that is not a number.
    if (runs <= 0 || !QFile::exists(bare) || !QFile::exists(studio)) {
        std::printf("\nstart-up: build bench_startup_bare and bench_startup_studio, or run bench/startup/run.sh "
                    "BUILD_DIR\n");
        return;
    }
    const auto paintMs = [](const QString &program) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // No socket exists at this path, so a program that looks for the session bus cannot reach
        // the desktop's.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        // The start time in wall-clock seconds, read last because the environment must be complete
        // before start().
        env.insert(QStringLiteral("KORVEL_BENCH_T0"), QString::number(bench::nowMs(CLOCK_REALTIME) / 1e3, 'f', 6));
        process.setProcessEnvironment(env);
        process.start(program, {});
        process.waitForFinished(30000);
        const QByteArray out = process.readAllStandardOutput();
        const qsizetype at = out.indexOf("target_paint_ms=");
        // 16 is the length of "target_paint_ms=". The number runs to the next space, and trimmed()
        // drops the line end if it is the last field. Without the marker the run yields NAN.
        return at < 0 ? NAN : out.mid(at + 16).split(' ').value(0).trimmed().toDouble();
    };
    std::vector<double> bareMs, studioMs;
    // Alternates the two programs, so a slow spell of the machine touches both.
    for (int i = 0; i < runs; ++i) {
        bareMs.push_back(paintMs(bare));
        studioMs.push_back(paintMs(studio));
    }
    std::printf("\nstart-up, offscreen, %d runs each (bench/startup/run.sh adds xcb):\n", runs);
    std::printf("  bare Qt window painted       %s ms\n", qPrintable(range(bareMs, "%.0f")));
    std::printf("  sign-in screen painted       %s ms\n", qPrintable(range(studioMs, "%.0f")));
    std::printf("  ratio                        %.2f\n",
                bench::summarize(studioMs).median / bench::summarize(bareMs).median);
}

int runParent(const QStringList &args)
{
    const int rounds = bench::argument(args, "--rounds", QStringLiteral("5")).toInt();
    Run run;
    run.console = QCoreApplication::applicationFilePath();
    run.bare = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_cost_bare");
    run.cores = bench::argument(args, "--cores", QStringLiteral("0,1"));
    run.sound = bench::argument(args, "--sound", QStringLiteral("shipped"));
    run.settleMs = int(bench::argument(args, "--settle", QStringLiteral("5")).toDouble() * 1000);
    run.windowMs = int(bench::argument(args, "--seconds", QStringLiteral("20")).toDouble() * 1000);
    std::vector<const State *> states;
    // Checked before the service starts, so a typo fails at once. An empty part matches no state
    // either: "armed," exits with 2. A key given twice is measured twice a round, into the same
    // map entry.
    for (const QString &key : bench::argument(args, "--states", QStringLiteral("armed,silent,live,tracks")).split(u',')) {
        if (!stateNamed(key)) {
            std::fprintf(stderr, "unknown state %s (armed, silent, live, tracks)\n", qPrintable(key));
            return 2;
        }
        states.push_back(stateNamed(key));
    }
    bench::warnUnlessLoopbackOnly();

    test::DevService service;
    if (!service.isRunning()) {
        std::fprintf(stderr, "the local service did not start\n");
        return 2;
    }
    run.origin = service.origin();
    run.whipUrl = service.origin() + QStringLiteral("/whip/") + test::demoStreamUuid(service);
    // Music-like content, longer than the children live, at the program's rate.
    const int fileSeconds = (run.settleMs + run.windowMs) / 1000 + 30;
    const QString folder = qEnvironmentVariable("TMPDIR");
    for (const char *name : {"a", "b"}) {
        const QString path = QStringLiteral("%1/%2.mp3").arg(folder, QLatin1String(name));
        // 4800 samples at 48 kHz last 0.1 s, hence ten buffers per second of file: 550 for 55 s.
        if (!test::runToEnd(QStringLiteral("audiotestsrc wave=pink-noise volume=0.2 samplesperbuffer=4800 num-buffers=%1 ! "
                                           "audio/x-raw,rate=48000,channels=2 ! audioconvert ! lamemp3enc bitrate=192 ! "
                                           "filesink location=\"%2\"")
                                .arg(fileSeconds * 10)
                                .arg(path),
                            120)) {
            std::fprintf(stderr, "could not write the MP3 tracks (lamemp3enc)\n");
            return 2;
        }
        run.mp3Files << path;
    }

    std::printf("bench_cost: %d rounds, %.0f s settle + %.0f s window per side, cores %s, console's sound %s; "
                "%ld cores, load %.2f\n",
                rounds, run.settleMs / 1e3, run.windowMs / 1e3, qPrintable(run.cores), qPrintable(run.sound),
                ::sysconf(_SC_NPROCESSORS_ONLN),
                bench::Load::loadAverage());
    std::fflush(stdout);
    std::map<const State *, std::vector<Figures>> console, bare;
    std::map<const State *, std::vector<double>> ratios;
    for (int round = 1; round <= rounds; ++round) {
        for (const State *state : states) {
            // Each round the other side goes first, so neither always meets a warmer machine.
            const bool consoleFirst = round % 2;
            std::optional<Figures> c, b;
            for (int side = 0; side < 2; ++side) {
                // Round 1 is odd, so side 0 is the console; in round 2 the comparison flips and
                // side 0 is the bare pipeline.
                if ((side == 0) == consoleFirst)
                    c = measure(service, run, *state, false);
                else
                    b = measure(service, run, *state, true);
            }
            // A round counts only when both sides succeeded. This keeps the console, bare and
            // ratio vectors the same length, entry by entry from the same round.
            if (!c || !b)
                continue;
            console[state].push_back(*c);
            bare[state].push_back(*b);
            // The ratio is taken within the round, where both sides met similar conditions; the
            // summary then gives the median of these ratios, not the ratio of the medians.
            ratios[state].push_back(c->cpuPercent / b->cpuPercent);
            std::printf("  round %d %-7s console %5.1f %% %5.1f MB | bare %5.1f %% %5.1f MB | ratio %.2f", round,
                        state->key, c->cpuPercent, c->rssMb, b->cpuPercent, b->rssMb, ratios[state].back());
            if (state->live)
                std::printf(" | ingest decoded %.0f s / %.0f s", c->ingestSeconds, b->ingestSeconds);
            std::printf("\n");
            std::fflush(stdout);
        }
    }

    // Picks one double field by member pointer. threads is an int, so the table prints it
    // separately, from the last completed round.
    const auto column = [](const std::vector<Figures> &figures, double Figures::*field) {
        std::vector<double> values;
        for (const Figures &f : figures)
            values.push_back(f.*field);
        return values;
    };
    std::printf("\nmedian (range) over the rounds          console               bare\n");
    // Follows the order asked for; the maps are sorted by pointer.
    for (const State *state : states) {
        // operator[] adds an empty vector for a state without a completed round, so the reference
        // is valid and the check on c below covers b too.
        const auto &c = console[state];
        const auto &b = bare[state];
        std::printf("%s:\n", state->title);
        if (c.empty()) {
            std::printf("  no round completed\n");
            continue;
        }
        std::printf("  CPU, %% of one core        %-22s%s\n", qPrintable(range(column(c, &Figures::cpuPercent), "%.1f")),
                    qPrintable(range(column(b, &Figures::cpuPercent), "%.1f")));
        std::printf("  ratio console / bare      %s (goal ≤ 1.5)\n", qPrintable(range(ratios[state], "%.2f")));
        std::printf("  threads                   %-22d%d\n", c.back().threads, b.back().threads);
        std::printf("  voluntary switches/s      %-22s%s\n",
                    qPrintable(range(column(c, &Figures::switchesPerS), "%.0f")),
                    qPrintable(range(column(b, &Figures::switchesPerS), "%.0f")));
        const double rssC = bench::summarize(column(c, &Figures::rssMb)).median;
        const double rssB = bench::summarize(column(b, &Figures::rssMb)).median;
        std::printf("  RSS MB                    %-22s%s\n", qPrintable(range(column(c, &Figures::rssMb), "%.1f")),
                    qPrintable(range(column(b, &Figures::rssMb), "%.1f")));
        if (!state->live)
            std::printf("  RSS armed %.1f MB (goal ≤ 70 MB)\n", rssC);
        // Unlike the CPU ratio, this divides the two medians.
        if (state->tracks)
            std::printf("  RSS console / bare %.2f (goal ≤ 1.2)\n", rssC / rssB);
    }
    printStartup(QCoreApplication::applicationDirPath(), bench::argument(args, "--startup", QStringLiteral("5")).toInt());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList args = bench::arguments(argc, argv);
    const bool console = bench::argument(args, "--role") == QLatin1String("console");
    // Only the measured sides: the local service and this parent stay off their cores.
    if (console && !bench::pinTo(bench::argument(args, "--cores"))) {
        std::perror("sched_setaffinity");
        return 2;
    }
    bench::isolateEnvironment();
    // Set in the parent too, since measure() builds each child's environment from its own. The
    // platform has to be chosen before QApplication is constructed.
    qputenv("KORVEL_STUN_URL", "none");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!console) {
        QCoreApplication app(argc, argv);
        return runParent(args);
    }
    const State *state = stateNamed(bench::argument(args, "--state"));
    // Reported on stdout like any other failure, where measure() reads it.
    if (!state)
        return bench::childFailed(QStringLiteral("unknown state"));
    // The console's own process: widgets' application object, as the console has.
    QApplication app(argc, argv);
    return runConsole(app, *state, args);
}
