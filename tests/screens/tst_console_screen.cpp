// The console screen offscreen: its pure rules, and its views on a real controller
// against the local service, with the engine on a test tone in a network namespace.
#include "shown_dialog.h"
#include "audio_files.h"
#include "console/console_controller.h"
#include "dev_service.h"
#include "signed_in.h"
#include "paint_probe.h"
#include "screens/advance_panel.h"
#include "screens/advance_strip.h"
#include "screens/broadcast_bar.h"
#include "screens/console_screen.h"
#include "screens/console_top_bar.h"
#include "screens/mixer_panel.h"
#include "screens/studio_tour_overlay.h"
#include "services/auth_state.h"
#include "engine/studio_mixer.h"
#include "platform/dialogs.h"
#include "test_environment.h"
#include "widgets/desk_controls.h"
#include "widgets/desk_meters.h"
#include "widgets/elided_label.h"
#include "widgets/level_meter.h"
#include "widgets/scripture_panel.h"
#include "widgets/song_panel.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QFile>
#include <QImage>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include <map>

using namespace korvel;
using test::kStandby;
using test::DevService;

namespace {


// A seed with the given number of streams.
QString writeSeed(const QTemporaryDir &folder, int streams)
{
    // Built as an explicit array so that a count of zero still writes {"streams":[]}; a
    // default-constructed json value would dump as null instead of an empty list.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // The index becomes the last digit of the uuid's first group while the title counts from one:
    // i = 0 gives 00000000-… with "Stream 1", i = 1 gives 00000001-… with "Stream 2". The group
    // keeps its eight characters up to i = 9.
    for (int i = 0; i < streams; ++i)
        list.push_back({{"uuid", QStringLiteral("0000000%1-1d3a-4f5b-9c7e-2a1b3c4d5e6f").arg(i).toStdString()},
                        {"title", QStringLiteral("Stream %1").arg(i + 1).toStdString()}});
    // The count is part of the name, so seeds of different sizes can lie in one folder without
    // overwriting each other.
    const QString path = folder.filePath(QStringLiteral("seed-%1.json").arg(streams));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray::fromStdString(nlohmann::ordered_json{{"streams", list}}.dump()));
    return path;
}

} // namespace

// Tests of the console's rules and of the whole console. One service lives for the class; init()
// resets it and signs in again before each test or data row. Most screen tests go through
// openConsole(), which hands back a console that has reached its expected status, then act through
// widgets or controller coroutines and poll for the outcome. The members below script what
// platform() answers in place of desktop dialogs.
class TestConsoleScreen : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevService> m_service;
    // Declared after the service, so it is destroyed before it; cleanup() also drops it after each
    // test, before the next init() resets the service.
    std::unique_ptr<AuthState> m_auth;
    // Two entries for each removal question, the title and then the text, so one question leaves a
    // size of 2.
    QStringList m_questions;
    bool m_askForReal = false; // the broadcast's questions open the real dialog
    bool m_removeAnswer = false; // what the removal question answers
    // What the next file pick returns. A test sets it just before the upload it drives; left
    // empty, the pick yields no file.
    std::optional<PickedFile> m_nextPick;

    // The console's platform hooks, answered by this object instead of the desktop. The lambdas
    // capture `this` and read the members when they are called, so a test may change an answer
    // after the console is open, but no console may outlive the test object.
    ConsolePlatform platform()
    {
        ConsolePlatform p;
        // The pick is used up by the call: std::exchange takes it and leaves nullopt, so a second
        // pick in the same test gets no file unless the test sets another.
        p.pickFile = [this](PickKind, QStringList) { return test::answered(std::exchange(m_nextPick, std::nullopt)); };
        // Records the question before answering it, so a test can check the wording even when the
        // answer is no.
        p.confirmRemoval = [this](QString title, QString text) {
            m_questions << title << text;
            return test::answered(m_removeAnswer);
        };
        // A plain function that passes a task on, not a coroutine: m_askForReal is read at the
        // moment of asking, so changing it later does not affect a question already put.
        p.confirmStop = [this](QString title, QString text, QString keep, QString accept) -> QCoro::Task<bool> {
            if (!m_askForReal)
                return test::answered(true);
            return askToConfirm(title, text, keep, accept);
        };
        p.share = [](QString) { return test::answered(); };
        p.showGalleryLightbox = [](GalleryItem) { return test::answered(); };
        return p;
    }

    // Opens a console on the given session and waits up to 15 s for its status text to become
    // `status`. When the wait fails the test is marked failed, yet the screen is still returned,
    // because the macro leaves just the inner lambda and not this function.
    std::unique_ptr<ConsoleScreen> openConsole(AuthState &auth, const QString &status = kStandby)
    {
        auto screen = std::make_unique<ConsoleScreen>(auth, platform());
        screen->resize(1280, 720);
        screen->show();
        // Five seconds is well inside the 15 s that the tests allow for getting on air, so a
        // go-live that runs into this limit has ended before the test's own wait gives up.
        screen->controller().mixer.goLiveLimit = std::chrono::seconds(5);
        // The QTRY macros leave their function with a bare `return` on failure, which does not
        // compile in one that returns a value. The void lambda gives them something to return
        // from.
        [&] { QTRY_COMPARE_WITH_TIMEOUT(screen->controller().statusText, status, 15000); }();
        return screen;
    }

    // Searches the whole tree under `root` by object name and type and gives nullptr when nothing
    // matches. Hidden widgets are found too, which is why the tests ask isVisible() separately,
    // and `!find(…)` means that the widget does not exist at all.
    template <typename T = QWidget>
    static T *find(QWidget *root, const char *name)
    {
        return root->findChild<T *>(QLatin1String(name));
    }

    // The whole text of the Live workspace's message line, also when the label shows it cut short.
    // The screen must already hold that label, since the result is not checked for null.
    static QString message(QWidget *screen) { return find<ElidedLabel>(screen, "console-message")->text(); }

private slots:
    // The Advance strip's loudness changes many times a second: the figure repaints its own
    // box, and nothing beside it moves or is laid out again.
    void advanceFiguresMoveNothing()
    {
        AdvanceStrip strip({});
        strip.resize(1280, 48);
        strip.show();
        // The first exposure and the events behind it carry the initial lay-out. They have to be
        // over before the places are noted and the probe is set, or that lay-out would count as
        // one caused by the meters.
        QVERIFY(QTest::qWaitForWindowExposed(&strip));
        QCoreApplication::processEvents();
        // `parts` and `placed` run in parallel: the rectangle at an index belongs to the widget at
        // the same index, so neither list may be reordered before the comparison at the end.
        const QList<QWidget *> parts = strip.findChildren<QWidget *>();
        QList<QRect> placed;
        for (QWidget *w : parts)
            placed << w->geometry();
        LayoutProbe layouts(&strip);
        auto *figure = find<MeterFigure>(&strip, "advance-loudness");
        // No reading at all, then values whose texts differ in length, such as -5.0 and -16.2. A
        // figure sized by its text would ask for a new lay-out at these changes.
        for (const std::optional<double> lufs : {std::optional<double>(), std::optional(-5.0), std::optional(-16.2),
                                                 std::optional(-59.9), std::optional(-70.0)}) {
            MeterReadings read;
            read.shortTermLoudness = lufs;
            read.mic = 0.5;
            read.master = 0.9;
            strip.showMeters(read);
            // Checked before events are processed: the text has to change inside showMeters()
            // itself, while the painting may follow later.
            QCOMPARE(figure->text(), LoudnessGauge::figureText(lufs) + QStringLiteral(" LUFS"));
            QCoreApplication::processEvents();
        }
        // The two checks complement each other. The count catches a lay-out that happens to put
        // everything back where it was, and the geometry catches a widget moved without any
        // lay-out.
        QCOMPARE(layouts.count, 0);
        for (qsizetype i = 0; i < parts.size(); ++i)
            QVERIFY2(parts[i]->geometry() == placed[i], qPrintable(parts[i]->objectName()));
    }

    // The on-air clocks tick each second, past the hour too: each repaints its own box, and
    // nothing beside it moves or is laid out again.
    void onAirClocksMoveNothing_data()
    {
        QTest::addColumn<bool>("topBar"); // else the Advance strip
        QTest::addColumn<bool>("recording"); // the top bar's REC clock ticks, not the badge's
        QTest::newRow("top bar") << true << false;
        QTest::newRow("top bar, recording") << true << true;
        QTest::newRow("advance strip") << false << false;
    }
    // Feeds one bar a series of clock texts through tick() and, after each, requires the bar's
    // painted region to lie inside the clock's own box. Lay-outs are counted over the whole
    // series, and the widgets' places are compared once at its end.
    void onAirClocksMoveNothing()
    {
        QFETCH(bool, topBar);
        QFETCH(bool, recording);
        TopBar top({});
        AdvanceStrip strip({});
        // The cast gives both arms of the conditional a common type, as TopBar and AdvanceStrip
        // pointers do not convert to each other. Both bars are built, but just the chosen one is
        // fed and shown.
        QWidget *bar = topBar ? static_cast<QWidget *>(&top) : &strip;
        // Sends a complete set of inputs each time, with the clock text as the part that varies,
        // so a repaint outside the clock cannot be blamed on another changed field, apart from the
        // tooltip below.
        const auto tick = [&](const QString &clock) {
            if (topBar) {
                TopBarInputs in;
                in.userName = QStringLiteral("Demo Operator");
                in.onAir = true;
                // While recording, the on-air clock is held at 00:42. If both clocks changed,
                // painting outside the REC clock's box would be expected and the check could not
                // tell it from a fault.
                in.clock = recording ? QStringLiteral("00:42") : clock;
                if (recording) {
                    in.recordingClock = clock;
                    in.recordingRoom = QStringLiteral("12 h left");
                }
                // The link's figures, in the badge's tooltip, move as often.
                in.badgeTip = QStringLiteral("Link good: 0 % lost, %1 ms").arg(30 + clock.size());
                // The tooltip differs with the length of the clock text: "00:01" has 5 characters
                // and gives 35 ms, "12:34:56" has 8 and gives 38 ms. So the tooltip changes too
                // during the run and must cause no painting or lay-out either.
                top.setInputs(in);
            } else {
                AdvanceStripInputs in;
                in.onAir = true;
                in.clock = clock;
                strip.setInputs(in);
            }
        };
        // The first tick comes before the bar is sized and shown, so that the clock is already
        // visible and has its room when the places are noted.
        tick(QStringLiteral("00:00"));
        bar->resize(1280, bar->sizeHint().height());
        bar->show();
        QVERIFY(QTest::qWaitForWindowExposed(bar));
        QCoreApplication::processEvents();
        // Three possible clocks: the strip has one of its own, and the top bar has REC's and the
        // badge's, of which the `recording` column picks the one that ticks.
        QWidget *clock = find(bar, !topBar ? "advance-clock" : recording ? "studio-recording-clock" : "studio-clock");
        // The box is in the bar's coordinates, because it is subtracted from the region painted on
        // the bar. The clock's own geometry() is relative to its parent, which need not be the
        // bar.
        const QRect box(clock->mapTo(bar, QPoint()), clock->size());
        QVERIFY(clock->isVisible());
        const QList<QWidget *> parts = bar->findChildren<QWidget *>();
        QList<QRect> placed;
        for (QWidget *w : parts)
            placed << w->geometry();
        // The probes start once the bar has settled, so they see just what the ticks below cause.
        LayoutProbe layouts(bar);
        PaintProbe barPaints(bar);
        PaintProbe clockPaints(clock);
        // REC's clock takes the room of hours only once it has them (one lay-out, an hour in).
        const QStringList times = recording ? QStringList{"00:01", "09:59", "10:00", "59:59"}
                                            : QStringList{"00:01", "09:59", "10:00", "59:59", "1:00:00", "12:34:56"};
        for (const QString &time : times) {
            tick(time);
            // A repaint is queued and arrives through the event loop, so it is waited for.
            // Checking the bar's region before the clock has been painted could pass without
            // anything having been drawn.
            QTRY_VERIFY(clockPaints.count > 0);
            // Whatever remains after taking the clock's box away was painted elsewhere on the bar,
            // and even one pixel of it fails the row.
            QVERIFY2(barPaints.painted.subtracted(box).isEmpty(), qPrintable(time));
            // Both probes are emptied after each time, so a failure names the clock text that
            // caused it and the next wait cannot be satisfied by an old paint.
            clockPaints.reset();
            barPaints.reset();
        }
        // The last text of the list must be the one standing: 59:59 for REC, whose list stops
        // before the hour, and 12:34:56 for the others, with the strip's "● ON AIR" in front.
        QCOMPARE(topBar ? static_cast<TabularClock *>(clock)->text() : static_cast<QLabel *>(clock)->text(),
                 !topBar ? QStringLiteral("● ON AIR 12:34:56") : recording ? QStringLiteral("59:59") : QStringLiteral("12:34:56"));
        QCOMPARE(layouts.count, 0);
        for (qsizetype i = 0; i < parts.size(); ++i)
            QVERIFY2(parts[i]->geometry() == placed[i], qPrintable(parts[i]->objectName()));
        // The step to an hour comes after the lay-out and geometry checks because here the REC
        // clock is allowed to grow. It must end up wider than the box it had for minutes and
        // seconds.
        if (recording) {
            tick(QStringLiteral("1:00:00"));
            QTRY_VERIFY(clock->width() > box.width());
        }
    }

    // Runs once, before the first init(). When the service is not running this fails, and Qt Test
    // then runs none of the tests.
    void initTestCase()
    {
        m_service = DevService::forPublishing();
        QVERIFY(m_service->isRunning());
    }

    // Runs before each test and each data row. The service is reset before signing in, so that the
    // new session belongs to the state the test will see. m_askForReal is not among the members
    // put back here; the test that sets it restores it itself.
    void init()
    {
        m_service->reset();
        m_questions.clear();
        m_removeAnswer = false;
        m_nextPick.reset();
        m_auth = test::signedInOperator(*m_service);
        QVERIFY(m_auth->user());
    }

    void cleanup() { m_auth.reset(); }

    // ---- rules ----------------------------------------------------------------------

    void broadcastBarStates_data()
    {
        // The first four columns are the inputs of the rule and the last four what the bar must
        // show. The bar's third input decides between the "Go live" and "Resume" wording, and busy
        // turns that into its "…ing" form.
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("onAir");
        QTest::addColumn<bool>("resumePending");
        QTest::addColumn<bool>("mayGoLive");
        QTest::addColumn<QString>("main");
        QTest::addColumn<bool>("mainEnabled");
        QTest::addColumn<bool>("pause");
        QTest::addColumn<bool>("end");
        QTest::newRow("idle, may go live") << false << false << false << true << "Go live" << true << false << false;
        QTest::newRow("idle, may not") << false << false << false << false << "Go live" << false << false << false;
        QTest::newRow("going live") << true << false << false << true << "Going live…" << false << false << false;
        QTest::newRow("on air") << false << true << false << true << "On air" << false << true << true;
        // On air wins over busy for the text: the main button keeps saying "On air" while a pause
        // or an end is under way, and all three buttons are off until it is done.
        QTest::newRow("on air, busy") << true << true << false << true << "On air" << false << false << false;
        QTest::newRow("resume pending") << false << false << true << true << "Resume" << true << false << true;
        // Losing the right to go live blocks Resume but not End, so a paused broadcast can still
        // be ended properly.
        QTest::newRow("resume pending, may not") << false << false << true << false << "Resume" << false << false << true;
        QTest::newRow("resuming") << true << false << true << true << "Resuming…" << false << false << false;
    }
    void broadcastBarStates()
    {
        QFETCH(bool, busy);
        QFETCH(bool, onAir);
        QFETCH(bool, resumePending);
        QFETCH(bool, mayGoLive);
        // Four neighbouring bools of the same type: the compiler would accept them in any order,
        // so keep them as the columns stand: busy, onAir, resumePending, mayGoLive.
        const BroadcastBarState state = broadcastBarState(busy, onAir, resumePending, mayGoLive);
        QTEST(state.mainText, "main");
        QTEST(state.mainEnabled, "mainEnabled");
        QTEST(state.pauseEnabled, "pause");
        QTEST(state.endEnabled, "end");
        QCOMPARE(state.mainOnAir, onAir);
    }

    // Go live greys out only with a reason the operator can act on.
    void goLiveNeedsEverything_data()
    {
        // Names the single thing taken away while the rest is in place, so each message is tied to
        // one cause. The rows do not say which message wins when several things are missing.
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("blocker");
        QTest::newRow("nothing missing") << "" << "";
        QTest::newRow("no home") << "home" << "Go live once the service answers.";
        QTest::newRow("may not broadcast") << "can_broadcast"
                                           << "This studio's plan does not include broadcasting: upgrade to go live.";
        QTest::newRow("no stream") << "stream" << "Choose a stream to go live.";
        QTest::newRow("engine not ready") << "engine" << "Go live once the mixer has started.";
        QTest::newRow("mic not armed") << "mic" << "Choose a microphone in SOURCE to go live.";
    }
    // Builds the inputs by hand, without a service or a started engine. For "can_broadcast" the
    // home exists with its flag false, the stream is set and both mixer flags are true, so the
    // message about the plan is the one left to give.
    void goLiveNeedsEverything()
    {
        QFETCH(QString, missing);
        QFETCH(QString, blocker);
        Preferences preferences;
        MixerBridge mixer(preferences);
        // The flags are written directly: with `missing` at "mic" the engine counts as ready and
        // the microphone as not armed, and the other way round for "engine".
        mixer.engineReady = missing != QLatin1String("engine");
        mixer.micArmed = missing != QLatin1String("mic");
        std::optional<CreatorHome> home;
        // A missing home and a home that may not broadcast are separate cases with separate
        // messages; the first leaves the optional empty instead of setting canBroadcast to false.
        if (missing != QLatin1String("home")) {
            home = CreatorHome{};
            home->canBroadcast = missing != QLatin1String("can_broadcast");
        }
        std::optional<StreamSummary> stream;
        if (missing != QLatin1String("stream"))
            stream = StreamSummary{QStringLiteral("s"), QStringLiteral("Sunday"), QStringLiteral("offline"), {}};
        QCOMPARE(goLiveBlocker(home, stream, mixer), blocker);
        // The yes-or-no answer and the reason must agree: going live is allowed exactly when there
        // is no blocker text.
        QCOMPARE(mayGoLive(home, stream, mixer), blocker.isEmpty());
        // The same text then has to reach the operator as the main button's tooltip, and an empty
        // blocker must leave the tooltip empty.
        BroadcastBar bar({});
        bar.setInputs({std::nullopt, false, false, false, blocker});
        QCOMPARE(find<QPushButton>(&bar, "broadcast-main")->toolTip(), blocker);
    }

    void allowMicOffer_data()
    {
        QTest::addColumn<QString>("permission");
        QTest::addColumn<bool>("armed");
        QTest::addColumn<bool>("offered");
        QTest::newRow("not asked yet") << "notDetermined" << false << true;
        QTest::newRow("denied, nothing armed") << "denied" << false << true;
        // A microphone that is armed in spite of a denied permission needs no offer, so the armed
        // flag decides here and the permission alone does not.
        QTest::newRow("denied, armed") << "denied" << true << false;
        // Once permission is given the offer is gone even with nothing armed, since asking again
        // would not arm a microphone.
        QTest::newRow("authorized") << "authorized" << false << false;
    }
    void allowMicOffer()
    {
        QFETCH(QString, permission);
        Preferences preferences;
        MixerBridge mixer(preferences);
        // Permission and armed state are set on the bridge directly. No permission is asked for
        // and no engine runs, so the rule is tested by itself.
        mixer.micPermission = permission;
        QFETCH(bool, armed);
        mixer.micArmed = armed;
        QTEST(showAllowMic(mixer), "offered");
    }

    void advanceArrangementRule_data()
    {
        // The width matters just when there is a board to place: 1080 is the first width with
        // board and gallery side by side, and 1079 still stacks them. Without a board the gallery
        // stands alone at 700 as at 1600.
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("board");
        QTest::addColumn<int>("arrangement");
        QTest::newRow("1079 with a board") << 1079 << true << int(AdvanceArrangement::stacked);
        QTest::newRow("1080 with a board") << 1080 << true << int(AdvanceArrangement::sideBySide);
        QTest::newRow("wide, no board") << 1600 << false << int(AdvanceArrangement::galleryOnly);
        QTest::newRow("narrow, no board") << 700 << false << int(AdvanceArrangement::galleryOnly);
    }
    void advanceArrangementRule()
    {
        QFETCH(int, width);
        QFETCH(bool, board);
        // Compared as int because the column holds int; the data rows cast the enum in the same
        // way.
        QTEST(int(advanceArrangement(width, board)), "arrangement");
    }

    void stackedGalleryHeightRule_data()
    {
        // The rows pin down four parts of the rule: a share of 45 %, a floor of 280, a cap at an
        // even split with the board, and a fixed height when there is no bound.
        QTest::addColumn<int>("available"); // -1: no bound
        QTest::addColumn<int>("height");
        // 45 % of 600 is 270, which is below the floor, so the floor of 280 applies.
        QTest::newRow("600 high: the floor") << 600 << 280;
        // 45 % of 500 is 225 and the floor would raise it to 280, more than the board would keep.
        // The cap gives both 242, which leaves 16 of the 500 between them.
        QTest::newRow("500 high: no more than the board") << 500 << 242;
        // The height at which floor and cap meet: twice 280 is 560, and the same 16 remains of
        // 576. Below this the cap decides.
        QTest::newRow("576 high: the floor, shared evenly") << 576 << 280;
        QTest::newRow("1000 high: 45 %") << 1000 << 450;
        QTest::newRow("unbounded") << -1 << 320;
    }
    void stackedGalleryHeightRule()
    {
        QFETCH(int, available);
        // A negative number in the table means no bound and becomes nullopt. The explicit optional
        // on the other arm is needed, as nullopt and a plain int have no common type.
        QTEST(stackedGalleryHeight(available < 0 ? std::nullopt : std::optional<int>(available)), "height");
    }

    // ---- the screen -----------------------------------------------------------------

    void loadingShowsOnlyTheSpinner()
    {
        // The home is made to answer late, so the checks right after show() run while the console
        // is still loading. openConsole() would not do here, because it returns after the loading
        // is over.
        DevService::Fault slow{"GET", "/api/v1/creator/home", 1500, 0, {}};
        m_service->setFault(slow);
        ConsoleScreen screen(*m_auth, platform());
        screen.show();
        QVERIFY(find(&screen, "console-loading")->isVisible());
        QVERIFY(!find(&screen, "console-top-bar")->isVisible());
        QVERIFY(!find(&screen, "broadcast-main")->isVisible());
        // The 10 s limit leaves ample room for the delayed answer. Once the top bar is there, the
        // spinner must be gone at the same moment.
        QTRY_VERIFY_WITH_TIMEOUT(find(&screen, "console-top-bar")->isVisible(), 10000);
        QVERIFY(!find(&screen, "console-loading")->isVisible());
    }

    // The bar in its fullest state (two streams, on air past an hour, recording) at the
    // smallest, a common and a large window: nothing overlaps or leaves the bar.
    void topBarFitsTheWindow_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("allShown"); // the logo, the version and the tour button's words too
        QTest::newRow("960") << 960 << false;
        QTest::newRow("1280") << 1280 << false;
        QTest::newRow("1920") << 1920 << true;
    }
    // Works on a TopBar alone, without a console. The states are fed to the same bar one after
    // another, so besides fitting in each state the parts are shown to keep their places between
    // states.
    void topBarFitsTheWindow()
    {
        QFETCH(int, width);
        QFETCH(bool, allShown);
        TopBar bar({});
        TopBarInputs in;
        in.userName = QStringLiteral("Demo Operator");
        // Two streams, because the selector appears in place of the organisation's name just when
        // there is a choice to make, and it needs the most room.
        in.streams = {StreamSummary{}, StreamSummary{}};
        in.streams[0].uuid = QStringLiteral("a");
        in.streams[0].title = QStringLiteral("Sunday Morning Worship");
        in.streams[1].uuid = QStringLiteral("b");
        in.streams[1].title = QStringLiteral("Evening Prayer");
        in.selectedStreamUuid = QStringLiteral("a");
        in.recordingClock = QStringLiteral("1:02:03");
        bar.setInputs(in);
        bar.resize(width, bar.sizeHint().height());
        bar.show();
        QTRY_VERIFY(bar.isVisible());

        // Standby, on air at the first second and past an hour, paused: the same parts in the
        // same places, none over another or out of the bar.
        struct State {
            const char *name;
            bool onAir, paused;
            const char *clock;
        };
        // Where each part was when it first appeared, by object name. A part such as the badge,
        // hidden in standby, enters the map with the first state that shows it and is held to that
        // place from then on.
        std::map<QString, QRect> placed;
        for (const State &state : {State{"standby", false, false, ""}, State{"on air", true, false, "0:01"},
                                   State{"an hour on air", true, false, "1:02:03"}, State{"paused", false, true, ""}}) {
            in.onAir = state.onAir;
            in.resumePending = state.paused;
            in.clock = QString::fromLatin1(state.clock);
            bar.setInputs(in);
            // Lets the lay-out asked for by the new inputs take effect before any geometry is
            // read.
            QCoreApplication::processEvents();
            // Just the bar's direct children are compared: their geometry is in the bar's own
            // coordinates. The rectangles of deeper widgets are relative to other parents and
            // could not be set against these.
            QList<QWidget *> shown;
            for (QWidget *child : bar.findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                if (child->isVisible())
                    shown << child;
            for (QWidget *child : shown) {
                QVERIFY2(bar.rect().contains(child->geometry()),
                         qPrintable(child->objectName() + QStringLiteral(" when ") + QLatin1String(state.name)));
                for (QWidget *other : shown)
                    QVERIFY2(child == other || !child->geometry().intersects(other->geometry()),
                             qPrintable(child->objectName() + QStringLiteral(" over ") + other->objectName()
                                        + QStringLiteral(" when ") + QLatin1String(state.name)));
                // emplace() does not overwrite. It returns the entry kept and whether it was new:
                // a new entry has nothing to be compared with, an old one must equal the place the
                // part has now.
                const auto [kept, first] = placed.emplace(child->objectName(), child->geometry());
                QVERIFY2(first || kept->second == child->geometry(),
                         qPrintable(child->objectName() + QStringLiteral(" moved when ") + QLatin1String(state.name)));
            }
            // The badge belongs to a broadcast on air or paused; in standby it is hidden, although
            // its place must not be taken over by a neighbour.
            QVERIFY(find(&bar, "studio-badge")->isVisible() == (state.onAir || state.paused));
        }
        for (const char *card : {"studio-mode-live", "studio-mode-advance"}) {
            auto *c = find(&bar, card);
            QVERIFY2(c->width() >= c->minimumSizeHint().width(), card); // its title is whole
        }
        QVERIFY(find(&bar, "studio-recording")->isVisible());
        QVERIFY(find(&bar, "console-sign-out")->isVisible());
        // At the two smaller widths the bar may drop the logo, the version or the tour button's
        // words, so these are required just where the row promises room for them.
        if (allShown) {
            QVERIFY(find(&bar, "studio-version")->isVisible());
            QCOMPARE(find<QPushButton>(&bar, "tour-button")->text(), QStringLiteral("Studio tour"));
            QVERIFY(find(&bar, "console-logo")->isVisible());
            // With room to spare the stream's name and the operator's are whole.
            auto *streams = find<QComboBox>(&bar, "studio-stream-select");
            // At full room the selector stands at its maximum width, and that maximum must still
            // be wider than the longer of the two names, which is the selected one.
            QCOMPARE(streams->width(), streams->maximumWidth());
            QVERIFY(streams->width() > streams->fontMetrics().horizontalAdvance(in.streams[0].title));
            QWidget *user = find(&bar, "console-user");
            QVERIFY(user->width() >= user->sizeHint().width());
        }
    }

    void topBarShowsOrganisationOrStreams_data()
    {
        // One stream is treated like none: the organisation's name is shown, because there is
        // nothing to choose. Without a home there is neither a name nor a list, so both stay
        // hidden.
        QTest::addColumn<int>("streams"); // -1: the service is down, so there is no home
        QTest::addColumn<bool>("organisation");
        QTest::addColumn<bool>("selector");
        QTest::newRow("no streams") << 0 << true << false;
        QTest::newRow("one stream") << 1 << true << false;
        QTest::newRow("two streams") << 2 << false << true;
        QTest::newRow("no home") << -1 << false << false;
    }
    // Rows with a stream count run against a service of their own, seeded for it; the "no home"
    // row uses the shared service with its home request dropped. The console is then opened in the
    // same way on whichever session was made.
    void topBarShowsOrganisationOrStreams()
    {
        QFETCH(int, streams);
        QTemporaryDir folder;
        // Order matters: the folder with the seed, the service and then the session are declared
        // so that they are destroyed the other way round, the session first.
        std::unique_ptr<DevService> seeded;
        std::unique_ptr<AuthState> auth;
        if (streams >= 0) {
            seeded = std::make_unique<DevService>(DevService::Options{false, writeSeed(folder, streams)});
            auth = std::make_unique<AuthState>(seeded->origin());
            test::wait(auth->login(DevService::demoEmail(), DevService::demoPassword()));
        } else {
            DevService::Fault down{"GET", "/api/v1/creator/home", 0, 0, {}};
            down.drop = true;
            m_service->setFault(down);
        }
        AuthState &session = auth ? *auth : *m_auth;
        // Marks the tour as already seen, so that it does not open over the console. The session
        // on a freshly seeded service has no such mark yet.
        session.preferences().setText(StudioTutorialStore::completedKey, QStringLiteral("true"));
        ConsoleScreen screen(session, platform());
        screen.resize(1920, 1080);
        screen.show();
        // Waits for the loading to end and not for a standby status, because with the home request
        // dropped the console finishes loading without one.
        QTRY_VERIFY_WITH_TIMEOUT(!screen.controller().loading(), 10000);

        auto *organisation = find<ElidedLabel>(&screen, "studio-org-name");
        QTEST(organisation->isVisible(), "organisation");
        if (organisation->isVisible())
            QCOMPARE(organisation->text(), QStringLiteral("Grace Community Church"));
        auto *selector = find<QComboBox>(&screen, "studio-stream-select");
        QTEST(selector->isVisible(), "selector");
        if (selector->isVisible()) {
            // A seeded row shows as many entries as it has streams, and the first of the seed is
            // the one selected at the start.
            QCOMPARE(selector->count(), streams);
            QCOMPARE(selector->currentText(), QStringLiteral("Stream 1"));
            QVERIFY(selector->isEnabled());
        }
        auto *user = find<ElidedLabel>(&screen, "console-user");
        // The operator's name is expected in each row, the one without a home included, so it must
        // come from the session and not from the home.
        QCOMPARE(user->text(), QStringLiteral("Demo Operator"));
        // The name arrives after the bar was laid out; it still gets its room.
        QTRY_VERIFY(user->width() >= user->fontMetrics().horizontalAdvance(user->text()));
        QCOMPARE(find<QLabel>(&screen, "studio-version")->text(), QStringLiteral("v2.0.26"));
        QVERIFY(!find(&screen, "studio-badge")->isVisible());
    }

    // A whole broadcast driven from the bar, its texts and enabled states at each step.
    void broadcastBarThroughALiveBroadcast()
    {
        auto screen = openConsole(*m_auth);
        QWidget *s = screen.get();
        auto *main = find<QPushButton>(s, "broadcast-main");
        auto *pause = find<QPushButton>(s, "broadcast-pause");
        auto *end = find<QPushButton>(s, "broadcast-end");
        auto *selector = find<QComboBox>(s, "studio-stream-select");
        // Main text and the three enabled flags as one list. It reads the widgets each time it is
        // called, so the QTRY macros can poll it, and a half-changed bar never matches.
        const auto state = [&] {
            return QStringList{main->text(), main->isEnabled() ? "on" : "off", pause->isEnabled() ? "on" : "off",
                               end->isEnabled() ? "on" : "off"};
        };
        // The extra parentheses are needed: without them the macro would take the commas inside
        // the braces as separators between its own arguments.
        QCOMPARE(state(), (QStringList{"Go live", "on", "off", "off"}));
        QVERIFY(selector->isEnabled());
        QCOMPARE(find<ElidedLabel>(s, "broadcast-link-text")->text(), *screen->controller()._listenUrl());

        QTest::mouseClick(main, Qt::LeftButton);
        // Checked without waiting: the click is delivered synchronously, so the bar must already
        // be locked when mouseClick() returns. That is what keeps a second click from starting
        // another go-live.
        QCOMPARE(state(), (QStringList{"Going live…", "off", "off", "off"}));
        QTRY_COMPARE_WITH_TIMEOUT(state(), (QStringList{"On air", "off", "on", "on"}), 15000);
        QCOMPARE(main->property("kind").toString(), QStringLiteral("live"));
        QVERIFY(find(s, "studio-badge")->isVisible());
        QCOMPARE(find<QLabel>(s, "studio-badge-text")->text(), QStringLiteral("ON AIR"));
        QVERIFY(find(s, "studio-clock")->isVisible());
        // The stream cannot be changed while on air. It opens again once the broadcast is paused,
        // as checked further down.
        QVERIFY(!selector->isEnabled());

        QTest::mouseClick(pause, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(state(), (QStringList{"Resume", "on", "off", "on"}), 10000);
        QCOMPARE(find<QLabel>(s, "studio-badge-text")->text(), QStringLiteral("PAUSED"));
        QVERIFY(!find(s, "studio-clock")->isVisible());
        QVERIFY(selector->isEnabled());

        // End is used from the paused state here, so the step goes from "Resume" straight to
        // standby without being on air again.
        QTest::mouseClick(end, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(state(), (QStringList{"Go live", "on", "off", "off"}), 10000);
        QVERIFY(!find(s, "studio-badge")->isVisible());
        QCOMPARE(message(s), QStringLiteral("Standby — last live ended. Next Go live starts a new event."));
    }

    // Each part of the screen is drawn again by the operation that changes it: the widget
    // named shows the new state (`%1`: the on-air clock as the controller has it).
    void partsFollowTheirOperations_data()
    {
        // One row per pair of operation and widget, so a missing redraw is reported for the widget
        // that missed it. Operations ending in " in Advance" run the same steps with the Advance
        // workspace open.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QString>("shows"); // buttons add "/on" or "/off"; hidden, nothing
        const QString standby = QStringLiteral("Standby — last live ended. Next Go live starts a new event.");
        const QString noMic = QStringLiteral("Arm a microphone in SOURCE before going live (Scarlett or Built-in).");
        QTest::newRow("go live: main button") << "go live" << "broadcast-main" << "On air/off";
        QTest::newRow("go live: badge") << "go live" << "studio-badge-text" << "ON AIR";
        QTest::newRow("go live: status") << "go live" << "console-message" << "On air — mic + playlist mix publishing.";
        QTest::newRow("on air: top bar clock") << "a second on air" << "studio-clock" << "%1";
        QTest::newRow("pause: main button") << "pause" << "broadcast-main" << "Resume/on";
        QTest::newRow("pause: badge") << "pause" << "studio-badge-text" << "PAUSED";
        QTest::newRow("end: status") << "end" << "console-message" << standby;
        QTest::newRow("no microphone: go live") << "no microphone" << "broadcast-main" << "Go live/off";
        QTest::newRow("go live without a mic: error") << "go live without a mic" << "console-message" << noMic;
        QTest::newRow("queue: library") << "queue a track" << "library-queued" << "1 queued";
        QTest::newRow("queue: desk") << "queue a track" << "queue-text" << "1 track";
        QTest::newRow("share: notice") << "share" << "console-notice" << "Listen link copied";
        QTest::newRow("advance: strip") << "show Advance" << "advance-pause" << "Go live/on";
        QTest::newRow("advance: gallery") << "show Advance" << "gallery-photo" << "Photo/off";
        QTest::newRow("advance, go live: strip") << "go live in Advance" << "advance-pause" << "Pause/on";
        QTest::newRow("advance, go live: gallery")
            << "go live in Advance" << "gallery-photo" << "Photo/on";
        QTest::newRow("advance, on air: clock") << "a second on air in Advance" << "advance-clock" << "● ON AIR %1";
        QTest::newRow("advance, end: status") << "end in Advance" << "advance-message" << standby;
        QTest::newRow("advance, go live without a mic: error")
            << "go live without a mic in Advance" << "advance-message" << noMic;
    }
    // Runs one operation on the controller, not through the widget under test, and then waits for
    // that widget to show the new state. At the end the broadcast and the queue are cleared for
    // the next row.
    void partsFollowTheirOperations()
    {
        QFETCH(QString, operation);
        QFETCH(QString, widget);
        QFETCH(QString, shows);
        auto screen = openConsole(*m_auth);
        ConsoleController &c = screen->controller();
        // Joins the texts of all visible widgets of that name with "|". A second copy left behind
        // by a redraw would give "a|b" and fail, and a widget that is hidden or absent gives an
        // empty string.
        const auto shown = [&] {
            QStringList texts;
            for (QWidget *w : screen->findChildren<QWidget *>(widget)) {
                if (!w->isVisible())
                    continue;
                if (auto *button = qobject_cast<QAbstractButton *>(w))
                    texts << button->text() + (button->isEnabled() ? "/on" : "/off");
                else if (auto *label = qobject_cast<QLabel *>(w))
                    texts << label->text();
                else if (auto *elided = qobject_cast<ElidedLabel *>(w))
                    texts << elided->text();
                else if (auto *clock = dynamic_cast<TabularClock *>(w))
                    texts << clock->text();
            }
            return texts.join(QLatin1Char('|'));
        };
        const QString inAdvance = QStringLiteral(" in Advance");
        // "go live in Advance" opens the workspace and is cut by the 11 characters of the suffix
        // to "go live", so the branches below serve both workspaces. "show Advance" has no such
        // suffix: it stays whole, matches no branch, and the switch itself is the operation.
        if (operation.endsWith(inAdvance) || operation == QLatin1String("show Advance")) {
            QTest::mouseClick(find<QAbstractButton>(screen.get(), "studio-mode-advance"), Qt::LeftButton);
            if (operation.endsWith(inAdvance))
                operation.chop(inAdvance.size());
        }
        const auto onAir = [&] {
            test::wait(c._goLive());
            QVERIFY(c.onAir());
        };
        if (operation == QLatin1String("go live")) {
            onAir();
        } else if (operation == QLatin1String("a second on air")) {
            onAir();
            // The clock must have left 00:00, otherwise a widget that was drawn once at the start
            // and not again would still match.
            QTRY_VERIFY(c._clock() != QStringLiteral("00:00"));
        } else if (operation == QLatin1String("pause")) {
            onAir();
            test::wait(c._pause());
        } else if (operation == QLatin1String("end")) {
            onAir();
            test::wait(c._end());
        } else if (operation == QLatin1String("no microphone")) {
            // Disarming takes effect after the selection returns, so micArmed is waited for.
            test::wait(c._selectMic(QStringLiteral("none")));
            QTRY_VERIFY(!c.mixer.micArmed);
        } else if (operation == QLatin1String("go live without a mic")) {
            test::wait(c._selectMic(QStringLiteral("none")));
            // The go-live below has to find the microphone already gone; started too early it
            // could get on air instead of reporting the error.
            QTRY_VERIFY(!c.mixer.micArmed);
            test::wait(c._goLive());
        } else if (operation == QLatin1String("queue a track")) {
            // The library arrives on its own after the console is up, and first() on an empty list
            // is not allowed.
            QTRY_VERIFY(!c.libraryAssets().isEmpty());
            test::wait(c._queueAsset(c.libraryAssets().first()));
        } else if (operation == QLatin1String("share")) {
            test::wait(c._share());
        }
        // The expected clock text is worked out again at each poll, because the clock may tick
        // between two of them. arg() is used just where there is a %1 to fill.
        const auto expected = [&] { return shows.contains(QLatin1String("%1")) ? shows.arg(c._clock()) : shows; };
        QTRY_COMPARE(shown(), expected());
        if (c.onAir() || c.resumePending())
            test::wait(c._end());
        // Loops over a copy, as each removal changes the mixer's own list while the loop is
        // running.
        for (const MixerTrack &track : QList<MixerTrack>(c.mixer.tracks))
            test::wait(c._removeQueued(track.id)); // the saved playlist outlives the console
    }

    // The live board posts to the stream chosen: switched in the Advance workspace, the
    // board is made again for the new stream.
    void boardFollowsTheStream()
    {
        // A service of its own with two streams, so there is another stream to switch to. The tour
        // is marked as seen because this is a new session.
        QTemporaryDir folder;
        DevService service(DevService::Options{false, writeSeed(folder, 2)});
        AuthState auth(service.origin());
        test::wait(auth.login(DevService::demoEmail(), DevService::demoPassword()));
        auth.preferences().setText(StudioTutorialStore::completedKey, QStringLiteral("true"));
        auto screen = openConsole(auth);
        ConsoleController &c = screen->controller();
        c.showWorkspace(StudioWorkspace::advance);
        // A QPointer turns null when the panel is deleted, which is how the test knows that the
        // board was made again and not just refilled.
        QPointer<ScripturePanel> first = screen->findChild<ScripturePanel *>();
        QVERIFY(first);
        const QList<StreamSummary> streams = c.home()->streams;
        QCOMPARE(streams.size(), 2);
        // Takes whichever of the two streams is not selected, so the test does not depend on which
        // one the console starts with.
        const QString other = streams[0].uuid == c.selectedStream()->uuid ? streams[1].uuid : streams[0].uuid;

        test::wait(c._selectStream(other));
        QTRY_VERIFY(!first);
        auto *panel = screen->findChild<ScripturePanel *>();
        QVERIFY(panel);
        // The new board first reads its own state; showing a verse before that is finished would
        // mix with the read.
        QTRY_VERIFY(!panel->board().busy);
        test::wait(panel->board()._show(QStringLiteral("John 3:16")));
        // Asked of the service and not of the board: the chosen stream has the cue and the former
        // one has none. The second half catches a board that still posts to the stream it was made
        // for.
        QVERIFY(test::wait(auth.client().scriptureShow(other)).cue);
        QVERIFY(!test::wait(auth.client().scriptureShow(streams[0].uuid == other ? streams[1].uuid : streams[0].uuid)).cue);
        test::wait(panel->board()._clear());
    }

    // What would end the broadcast or cut its listeners off asks first; only the accept
    // button goes ahead, and a window closed on air stops publishing (DELETE) first.
    void leavingTheAirAsksFirst_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("title");
        const QList<std::pair<const char *, const char *>> actions{{"end", "End the broadcast?"},
                                                                   {"sign out", "Sign out while on air?"},
                                                                   {"close", "Close Korvel Studio while on air?"}};
        // Three actions with three answers give nine rows. Escape is listed beside the cancel
        // button because closing the dialog must count as a refusal too.
        for (const auto &[action, title] : actions) {
            for (const char *answer : {"confirm-accept", "confirm-cancel", "escape"})
                QTest::addRow("%s, %s", action, answer) << action << answer << title;
        }
    }
    // Goes on air, asks to leave by one of three ways, answers the real dialog and then looks at
    // the service as well as the screen: the publishing session must be deleted after an accept
    // and untouched after a refusal.
    void leavingTheAirAsksFirst()
    {
        QFETCH(QString, action);
        QFETCH(QString, answer);
        auto screen = openConsole(*m_auth);
        ConsoleController &c = screen->controller();
        test::wait(c._goLive());
        QVERIFY(c.onAir());
        m_askForReal = true;
        // A failed check returns from the test early, and init() does not put this flag back, so a
        // guard restores it on every way out. Otherwise later tests would open real dialogs that
        // nobody answers.
        const auto reset = qScopeGuard([this] { m_askForReal = false; });

        // The two buttons lead to the question by themselves. For the window, close() must return
        // false: the close is refused for now and carried out later if the operator accepts.
        if (action == QLatin1String("end"))
            QTest::mouseClick(find<QPushButton>(screen.get(), "broadcast-end"), Qt::LeftButton);
        else if (action == QLatin1String("sign out"))
            QTest::mouseClick(find<QPushButton>(screen.get(), "console-sign-out"), Qt::LeftButton);
        else
            QVERIFY(!screen->close()); // as the window's close asks it
        // Guarded, because the dialog may be deleted once it has been answered.
        QPointer<QDialog> dialog;
        QTRY_VERIFY((dialog = test::shownDialog(QStringLiteral("confirm-dialog"))));
        QTEST(dialog->windowTitle(), "title");
        QVERIFY(c.onAir()); // nothing happens before the answer
        if (answer == QLatin1String("escape"))
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(dialog->findChild<QPushButton *>(answer), Qt::LeftButton);

        // Looks at the newest session. back() needs at least one, and the go-live above has made
        // it.
        const auto sessionDeleted = [&] { return m_service->whipSessions().back()["deleted"].get<bool>(); };
        // Nothing is supposed to happen after a refusal, so there is no event to wait for: 300 ms
        // give a wrongly started stop the time to show itself before the checks.
        if (answer != QLatin1String("confirm-accept")) {
            QTest::qWait(300);
            QVERIFY(c.onAir());
            QVERIFY(!sessionDeleted());
            QVERIFY(screen->isVisible());
            QVERIFY(m_auth->user());
            // The broadcast is still on air after a refusal and has to be stopped here, before the
            // console is destroyed.
            test::wait(c.mixer.stopPublish());
            return;
        }
        // The deletion at the service comes first for all three actions. Then each has its own
        // end: off air, signed out, or the window gone.
        QTRY_VERIFY_WITH_TIMEOUT(sessionDeleted(), 10000);
        if (action == QLatin1String("end"))
            QTRY_VERIFY_WITH_TIMEOUT(!c.onAir(), 10000);
        else if (action == QLatin1String("sign out"))
            QTRY_VERIFY_WITH_TIMEOUT(!m_auth->user(), 10000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(!screen->isVisible(), 10000);
    }

    // The standby status is still set when the error is added, so the line has two texts to choose
    // from. It must take the error and carry the "error" role with it.
    void errorLineTakesPrecedence()
    {
        auto screen = openConsole(*m_auth);
        ConsoleController &c = screen->controller();
        c.errorText = QStringLiteral("Upload failed.");
        c.showNotice(QStringLiteral("nudge"), std::chrono::milliseconds(1)); // any change redraws
        QCOMPARE(message(screen.get()), QStringLiteral("Upload failed."));
        QCOMPARE(find(screen.get(), "console-message")->property("role").toString(), QStringLiteral("error"));
    }

    // The message line is one line whatever it says: a long message is cut short with the
    // whole of it in the tooltip, and the broadcast bar and desk stay where they are as
    // messages come and go.
    void messagesMoveNothing_data()
    {
        // The long rows hold 310 and 315 characters, far more than the line has room for at 1280
        // pixels, while the short ones fit whole.
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("error");
        const QString longName = QStringLiteral("Playing \"") + QString(300, QLatin1Char('x')) + QStringLiteral("\"");
        QTest::newRow("no message") << QString() << QString();
        QTest::newRow("a short status") << QStringLiteral("On air") << QString();
        QTest::newRow("a long track name") << longName << QString();
        QTest::newRow("a long error") << QString() << QStringLiteral("Upload failed: ") + QString(300, QLatin1Char('y'));
    }
    // Sets the two texts directly on the controller and compares the places of the broadcast bar
    // and the desk before and after. The bar's position is mapped to the screen, so a shift of a
    // container above it is noticed too.
    void messagesMoveNothing()
    {
        QFETCH(QString, status);
        QFETCH(QString, error);
        auto screen = openConsole(*m_auth);
        ConsoleController &c = screen->controller();
        QWidget *bar = find(screen.get(), "tour-broadcast");
        QWidget *desk = find(screen.get(), "console-chassis");
        QVERIFY(bar && desk);
        const auto where = [&] { return std::pair{bar->mapTo(screen.get(), QPoint()), desk->geometry()}; };
        const auto before = where();
        c.statusText = status;
        c.errorText = error.isEmpty() ? std::nullopt : std::optional(error);
        c.showNotice(QStringLiteral("nudge"), std::chrono::milliseconds(1)); // any change redraws
        QApplication::processEvents();
        QCOMPARE(where(), before);
        auto *line = find<ElidedLabel>(screen.get(), "console-message");
        QCOMPARE(line->text(), error.isEmpty() ? status : error);
        // Exactly one line of the font: a long text must not wrap, and an empty one must not let
        // the line collapse.
        QCOMPARE(line->height(), line->fontMetrics().height());
        // Both sides are booleans: the text is shown cut exactly when it has more than 250
        // characters. That also demands that short messages are not cut.
        QCOMPARE(line->shownText() != line->text(), line->text().size() > 250);
    }

    // Every strip of the desk reaches the engine, each control its own value only.
    void deskWiring()
    {
        auto screen = openConsole(*m_auth);
        ConsoleController &c = screen->controller();
        // The desk's values exist twice, in the bridge and in the engine behind it. Most checks
        // look at both, since a control that changes just the bridge would look right and not be
        // heard.
        StudioMixer *engine = c.mixer.engine();
        QVERIFY(engine);

        // A position in the middle of the travel, used because its gain lies below full. The exact
        // figure is not fixed here; the engine simply has to have the same one as the bridge.
        find<QAbstractSlider>(screen.get(), "fader-mic")->setValue(500);
        QTest::mouseClick(find<QAbstractButton>(screen.get(), "pad-mic-mute"), Qt::LeftButton);
        QTest::mouseClick(find<QAbstractButton>(screen.get(), "pad-mic-cue"), Qt::LeftButton);
        QVERIFY(c.mixer.desk().micMuted);
        QVERIFY(c.mixer.desk().micCued);
        QVERIFY(c.mixer.desk().micGain < 1.0);
        QCOMPARE(engine->desk().micGain, c.mixer.desk().micGain);
        QVERIFY(engine->desk().micMuted);
        QVERIFY(engine->desk().micCued);
        // The mic's three controls have been moved, and the master and the playlist must still
        // stand at their starting values. This catches a control wired to the wrong strip.
        QCOMPARE(engine->desk().masterGain, 1.0);
        QCOMPARE(engine->desk().playlistGain, 1.0);
        QVERIFY(!engine->desk().playlistMuted);
        QVERIFY(!engine->desk().playlistCued);

        auto *master = find<QAbstractSlider>(screen.get(), "fader-master");
        // The lowest position must give a gain of exactly 0.0, real silence and not just a very
        // low level.
        master->setValue(master->minimum());
        QCOMPARE(c.mixer.desk().masterGain, 0.0);
        QCOMPARE(engine->desk().masterGain, 0.0);
        QCOMPARE(engine->desk().playlistGain, 1.0);
        QTest::mouseClick(find<QAbstractButton>(screen.get(), "pad-playlist-mute"), Qt::LeftButton);
        QVERIFY(c.mixer.desk().playlistMuted);
        QVERIFY(engine->desk().playlistMuted);
        QTest::mouseClick(find<QAbstractButton>(screen.get(), "pad-playlist-cue"), Qt::LeftButton);
        QVERIFY(engine->desk().playlistCued);
        QTest::mouseClick(find<QAbstractButton>(screen.get(), "pad-mono"), Qt::LeftButton);
        QVERIFY(c.mixer.desk().mono);
        QVERIFY(engine->desk().mono);
        QCOMPARE(engine->desk().micGain, c.mixer.desk().micGain); // untouched by the other strips
    }

    // The first start offers the tour over the console. Next walks all eleven steps,
    // switching to AI & Advance where a step needs it and cutting the window around each
    // control on screen; Done stores that it was seen, so the next start does not offer it.
    void tourWalksEveryStep()
    {
        // Without the stored key the console counts as started for the first time and offers the
        // tour.
        m_auth->preferences().remove(StudioTutorialStore::completedKey);
        auto screen = openConsole(*m_auth);
        ConsoleController &c = screen->controller();
        QTRY_VERIFY(find(screen.get(), "studio-tour-spotlight"));
        auto *overlay = find<StudioTutorialOverlay>(screen.get(), "studio-tour-spotlight");
        const QList<StudioTourStep> &steps = studioTourSteps();
        // Clicks Next once for each step, the last included, where the same button ends the tour.
        // That is why the loop runs to steps.size() and the tour is expected to be gone right
        // after it.
        for (int step = 0; step < steps.size(); ++step) {
            // Title, workspace and hole are each waited for: a step that switches the workspace
            // has to build and lay out its controls before a hole can be cut around one of them. A
            // step without an anchor must have no hole.
            QTRY_COMPARE(find<QLabel>(overlay, "studio-tour-title")->text(), steps[step].title);
            QTRY_COMPARE(c.workspace(), steps[step].workspace);
            // The demo organisation is a church: the scripture and song steps point at
            // the board's panels.
            if (steps[step].anchor != StudioTourAnchor::none)
                QTRY_VERIFY2(overlay->_localHole(), qPrintable(steps[step].title));
            else
                QVERIFY(!overlay->_localHole());
            QTest::mouseClick(find<QPushButton>(overlay, "studio-tour-next"), Qt::LeftButton);
        }
        QTRY_VERIFY(!c.tourVisible());
        QTRY_VERIFY(!find(screen.get(), "studio-tour-spotlight"));
        // Steps in AI & Advance leave that workspace open, so ending in Live shows that the tour
        // brings the operator back.
        QCOMPARE(c.workspace(), StudioWorkspace::live);
        QVERIFY(test::wait(c.tutorialStore.isCompleted()));

        // The first console is destroyed before the second is opened on the same session, so what
        // the second knows about the tour can come just from what was stored.
        screen.reset();
        auto again = openConsole(*m_auth);
        // The tour must not appear, which cannot be waited for; 300 ms give it the chance to do so
        // wrongly.
        QTest::qWait(300);
        QVERIFY(!again->controller().tourVisible());
        QVERIFY(!find(again.get(), "studio-tour-spotlight"));
    }

    // Leaving at the first step counts as having seen the tour, the same as walking through it to
    // Done.
    void skippingTheTourStoresItToo()
    {
        m_auth->preferences().remove(StudioTutorialStore::completedKey);
        auto screen = openConsole(*m_auth);
        QTRY_VERIFY(find(screen.get(), "studio-tour-skip"));
        QTest::mouseClick(find<QPushButton>(screen.get(), "studio-tour-skip"), Qt::LeftButton);
        QTRY_VERIFY(!screen->controller().tourVisible());
        QVERIFY(test::wait(screen->controller().tutorialStore.isCompleted()));
    }

    // Removing from the gallery asks first, naming what goes; a "Cancel" keeps it.
    void galleryRemoveAsksWithTheKindWord_data()
    {
        QTest::addColumn<bool>("reel");
        QTest::addColumn<QString>("title");
        QTest::newRow("photo") << false << "Remove photo?";
        QTest::newRow("reel") << true << "Remove reel?";
    }
    // Puts one item into the gallery through the API client, lets the console find it, presses its
    // remove button and checks the question asked. init() has set the answer to no, so the item
    // must still be there afterwards.
    void galleryRemoveAsksWithTheKindWord()
    {
        QFETCH(bool, reel);
        auto screen = openConsole(*m_auth);
        ConsoleController &c = screen->controller();
        ApiClient &client = m_auth->client();
        // The event is opened by the client behind the console's back, so the console does not
        // know of it until it starts up again below. The lambda lets the result be const although
        // it takes two requests.
        const CreatorHome live = [&] {
            test::wait(client.goLive(c.selectedStream()->uuid));
            return test::wait(client.creatorHome());
        }();
        QTemporaryDir folder;
        const QString file = folder.filePath(reel ? QStringLiteral("clip.mp4") : QStringLiteral("photo.png"));
        // The reel is 512 zero bytes with an .mp4 name, while the photo is a real image that
        // save() encodes as PNG, going by the file's suffix.
        if (reel) {
            QFile clip(file);
            QVERIFY(clip.open(QIODevice::WriteOnly));
            clip.write(QByteArray(512, '\0'));
        } else {
            QImage image(64, 48, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            QVERIFY(image.save(file));
        }
        // The event id stays empty when the service reports no open event; the upload takes that
        // as an optional as well.
        const std::optional<qint64> event = live.openEvent ? std::optional<qint64>(live.openEvent->id) : std::nullopt;
        if (reel)
            test::wait(client.uploadGalleryReel(event, file, c.selectedStream()->uuid));
        else
            test::wait(client.uploadGalleryImage(event, file, c.selectedStream()->uuid));
        // The console learns of the open event as it starts.
        test::wait(c._bootstrap());
        QCOMPARE(c.currentEvent().has_value(), live.openEvent.has_value());
        // Comes after the start-up, since the gallery is read for the event that the console has
        // just learnt of.
        test::wait(c._refreshGallery());
        c.showWorkspace(StudioWorkspace::advance);

        QWidget *tile = nullptr;
        // The assignment inside the condition keeps the tile found by the successful poll for use
        // afterwards. The inner parentheses show that it is not meant as a comparison.
        QTRY_VERIFY((tile = find(screen.get(), "gallery-tile")) != nullptr);
        auto *remove = find<QAbstractButton>(tile, "gallery-remove");
        QTRY_VERIFY(remove->isEnabled());
        const qsizetype items = c.galleryItems().size();
        remove->click();
        // One question leaves two strings. A size of 4 would mean that it was asked twice.
        QTRY_COMPARE(m_questions.size(), 2);
        QTEST(m_questions[0], "title");
        QCOMPARE(m_questions[1],
                 QStringLiteral("Remove this %1 from the live gallery?").arg(reel ? "reel" : "photo"));
        // A short wait, so that a removal started in spite of the "no" would have reached the list
        // before it is counted.
        QTest::qWait(100);
        QCOMPARE(c.galleryItems().size(), items); // answered "Cancel"
    }

    // Sign out and closing the window end the console while its operations wait for a
    // slow service. An operation's answer then finds nothing to touch (the sanitizer
    // build would stop on freed memory), and the console asks the service for nothing
    // more: no publication outlives it.
    void operationsEndWithTheConsole_data()
    {
        // Eight operations with two ways of ending give sixteen rows.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("ending");
        for (const char *operation :
             {"pause", "end", "go live", "resume", "upload", "gallery removal", "scripture show", "song cue"}) {
            for (const char *ending : {"sign out", "close window"})
                QTest::addRow("%s, %s", operation, ending) << operation << ending;
        }
    }
    // Each branch brings the console to the point where its operation is possible and notes the
    // request it will send, but does not start it. Then that request is slowed down, the operation
    // is started, and the console is ended and destroyed while the answer is still outstanding.
    void operationsEndWithTheConsole()
    {
        QFETCH(QString, operation);
        QFETCH(QString, ending);
        auto screen = openConsole(*m_auth);
        ConsoleController &c = screen->controller();
        const QString uuid = c.selectedStream()->uuid;
        const QString streamPath = QStringLiteral("/api/v1/streams/") + uuid;
        QTemporaryDir files;
        QString method = QStringLiteral("POST");
        QString path;
        // Holds the operation back until the fault is set. The branches describe it by `method`
        // and `path`, and those must match the request it really sends, or it would be answered at
        // once.
        std::function<void()> start;

        if (operation == QLatin1String("pause") || operation == QLatin1String("end")) {
            test::wait(c._goLive());
            QVERIFY(c.onAir());
            // The operation's name is also the last part of its path, "pause" or "end", so one
            // line serves both.
            path = streamPath + QLatin1Char('/') + operation;
            // Two lambdas have two different types, so both are wrapped in std::function to give
            // the conditional a common one.
            start = operation == QLatin1String("pause") ? std::function([&c] { c.run(c._pause()); })
                                                        : std::function([&c] { c.run(c._end()); });
        } else if (operation == QLatin1String("go live") || operation == QLatin1String("resume")) {
            // A resume is a go-live from the paused state: the same call and the same path, with
            // the broadcast started and paused beforehand.
            if (operation == QLatin1String("resume")) {
                test::wait(c._goLive());
                test::wait(c._pause());
                QVERIFY(c.resumePending());
            }
            path = streamPath + QStringLiteral("/go-live");
            start = [&c] { c.run(c._goLive()); };
        } else if (operation == QLatin1String("upload")) {
            m_nextPick = PickedFile{QStringLiteral("prelude.wav"), {}, test::makeWav(files.path(), "prelude.wav", 10)};
            path = streamPath + QStringLiteral("/library");
            start = [&c] { c.run(c._upload()); };
        } else if (operation == QLatin1String("gallery removal")) {
            // Going live gives the console something in its gallery to remove, and the answer is
            // set to yes so that the removal gets as far as its request.
            test::wait(c._goLive());
            QVERIFY(!c.galleryItems().isEmpty());
            m_removeAnswer = true;
            method = QStringLiteral("DELETE");
            path = streamPath + QStringLiteral("/gallery/%1").arg(c.galleryItems().first().id);
            // Kept by value in the lambda, because the controller's list may change between here
            // and the start.
            const GalleryItem item = c.galleryItems().first();
            start = [&c, item] { c.run(c._deleteGalleryItem(item)); };
        } else {
            c.showWorkspace(StudioWorkspace::advance);
            if (operation == QLatin1String("scripture show")) {
                ScripturePanel *panel = nullptr;
                QTRY_VERIFY((panel = screen->findChild<ScripturePanel *>()) != nullptr);
                // The board has finished its first read when it says this. Started earlier, the
                // operation could overlap with that read and the request checked below could be
                // the wrong one.
                QTRY_COMPARE(panel->board().statusLine, QStringLiteral("No scripture on listen"));
                path = streamPath + QStringLiteral("/scripture");
                ScriptureBoard *board = &panel->board();
                start = [board] { board->run(board->_show(QStringLiteral("John 3:16"))); };
            } else {
                SongPanel *panel = nullptr;
                QTRY_VERIFY((panel = screen->findChild<SongPanel *>()) != nullptr);
                SongBoard *board = &panel->board();
                // first() needs a list with at least one song, and the songs arrive after the
                // panel does.
                QTRY_VERIFY(!board->songs.isEmpty());
                const DisplaySongItem song = board->songs.first();
                path = streamPath + QStringLiteral("/songs/%1/cue").arg(song.id);
                start = [board, song] { board->run(board->_cueSong(song, 1)); };
            }
        }

        // The answer comes well after the console is gone.
        DevService::Fault slow;
        slow.method = method;
        slow.path = path;
        slow.delayMs = 4000;
        m_service->setFault(slow);
        // Forgets the requests made while setting up, so the first one seen below comes from after
        // the start.
        m_service->clearRequests();
        start();
        QTRY_VERIFY(m_service->requests().size() >= 1);
        // The delayed request must really be on its way. Without this check a row whose path did
        // not match would pass without having tested anything.
        QCOMPARE(QString::fromStdString(m_service->requests().back()["path"].get<std::string>()), path);

        // Both endings are waited for to the end: the user gone from the session, or the window
        // hidden. When requestClose() returns true the window may close at once; false means that
        // it closes later by itself.
        if (ending == QLatin1String("sign out")) {
            c.run(screen->_signOut());
            QTRY_VERIFY_WITH_TIMEOUT(!m_auth->user(), 10000);
        } else if (!screen->requestClose()) {
            QTRY_VERIFY_WITH_TIMEOUT(!screen->isVisible(), 10000);
        } else {
            screen->close();
        }
        screen.reset(); // as the window does, or the gate after a sign-out
        // Forgets what the ending itself sent, such as a DELETE for the publication. What is
        // logged from here on was sent after the console was destroyed.
        m_service->clearRequests();

        // Five seconds against a delay of four, so the late answer arrives while the test is still
        // watching.
        QTest::qWait(5000); // the slow answer arrives
        QCOMPARE(m_service->requests().size(), 0);
        // Rows that went on air must leave no session open. Rows that never did have an empty
        // list, and the loop then checks nothing.
        for (const auto &session : m_service->whipSessions())
            QVERIFY(session["deleted"].get<bool>());
    }

    // After Prev/Next, and after cueing any card (a lower one too), the song panel's
    // buttons and its LIVE box are in view on the board, whatever the window's size.
    // Typing a song moves no button (the preview grows below Save), and what came of the
    // save is in view, wherever the list ends.
    void songEditorKeepsSaveAndShowsTheOutcome()
    {
        auto screen = openConsole(*m_auth);
        screen->resize(1280, 720);
        ConsoleController &c = screen->controller();
        c.showWorkspace(StudioWorkspace::advance);
        SongPanel *panel = nullptr;
        QTRY_VERIFY((panel = screen->findChild<SongPanel *>()) != nullptr);
        SongBoard &board = panel->board();
        QTRY_VERIFY(!board.songs.isEmpty());
        // The scripture panel above has loaded (the recogniser's controls take their room).
        const auto settled = [&](QWidget *w) {
            // Settled means the same height in the window at two moments 300 ms apart. QTRY
            // repeats the whole measurement until it holds, so slow arrivals above the widget are
            // waited out.
            const int y = w->mapTo(screen.get(), QPoint(0, 0)).y();
            QTest::qWait(300);
            return w->mapTo(screen.get(), QPoint(0, 0)).y() == y;
        };
        QTRY_VERIFY_WITH_TIMEOUT(settled(panel), 10000);
        auto *scroll = find<QScrollArea>(screen.get(), "advance-board");
        // In view means the whole widget inside the scroll area's viewport. isVisible() alone is
        // also true for a widget scrolled out of sight.
        const auto inView = [&](QWidget *w) {
            return w->isVisible()
                && scroll->viewport()->rect().contains(QRect(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size()));
        };
        QTest::mouseClick(find<QPushButton>(panel, "song-new"), Qt::LeftButton);
        QTRY_VERIFY(board.formOpen);
        QTest::keyClicks(panel->titleField(), QStringLiteral("Be Thou My Vision"));
        auto *save = find<QPushButton>(panel, "song-save");
        QTRY_VERIFY(inView(save) && settled(save));
        // Save's place before any words are typed, which is the reference for each stanza that
        // follows.
        const QPoint at = save->mapTo(screen.get(), QPoint(0, 0));
        // The two Returns after each line leave a blank line, which starts a new stanza, so the
        // preview has more to show each time round while Save must stay at the same point.
        for (int stanza = 0; stanza < 4; ++stanza) {
            QTest::keyClicks(panel->bodyField(), QStringLiteral("Be Thou my vision, O Lord of my heart"));
            QTest::keyClick(panel->bodyField(), Qt::Key_Return);
            QTest::keyClick(panel->bodyField(), Qt::Key_Return);
            QTest::qWait(250); // past the preview's pause
            QCOMPARE(save->mapTo(screen.get(), QPoint(0, 0)), at);
        }
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_COMPARE(board.statusLine, QStringLiteral("Song saved"));
        // The outcome is shown elsewhere than at the button, so having the right text is not
        // enough: the status must also have been brought into the viewport.
        QTRY_VERIFY(inView(find(panel, "song-status")));
        // Looks the song up by its title, as its id is given at the saving. It stays empty when
        // the list does not hold the song.
        const std::optional<DisplaySongItem> saved = [&]() -> std::optional<DisplaySongItem> {
            for (const DisplaySongItem &song : board.songs)
                if (song.title == QLatin1String("Be Thou My Vision"))
                    return song;
            return std::nullopt;
        }();
        QVERIFY(saved);
        // Answers the deletion's question with yes, so the song just saved can be removed again
        // without a dialog.
        board.confirmDelete = [](QString, QString) { return test::answered(true); };
        test::wait(board._delete(*saved));
    }

    void songBoardKeepsItsButtonsInView_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("action");
        // Two window sizes with four actions give eight rows; the smaller size has the least room
        // for the panel's buttons.
        for (const QSize &size : {QSize(1280, 720), QSize(960, 640)}) {
            for (const char *action : {"next", "prev", "lower card", "lower slide"})
                QTest::addRow("%s at %dx%d", action, size.width(), size.height()) << size << action;
        }
    }
    // Starts with the first song live and the board scrolled to its foot. The "lower" actions then
    // cue the last card and demand that nothing scrolls; Prev and Next demand the reverse, that
    // the board brings the buttons and the LIVE box into view.
    void songBoardKeepsItsButtonsInView()
    {
        QFETCH(QSize, size);
        QFETCH(QString, action);
        auto screen = openConsole(*m_auth);
        screen->resize(size);
        screen->activateWindow(); // as the operator's: a pressed button takes the focus
        QVERIFY(QTest::qWaitForWindowActive(screen.get()));
        ConsoleController &c = screen->controller();
        c.showWorkspace(StudioWorkspace::advance);
        SongPanel *panel = nullptr;
        QTRY_VERIFY((panel = screen->findChild<SongPanel *>()) != nullptr);
        SongBoard &board = panel->board();
        // At least two songs, so that the first one, which is made live, and the last one, which
        // is cued later, are different cards.
        QTRY_VERIFY(board.songs.size() >= 2);
        auto *scroll = find<QScrollArea>(screen.get(), "advance-board");
        // Waits for the request to finish and then a little longer for the scrolling and lay-out
        // that follow it. Measuring right after busy ends could catch the old position.
        const auto settle = [&] {
            QTRY_VERIFY(!board.busy);
            QTest::qWait(100);
        };
        // Takes a name and searches again at each call, so it still works when the panel has
        // replaced its widgets since the last one.
        const auto inView = [&](const char *name) {
            QWidget *w = find(panel, name);
            const QRect area(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
            return w->isVisible() && scroll->viewport()->rect().contains(area);
        };
        // Something is live, and the board was scrolled to the foot of the songs.
        test::wait(board._cueSong(board.songs.first(), 1));
        settle();
        // The foot of the list is the furthest from the controls at the top, which makes it the
        // hardest starting point for Prev and Next.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QTest::qWait(50);

        if (action.startsWith(QLatin1String("lower"))) {
            // Cueing a card where it is leaves it there: its buttons and the slide clicked stay
            // in view, and the next slide is clicked without scrolling back down.
            const DisplaySongItem song = board.songs.last();
            const QString cardName = QStringLiteral("song-card-%1").arg(song.id);
            // The card is looked up anew each time, because a cue may have it drawn again and a
            // kept pointer could then be stale.
            const auto card = [&] { return find(panel, qPrintable(cardName)); };
            const auto cardTop = [&] { return card()->mapTo(scroll->viewport(), QPoint(0, 0)).y(); };
            const auto shown = [&](QWidget *w) {
                return scroll->viewport()->rect().contains(QRect(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size()));
            };
            // The margins of 50 and 200 pixels bring the surroundings of the button into view as
            // well, so that the slides to be clicked are on screen before the position is noted.
            scroll->ensureWidgetVisible(card()->findChild<QPushButton *>(QStringLiteral("song-go-live")), 50, 200);
            QTest::qWait(50);
            const int top = cardTop();
            // -1 stands for the card's own "go live" button, the other numbers for slides. Slide 1
            // comes first and slide 0 after it, so the second click takes place on a card that is
            // already live.
            const QList<int> slides = action == QLatin1String("lower card") ? QList<int>{-1} : QList<int>{1, 0};
            for (int slide : slides) {
                QWidget *target = slide < 0 ? card()->findChild<QPushButton *>(QStringLiteral("song-go-live"))
                                            : card()->findChild<QWidget *>(QStringLiteral("song-slide-%1").arg(slide));
                QVERIFY(target && shown(target));
                // Clicks near the corner of the target instead of its centre.
                QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(10, 10));
                settle();
                // The id is compared as an optional, so a board without a cue gives nullopt and
                // fails the comparison instead of being dereferenced.
                QTRY_COMPARE(board.currentCue ? board.currentCue->id : std::nullopt, std::optional<qint64>(song.id));
                // The card's button starts at the first slide: max(-1, 0) is 0. A click on slide 1
                // must give 1.
                QCOMPARE(board.currentCue->slideIndex, std::max(slide, 0));
                // The card must be at the very same height as before the click, which is stricter
                // than still being in view.
                QCOMPARE(cardTop(), top);
                QVERIFY(shown(card()->findChild<QPushButton *>(QStringLiteral("song-go-live"))));
                QVERIFY(shown(card()->findChild<QWidget *>(QStringLiteral("song-slide-%1").arg(std::max(slide, 0)))));
            }
            return;
        }
        // The button has to be on screen to be clicked, and the board was left at its foot.
        scroll->ensureWidgetVisible(find(panel, action == QLatin1String("next") ? "song-next" : "song-prev"));
        QTest::qWait(50);
        QTest::mouseClick(find<QPushButton>(panel, action == QLatin1String("next") ? "song-next" : "song-prev"),
                          Qt::LeftButton);
        settle();
        // Just the first check waits for the scrolling; once it has happened, the other two must
        // hold at the same position.
        QTRY_VERIFY(inView("song-prev"));
        QVERIFY(inView("song-next"));
        QVERIFY(inView("song-live"));
    }

    // Each key does what its control does, and nothing while the operator types in a field.
    void shortcuts_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<QString>("effect");
        QTest::addColumn<bool>("typing");
        // Eight key sequences, each with the effect it must have. Both halves of the table are
        // used twice, once from the console and once with the cursor in a text field.
        const QList<std::pair<QKeySequence, const char *>> keys{
            {QKeySequence(Qt::Key_M), "mic muted"},          {QKeySequence(Qt::SHIFT | Qt::Key_M), "mic cued"},
            {QKeySequence(Qt::Key_P), "playlist muted"},     {QKeySequence(Qt::SHIFT | Qt::Key_P), "playlist cued"},
            {QKeySequence(Qt::Key_R), "recording"},          {QKeySequence(Qt::CTRL | Qt::Key_L), "on air"},
            {QKeySequence(Qt::CTRL | Qt::Key_P), "paused"}, {QKeySequence(Qt::CTRL | Qt::Key_E), "ended"}};
        for (const auto &[sequence, effect] : keys) {
            for (bool typing : {false, true})
                QTest::addRow("%s%s", qPrintable(sequence.toString()), typing ? ", typing" : "")
                    << sequence << effect << typing;
        }
    }
    // The same key press is judged in two ways: from the console its effect must come about, and
    // from the scripture field it must not. `happened` reads the state that belongs to the effect.
    void shortcuts()
    {
        QFETCH(QKeySequence, keys);
        QFETCH(QString, effect);
        QFETCH(bool, typing);
        auto screen = openConsole(*m_auth);
        ConsoleController &c = screen->controller();
        // Pause and End have nothing to act on in standby. "Ended" would even be true before the
        // key is pressed, so the broadcast must be running first.
        const bool needsAir = effect == QLatin1String("paused") || effect == QLatin1String("ended");
        if (needsAir)
            test::wait(c._goLive());
        // The keys go to the widget with the focus: the console itself, or the scripture panel's
        // query field, which exists just in the Advance workspace.
        QWidget *target = screen.get();
        if (typing) {
            c.showWorkspace(StudioWorkspace::advance);
            ScripturePanel *panel = nullptr;
            QTRY_VERIFY((panel = screen->findChild<ScripturePanel *>()) != nullptr);
            target = panel->queryField();
        }
        screen->activateWindow();
        // Focus and shortcuts work in an active window, so its activation is waited for before the
        // keys are sent.
        QVERIFY(QTest::qWaitForWindowActive(screen.get()));
        target->setFocus();
        QTest::keySequence(target, keys);

        const auto happened = [&] {
            if (effect == QLatin1String("mic muted"))
                return c.mixer.desk().micMuted;
            if (effect == QLatin1String("mic cued"))
                return c.mixer.desk().micCued;
            if (effect == QLatin1String("playlist muted"))
                return c.mixer.desk().playlistMuted;
            if (effect == QLatin1String("playlist cued"))
                return c.mixer.desk().playlistCued;
            if (effect == QLatin1String("recording"))
                return c.mixer.recording;
            if (effect == QLatin1String("on air"))
                return c.onAir();
            // Paused and ended are both off air. What tells them apart is whether a resume is
            // pending.
            if (effect == QLatin1String("paused"))
                return !c.onAir() && c.resumePending();
            return !c.onAir() && !c.resumePending(); // ended
        };
        if (typing) {
            // A key that does nothing gives no signal to wait for, so half a second is allowed for
            // a wrong effect to appear.
            QTest::qWait(500);
            QVERIFY(!happened());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(happened(), 15000);
        }
        // Some rows leave a recording or a broadcast running. Both are stopped here, before the
        // console is destroyed.
        if (c.mixer.recording)
            test::wait(c._toggleRecording());
        if (c.onAir())
            test::wait(c.mixer.stopPublish());
    }

    void workspacesReplaceEachOther()
    {
        auto screen = openConsole(*m_auth);
        QVERIFY(find(screen.get(), "live-workspace")->isVisible());
        // The two workspaces are handled differently: Advance does not exist until it is chosen
        // and is deleted again on leaving, while Live is kept and hidden.
        QVERIFY(!find(screen.get(), "advance-panel"));
        QTest::mouseClick(find<QAbstractButton>(screen.get(), "studio-mode-advance"), Qt::LeftButton);
        QCOMPARE(screen->controller().workspace(), StudioWorkspace::advance);
        QVERIFY(!find(screen.get(), "live-workspace")->isVisible());
        QVERIFY(find(screen.get(), "advance-panel")->isVisible());
        QVERIFY(find(screen.get(), "tour-gallery")->isVisible());
        QVERIFY(find(screen.get(), "live-board")); // the demo organisation is a church
        QTest::mouseClick(find<QAbstractButton>(screen.get(), "studio-mode-live"), Qt::LeftButton);
        // The panel's deletion may come with a later turn of the event loop, so it is waited for.
        QTRY_VERIFY(!find(screen.get(), "advance-panel"));
        QVERIFY(find(screen.get(), "live-workspace")->isVisible());
    }

    // Through a sermon in the Advance workspace, at every size: the mic's M, Pause and
    // Resume, End and the meters are there, in their row, and act.
    // Each workspace's line after an error and what follows it: a gallery error is the
    // Advance workspace's alone; an error about one action goes once the operator puts
    // something on the listen page, or the action is done again and works; the broadcast's
    // own errors stay until it is put right.
    void messagesBelongWhereTheyAreMade_data()
    {
        // Holds either the full text of the expected error or the name of the action that causes
        // one. The test tells them apart by the full stop at the end.
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("then");
        QTest::addColumn<bool>("inLive");      // the error shows in Live
        QTest::addColumn<bool>("stays");       // still shown after `then`
        const QString photo = QStringLiteral("Go live (or keep a paused event open) before posting to the service gallery.");
        QTest::newRow("gallery, then scripture") << photo << "scripture" << false << false;
        QTest::newRow("gallery, then a queued track") << photo << "queue" << false << false;
        QTest::newRow("audio upload, then scripture") << "upload" << "scripture" << true << false;
        QTest::newRow("audio upload, then a queued track") << "upload" << "queue" << true << false;
        QTest::newRow("go live, then scripture") << "go live" << "scripture" << true << true;
    }
    // Causes one error, looks at the message lines of both workspaces, then does something that
    // succeeds and looks again. `inLive` and `stays` say where the error must have been and
    // whether it outlasts the second step.
    void messagesBelongWhereTheyAreMade()
    {
        QFETCH(QString, error);
        QFETCH(QString, then);
        QFETCH(bool, inLive);
        QFETCH(bool, stays);
        auto screen = openConsole(*m_auth);
        ConsoleController &c = screen->controller();
        // The Advance workspace is made again each time it is shown.
        const auto scripture = [&]() -> ScriptureBoard & {
            // Opens Advance and returns its board once it is idle. The reference is good just as
            // long as that workspace stays open, so the test calls this again after each visit to
            // Live.
            c.showWorkspace(StudioWorkspace::advance);
            ScripturePanel *panel = nullptr;
            // The macros return without a value on failure, which a lambda returning a reference
            // cannot do, hence the inner void lambdas.
            [&] { QTRY_VERIFY((panel = screen->findChild<ScripturePanel *>()) != nullptr); }();
            [&] { QTRY_VERIFY(!panel->board().busy); }();
            return panel->board();
        };
        QTRY_COMPARE(scripture().statusLine, QStringLiteral("No scripture on listen"));
        QTemporaryDir folder;
        if (error == QLatin1String("upload")) {
            c.showWorkspace(StudioWorkspace::live);
            // A text file handed to the audio upload, which refuses it and sets the error.
            const QString text = folder.filePath(QStringLiteral("notes.txt"));
            QFile file(text);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("not audio") > 0);
            file.close();
            // Set just before the upload, which uses it up.
            m_nextPick = PickedFile{QStringLiteral("notes.txt"), {}, text};
            test::wait(c._upload());
        } else if (error == QLatin1String("go live")) {
            c.showWorkspace(StudioWorkspace::live);
            test::wait(c._selectMic(QStringLiteral("none")));
            QTRY_VERIFY(!c.mixer.micArmed);
            test::wait(c._goLive());
        } else {
            // Nothing has gone live in this test, so there is no open event to post a photo to,
            // and the upload stops with the gallery's message.
            test::wait(c._uploadPhoto());
        }
        QVERIFY(c.errorText);
        // Copied, because the controller may clear its own text in the next step while the
        // comparison still needs it.
        const QString shownError = *c.errorText;
        if (error.endsWith(QLatin1Char('.')))
            QCOMPARE(shownError, error);
        // Finds the label at each call, since it is made again with the Advance workspace.
        const auto advanceLine = [&] { return find<ElidedLabel>(screen.get(), "advance-message")->text(); };
        c.showWorkspace(StudioWorkspace::advance);
        QTRY_COMPARE(advanceLine(), shownError);
        c.showWorkspace(StudioWorkspace::live);
        // Compares two booleans, so it also demands that a gallery error is absent from the Live
        // line.
        QTRY_COMPARE(message(screen.get()) == shownError, inLive);

        if (then == QLatin1String("scripture")) {
            ScriptureBoard &board = scripture();
            test::wait(board._show(QStringLiteral("John 3:16")));
            QTRY_VERIFY(!board.busy);
        } else {
            QTRY_VERIFY(!c.libraryAssets().isEmpty());
            test::wait(c._queueAsset(c.libraryAssets().first()));
        }
        for (StudioWorkspace w : {StudioWorkspace::advance, StudioWorkspace::live}) {
            c.showWorkspace(w);
            const QString line = w == StudioWorkspace::live ? message(screen.get()) : advanceLine();
            // What the line shows must be what the controller says for that workspace, whichever
            // message that is by now.
            QTRY_COMPARE(c.messageIn(w).text, line);
            // For "go live, then scripture" both flags are true and the error must still be in
            // both workspaces. In the other rows `stays` is false, so it must be gone from both.
            QCOMPARE(line == shownError, stays && (w == StudioWorkspace::advance || inLive));
        }

        // Takes the verse off the listen page, empties the queue and selects the default
        // microphone again, as one row has left it at "none".
        test::wait(scripture()._clear());
        for (const MixerTrack &track : QList<MixerTrack>(c.mixer.tracks))
            test::wait(c._removeQueued(track.id));
        test::wait(c._selectMic(QStringLiteral("default")));
    }

    // At each size, in standby, on air and paused, with the longest stream name and track
    // title: the console's controls lie inside the window and apart, and none moves when only
    // the message changes (a long status, then a long error).
    void screensHoldTheirPlaces_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("960x640") << QSize(960, 640);
        QTest::newRow("1280x720") << QSize(1280, 720);
        QTest::newRow("1920x1080") << QSize(1920, 1080);
    }
    // One console is taken through standby, on air and paused, with `check` run in each. In every
    // state the named parts must fit and stay apart, and then hold their places while two long
    // messages come and go.
    void screensHoldTheirPlaces()
    {
        QFETCH(QSize, size);
        QTemporaryDir folder;
        const QString seedPath = folder.filePath(QStringLiteral("seed.json"));
        {
            // The inner scope closes the file before the service starts. Until then the seed could
            // still be in the file's buffer and not on disk.
            const nlohmann::ordered_json seed{
                {"streams",
                 {{{"uuid", "00000001-1d3a-4f5b-9c7e-2a1b3c4d5e6f"},
                   {"title", "St Bartholomew's Parish Church — Sunday Morning Eucharist with Choir"}},
                  {{"uuid", "00000002-1d3a-4f5b-9c7e-2a1b3c4d5e6f"}, {"title", "Evening Prayer"}}}}};
            QFile file(seedPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::fromStdString(seed.dump()));
        }
        DevService service(DevService::Options{false, seedPath});
        AuthState auth(service.origin());
        test::wait(auth.login(DevService::demoEmail(), DevService::demoPassword()));
        auth.preferences().setText(StudioTutorialStore::completedKey, QStringLiteral("true"));
        auto screen = openConsole(auth);
        screen->resize(size);
        ConsoleController &c = screen->controller();
        const QString tone = test::makeToneWav(folder.path(), QStringLiteral("long.wav"), 20, 440, 0.2);
        test::wait(c.mixer.queueRaw(std::nullopt, QStringLiteral("long"), tone,
                                    QStringLiteral("Prelude and Fugue in E-flat major, BWV 552 (St Anne) — organ, "
                                                   "recorded at the Harvest Festival"),
                                    QString()));
        // The track's row is one of the parts to be measured, so it has to be queued before the
        // first check.
        QTRY_COMPARE(c.mixer.tracks.size(), 1);

        const char *parts[] = {"studio-mode-live",  "studio-mode-advance", "studio-stream-select", "studio-badge",
                               "tour-button",       "console-sign-out",    "console-message",      "broadcast-main",
                               "broadcast-pause",   "broadcast-end",       "broadcast-link-text",  "strip-mic",
                               "strip-playlist",    "strip-master",        "tour-library",         "track-row"};
        // The visible parts with their places in the window's coordinates. Hidden parts are left
        // out, so comparing two of these maps also catches a part that has appeared or gone.
        const auto placed = [&] {
            std::map<QString, QRect> shown;
            for (const char *name : parts) {
                QWidget *part = find(screen.get(), name);
                if (part && part->isVisible())
                    shown.emplace(QLatin1String(name), QRect(part->mapTo(screen.get(), QPoint()), part->size()));
            }
            return shown;
        };
        const auto check = [&](const char *state) {
            // What is still arriving (the library, the queue's row) has taken its place.
            const auto still = [&] {
                // Two measurements 200 ms apart have to agree before anything is judged, and QTRY
                // repeats that until they do.
                const auto before = placed();
                QTest::qWait(200);
                return placed() == before;
            };
            QTRY_VERIFY(still());
            const std::map<QString, QRect> shown = placed();
            for (const auto &[name, rect] : shown) {
                QVERIFY2(screen->rect().contains(rect), qPrintable(name + QStringLiteral(" out of the window ") + state));
                for (const auto &[other, otherRect] : shown) {
                    // The track's row lies inside the library, so that pair may overlap. Each pair
                    // comes up in both orders, so skipping the ones with the row in second place
                    // loses nothing: the row is compared with the rest when it comes first.
                    const bool nested = name == QLatin1String("track-row") && other == QLatin1String("tour-library");
                    QVERIFY2(name == other || nested || other == QLatin1String("track-row") || !rect.intersects(otherRect),
                             qPrintable(name + QStringLiteral(" over ") + other + QLatin1Char(' ') + state));
                }
            }
            const QString long_ = QStringLiteral("On air — mic + playlist mix publishing; the prelude “Prelude and "
                                                 "Fugue in E-flat major” is queued and waits for the cue.");
            const QString before = c.statusText;
            c.statusText = long_;
            // The texts are plain fields and announce nothing when written, so the signal is sent
            // by hand to have the views redrawn.
            emit c.broadcastChanged();
            QCoreApplication::processEvents();
            QVERIFY2(placed() == shown, state);
            // The error is set on top of the long status, so the line goes from one long text
            // straight to another, with a different role.
            c.errorText = QStringLiteral("The connection to the service dropped while posting: check the network, "
                                         "then try again from the gallery.");
            emit c.broadcastChanged();
            QCoreApplication::processEvents();
            QVERIFY2(placed() == shown, state);
            // Puts the controller's texts back as they were, since the operations between two
            // checks work on the same console.
            c.errorText.reset();
            c.statusText = before;
            emit c.broadcastChanged();
        };
        check("in standby");
        test::wait(c._goLive());
        // Being on air is not enough: while the controller is still busy the buttons are off and
        // the picture may yet change.
        QTRY_VERIFY_WITH_TIMEOUT(c.onAir() && !c.busy(), 15000);
        check("on air");
        test::wait(c._pause());
        QTRY_VERIFY_WITH_TIMEOUT(c.resumePending() && !c.busy(), 10000);
        check("paused");
        test::wait(c._end());
        QTRY_VERIFY(!c.resumePending() && !c.busy());
        test::wait(c._removeQueued(QStringLiteral("long")));
    }

    void advanceKeepsTheLiveEssentials_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("960x640") << QSize(960, 640);
        QTest::newRow("1280x720") << QSize(1280, 720);
        QTest::newRow("1920x1080") << QSize(1920, 1080);
    }
    // First measures the row's parts at the given size, then works the strip's own buttons through
    // a whole broadcast: mute and back, Go live, Pause, and End from the paused state.
    void advanceKeepsTheLiveEssentials()
    {
        QFETCH(QSize, size);
        auto screen = openConsole(*m_auth);
        screen->resize(size);
        ConsoleController &c = screen->controller();
        QTest::mouseClick(find<QAbstractButton>(screen.get(), "studio-mode-advance"), Qt::LeftButton);
        QWidget *strip = find(screen.get(), "advance-status");
        QVERIFY(strip && strip->isVisible());
        const char *parts[] = {"advance-mic-mute", "advance-mic-meter", "advance-program-meter", "advance-loudness",
                               "advance-pause", "advance-end", "advance-clock", "advance-message"};
        // Each part is compared with those placed before it, so every pair is checked once.
        QList<QRect> placed;
        for (const char *name : parts) {
            QWidget *part = find(strip, name);
            QVERIFY2(part && part->isVisible(), name);
            const QRect r(part->mapTo(strip, QPoint()), part->size());
            QVERIFY2(strip->rect().contains(r), name); // inside the row, whole
            for (const QRect &other : std::as_const(placed))
                QVERIFY2(!r.intersects(other), name);
            placed << r;
        }
        // One button serves three steps, and its text says which one comes next: Go live, Pause or
        // Resume. End has a button of its own and is off until there is something to end.
        auto *pause = find<QPushButton>(strip, "advance-pause");
        auto *end = find<QPushButton>(strip, "advance-end");
        auto *mute = find<Pad>(strip, "advance-mic-mute");
        QCOMPARE(pause->text(), QStringLiteral("Go live"));
        QVERIFY(!end->isEnabled());

        // The strip's pad and the desk's state are both checked: the pad must act on the
        // microphone and also light up itself.
        QTest::mouseClick(mute, Qt::LeftButton);
        QVERIFY(c.mixer.desk().micMuted);
        QVERIFY(mute->isActive());
        QTest::mouseClick(mute, Qt::LeftButton);
        QVERIFY(!c.mixer.desk().micMuted);

        QTest::mouseClick(pause, Qt::LeftButton); // Go live
        QTRY_VERIFY_WITH_TIMEOUT(c.onAir(), 15000);
        QTRY_COMPARE(pause->text(), QStringLiteral("Pause"));
        QVERIFY(find<QLabel>(strip, "advance-clock")->text().startsWith(QStringLiteral("● ON AIR")));
        QTRY_VERIFY(find<LevelMeter>(strip, "advance-program-meter")->litCount() > 0); // the test tone
        // The button is off while the go-live is still finishing, and a click on a disabled button
        // is lost.
        QTRY_VERIFY(pause->isEnabled());
        QTest::mouseClick(pause, Qt::LeftButton);
        // Waits for the controller to be idle too, because End is enabled just after the pause has
        // been completed.
        QTRY_VERIFY_WITH_TIMEOUT(!c.onAir() && c.resumePending() && !c.busy(), 10000);
        QCOMPARE(pause->text(), QStringLiteral("Resume"));
        QCOMPARE(find<QLabel>(strip, "advance-clock")->text(), QStringLiteral("● PAUSED"));
        QVERIFY(end->isEnabled());
        QTest::mouseClick(end, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!c.resumePending() && !c.busy(), 10000);
        QCOMPARE(pause->text(), QStringLiteral("Go live"));
    }

    void trackTimes_data()
    {
        QTest::addColumn<std::optional<qint64>>("positionMs");
        QTest::addColumn<std::optional<double>>("duration");
        QTest::addColumn<QString>("text");
        // Without a length there is nothing to count down to, so no time is shown at all, even for
        // a track that is 1.5 s in.
        QTest::newRow("length unknown") << std::optional<qint64>(1500) << std::optional<double>() << "";
        // A track that has not been played shows just its length: 220.4 s is 3 minutes and 40
        // seconds, with the fraction dropped.
        QTest::newRow("not played") << std::optional<qint64>() << std::optional<double>(220.4) << "3:40";
        // 900 ms still counts as not started, so the display does not open with "0:00".
        QTest::newRow("under a second") << std::optional<qint64>(900) << std::optional<double>(220) << "3:40";
        // 72.3 s in is 1:12, and 220 less 72 leaves 148 s, or 2:28. The two figures add up to the
        // length of 3:40.
        QTest::newRow("playing") << std::optional<qint64>(72'300) << std::optional<double>(220) << "1:12 · −2:28";
        // There are no hours: 3700 s is written as 61:40, and the 300 s left of 4000 as 5:00.
        QTest::newRow("long") << std::optional<qint64>(3'700'000) << std::optional<double>(4000) << "61:40 · −5:00";
        // A position beyond the length would leave a negative rest, so the row falls back to the
        // length alone.
        QTest::newRow("past the end") << std::optional<qint64>(300'000) << std::optional<double>(220) << "3:40";
        // A length of zero is treated like an unknown one, although it is present.
        QTest::newRow("zero length") << std::optional<qint64>(0) << std::optional<double>(0) << "";
    }
    void trackTimes()
    {
        QFETCH(std::optional<qint64>, positionMs);
        QFETCH(std::optional<double>, duration);
        QTEST(trackTimeText(positionMs, duration), "text");
    }

    void queueShowsWholeRowsAndTheirTime()
    {
        auto screen = openConsole(*m_auth);
        ConsoleController &c = screen->controller();
        QTRY_COMPARE(c.libraryAssets().size(), 3);
        // Each asset is waited for before the next is queued, so the order on the desk is that of
        // the library.
        for (const LibraryAsset &asset : c.libraryAssets())
            test::wait(c._queueAsset(asset));
        QTRY_COMPARE(c.mixer.tracks.size(), c.libraryAssets().size());
        auto *queue = find<QScrollArea>(screen.get(), "library-tracks");
        const auto shownRows = [&] { return queue->widget()->findChildren<QWidget *>(QStringLiteral("track-row")); };
        QTRY_COMPARE(shownRows().size(), 3);
        const QList<QWidget *> rows = shownRows();
        // Each row must be as wide as the viewport and lie wholly inside it. A row's geometry is
        // relative to the scrolled content, so the scroll position is subtracted before it is
        // compared with the viewport.
        QTRY_VERIFY(std::all_of(rows.begin(), rows.end(), [&](QWidget *row) {
            return row->width() == queue->viewport()->width()
                && queue->viewport()->rect().contains(row->geometry().translated(0, -queue->verticalScrollBar()->value()));
        }));
        for (QWidget *row : rows) {
            auto *title = find<ElidedLabel>(row, "track-title");
            // The shown text equals the whole text just when the label has not had to shorten it.
            QCOMPARE(title->shownText(), title->text()); // "Prelude (A3 tone)" is not cut
        }

        // The longest tone (5 s) plays: its row counts up and down.
        const MixerTrack longest = c.mixer.tracks.last();
        QCOMPARE(find<QLabel>(rows.last(), "track-time")->text(), QStringLiteral("0:05"));
        test::wait(c._playQueued(longest.id));
        // Polled within 5 s, the length of the tone, as the text stands for about a second: 2 s
        // played and 3 s left make the 0:05 shown before.
        QTRY_COMPARE_WITH_TIMEOUT(find<QLabel>(rows.last(), "track-time")->text(), QStringLiteral("0:02 · −0:03"), 5000);
        // The next console starts with an empty queue.
        for (const MixerTrack &track : QList<MixerTrack>(c.mixer.tracks))
            test::wait(c._removeQueued(track.id));
    }

    // Past three rows the queue scrolls: a track just queued comes into view, the track that
    // plays next is marked, and Alt+Up/Down moves the focused track on the desk and in the
    // saved playlist.
    void queueShowsTheNewestMarksTheNextAndReorders()
    {
        auto screen = openConsole(*m_auth);
        ConsoleController &c = screen->controller();
        QTRY_COMPARE(c.libraryAssets().size(), 3);
        auto *queue = find<QScrollArea>(screen.get(), "library-tracks");
        // Finds a track's row by the track's id, so it follows the track when the order changes.
        // It gives nullptr while the row does not exist, and inView() takes that as not in view.
        const auto rowOf = [&](const QString &id) -> QWidget * {
            for (auto *row : queue->widget()->findChildren<TrackRow *>())
                if (row->track().id == id)
                    return row;
            return nullptr;
        };
        const auto inView = [&](QWidget *row) {
            return row && queue->viewport()->rect().contains(row->geometry().translated(0, -queue->verticalScrollBar()->value()));
        };
        // The order as the mixer has it, not as the rows are drawn, so the moves below are checked
        // on the desk itself.
        const auto ids = [&] {
            QStringList order;
            for (const MixerTrack &t : std::as_const(c.mixer.tracks))
                order << t.id;
            return order;
        };
        for (const LibraryAsset &asset : c.libraryAssets())
            test::wait(c._queueAsset(asset));
        QTemporaryDir files;
        // Two more tones bring the queue to five. They go to the mixer directly and not through
        // the library, so the saved playlist is expected not to contain them.
        for (int i = 0; i < 2; ++i) {
            const QString tone = test::makeToneWav(files.path(), QStringLiteral("extra%1.wav").arg(i), 10, 700 + 100 * i, 0.2);
            // Back to the top before each tone, so the new last row is out of view unless the
            // queue scrolls to it by itself.
            queue->verticalScrollBar()->setValue(0);
            const QString id = QStringLiteral("extra-%1").arg(i);
            test::wait(c.mixer.queueRaw(std::nullopt, id, tone, QStringLiteral("Extra %1").arg(i), QString()));
            QTRY_VERIFY(inView(rowOf(id)));
        }
        QCOMPARE(c.mixer.tracks.size(), 5);

        // Collects the marked tracks as a list, so that two marks at once fail just as none would.
        const auto nextShown = [&] {
            QStringList marked;
            for (const QString &id : ids())
                if (find(rowOf(id), "track-next")->isVisible())
                    marked << id;
            return marked;
        };
        QTRY_COMPARE(nextShown(), QStringList{ids().first()});
        const QStringList order = ids();
        // Playing the second track moves the mark to the third. Pausing it leaves the mark there,
        // although nothing is playing then.
        test::wait(c._playQueued(order[1]));
        QTRY_COMPARE(nextShown(), QStringList{order[2]});
        test::wait(c.mixer.pause(order[1]));
        QTRY_COMPARE(nextShown(), QStringList{order[2]}); // after the one that played last

        QWidget *first = rowOf(order[0]);
        first->setFocus();
        // The key goes to whichever widget has the focus, as a real one would. After the move that
        // must be the same track's row again, or the next key press would move a different track.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down, Qt::AltModifier);
        QTRY_COMPARE(ids(), (QStringList{order[1], order[0], order[2], order[3], order[4]}));
        QCOMPARE(static_cast<TrackRow *>(QApplication::focusWidget())->track().id, order[0]); // the focus went with it
        // The first Up undoes the Down. The second finds the track in first place already and must
        // neither wrap round to the end nor disturb the order.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up, Qt::AltModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up, Qt::AltModifier); // already first: stays
        QTRY_COMPARE(ids(), order);
        // Moves straight from the first place to index 4, the last of five, and the others close
        // up by one.
        c._moveQueued(order[0], 4);
        QTRY_COMPARE(ids(), (QStringList{order[1], order[2], order[3], order[4], order[0]}));
        QStringList saved;
        // Read back from the store for this stream, in the order in which the next console would
        // load it.
        for (const PlaylistQueueEntry &entry : c.queueStore.load(c.selectedStream()->uuid))
            saved << entry.id;
        QStringList assetsInOrder = ids();
        // Leaves out the two tones that did not come from the library. The remaining ids must be
        // saved in the same order as they stand on the desk, so the moves have been written as
        // well.
        assetsInOrder.removeIf([](const QString &id) { return id.startsWith(QLatin1String("extra")); });
        QCOMPARE(saved, assetsInOrder);

        for (const MixerTrack &track : QList<MixerTrack>(c.mixer.tracks))
            test::wait(c._removeQueued(track.id));
    }

    // The workspace area is inset 20 px on each side.
    void advanceLayoutFollowsTheWidth_data()
    {
        QTest::addColumn<int>("screenWidth");
        QTest::addColumn<int>("arrangement");
        // The two insets of 20 are added to the wanted width: a screen of 1119 gives the panel
        // 1079, one short of the limit, and 1120 gives it 1080.
        QTest::newRow("1079 wide") << 1079 + 40 << int(AdvanceArrangement::stacked);
        QTest::newRow("1080 wide") << 1080 + 40 << int(AdvanceArrangement::sideBySide);
    }
    // The real-panel counterpart of the arrangement rule above: it shows that the panel goes by
    // its own width and not by the window's.
    void advanceLayoutFollowsTheWidth()
    {
        auto screen = openConsole(*m_auth);
        screen->controller().showWorkspace(StudioWorkspace::advance);
        QFETCH(int, screenWidth);
        screen->resize(screenWidth, 900);
        auto *panel = find<AdvancePanel>(screen.get(), "advance-panel");
        // The panel gets its width with a later lay-out. The arrangement is read after that, or it
        // could still belong to the size the console was opened with.
        QTRY_COMPARE(panel->width(), screenWidth - 40);
        QTEST(int(panel->arrangement()), "arrangement");
    }
};

KORVEL_TEST_MAIN(TestConsoleScreen)
#include "tst_console_screen.moc"
