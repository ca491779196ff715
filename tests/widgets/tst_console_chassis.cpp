// The mixing desk: fader law, strips, header and the repaint budget of a level report.
#include "console/studio_tour.h"
#include "paint_probe.h"
#include "test_environment.h"
#include "theme/studio_theme.h"
#include "widgets/animation_clock.h"
#include "widgets/console_chassis.h"
#include "widgets/desk_footers.h"
#include "widgets/level_meter.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>

using namespace korvel;

// Makes the types usable as columns of the data tables below, where addColumn and QFETCH look
// values up by their meta-type.
Q_DECLARE_METATYPE(korvel::StudioTourAnchor)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(korvel::VoiceHold)
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// Every callback the desk makes, in order, as "name" or "name:argument".
struct Calls {
    // Mostly compared as a whole list, so an extra or repeated call fails a test just as a missing
    // one does.
    QStringList log;

    // Each function holds a pointer to this object, so it must stay at its address for as long as
    // a desk can call it. The test class declares m_calls before m_desk, which makes the desk go
    // first.
    ChassisCallbacks callbacks()
    {
        // The name is kept as a bare pointer, so pass a string literal, which lives as long as the
        // program.
        const auto gain = [this](const char *name) {
            // Four decimals give a steady text to compare: a master gain of 1 is logged as
            // masterGain:1.0000.
            return [this, name](double g) { log << QStringLiteral("%1:%2").arg(QLatin1String(name)).arg(g, 0, 'f', 4); };
        };
        const auto tap = [this](const char *name) { return [this, name] { log << QLatin1String(name); }; };
        ChassisCallbacks c;
        c.onMicGain = gain("micGain");
        c.onPlaylistGain = gain("playlistGain");
        c.onMasterGain = gain("masterGain");
        c.onMicMute = tap("micMute");
        c.onPlaylistMute = tap("playlistMute");
        c.onMicCue = tap("micCue");
        c.onMicLowCut = tap("micLowCut");
        c.onMicHum = tap("micHum");
        c.onPlaylistCue = tap("playlistCue");
        c.onSelectMic = [this](const QString &id) { log << QStringLiteral("selectMic:") + id; };
        c.onEnableMic = tap("enableMic");
        c.onMonoChanged = [this](bool mono) { log << (mono ? QStringLiteral("mono:true") : QStringLiteral("mono:false")); };
        c.onSelectOutput = [this](const QString &id) { log << QStringLiteral("selectOutput:") + id; };
        c.onReloadDevices = tap("reloadDevices");
        return c;
    }
};

QList<AudioInputDevice> outputs()
{
    // Built anew at each call, so a test can hand over a list that is equal in content but not the
    // same object. The USB entry at index 1 is the one the drop-down tests choose.
    return {{QStringLiteral("default"), QStringLiteral("System default")},
            {QStringLiteral("alsa_output.usb"), QStringLiteral("USB Headphones")}};
}

} // namespace

class TestConsoleChassis : public QObject
{
    Q_OBJECT

    Calls m_calls;
    std::unique_ptr<ConsoleChassis> m_desk;

    template <typename T>
    T *find(const QString &name) const
    {
        // Null when no child has both the name and the type. A child also matches by its base
        // class, so the same fader can be found as DbFader or as QSlider.
        return m_desk->findChild<T *>(name);
    }

    void showDesk(QSize size = {900, 560})
    {
        // For tests that click, drag, count paints or measure geometry: the layout takes its real
        // sizes when the window is shown, and waiting for the animation clock to stop keeps the
        // opening animations out of what is counted later.
        m_desk->resize(size);
        m_desk->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_desk.get()));
        QTRY_VERIFY(!AnimationClock::isActive());
    }

private slots:
    void init()
    {
        // Qt Test runs init() before each test function and each data row, so no row sees the
        // calls or inputs of another. The log is emptied in place, and the new desk gets functions
        // that point at it.
        m_calls = {};
        m_desk = std::make_unique<ConsoleChassis>(m_calls.callbacks());
    }
    void cleanup() { m_desk.reset(); }

    void gainToFader_data()
    {
        // The law is linear in decibels over a travel of 66 dB: position = (dB + 60) / 66. Unity
        // is 0 dB and stands at 60 / 66, about 0.909; half is −6.02 dB, so 53.98 / 66 = 0.8179.
        // Anything at −60 dB or quieter, including zero and negative gains, lands at 0.
        QTest::addColumn<double>("gain");
        QTest::addColumn<double>("position");
        QTest::newRow("unity") << 1.0 << 60.0 / 66;
        QTest::newRow("half") << 0.5 << 0.8178697;
        QTest::newRow("-60 dB") << 0.001 << 0.0;
        QTest::newRow("silence threshold") << 0.0001 << 0.0;
        QTest::newRow("below threshold") << 0.00005 << 0.0;
        QTest::newRow("zero") << 0.0 << 0.0;
        QTest::newRow("negative") << -1.0 << 0.0;
        // 20 × 0.3 = 6, so this gain is +6 dB, the top of the travel. The 4.0 of the next row is
        // about +12 dB and stops at the same place.
        QTest::newRow("+6 dB") << std::pow(10.0, 0.3) << 1.0;
        QTest::newRow("clamped") << 4.0 << 1.0;
    }
    void gainToFader()
    {
        QFETCH(double, gain);
        QFETCH(double, position);
        QVERIFY2(std::abs(_gainToFader(gain) - position) < 1e-6, qPrintable(QString::number(_gainToFader(gain))));
    }

    void faderToGain_data()
    {
        // The way back is dB = 66 × position − 60: the middle gives −27 dB, a gain of 10^(−27 /
        // 20) = 0.04467. Positions up to 0.001 give a true zero instead of the faint −59.9 dB the
        // line would yield, so a fader at the bottom is silent.
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("gain");
        QTest::newRow("top") << 1.0 << 1.9952623;
        QTest::newRow("unity") << 60.0 / 66 << 1.0;
        QTest::newRow("middle") << 0.5 << 0.0446684;
        QTest::newRow("just above silence") << 0.0011 << 0.00100834;
        QTest::newRow("silence threshold") << 0.001 << 0.0;
        QTest::newRow("below threshold") << 0.0005 << 0.0;
        QTest::newRow("bottom") << 0.0 << 0.0;
        QTest::newRow("negative") << -0.5 << 0.0;
    }
    void faderToGain()
    {
        QFETCH(double, position);
        QFETCH(double, gain);
        QVERIFY2(std::abs(_faderToGain(position) - gain) < 1e-6, qPrintable(QString::number(_faderToGain(position))));
    }

    void lawRoundTrips()
    {
        // Starts at 2 because position 0.001 is silence: it gives gain 0, which comes back as
        // position 0. From 0.002 on the two functions must undo each other almost to the last
        // digit, or a cap would creep whenever a gain is stored and shown again.
        for (int step = 2; step <= 1000; ++step) {
            const double position = step / 1000.0;
            QVERIFY2(std::abs(_gainToFader(_faderToGain(position)) - position) < 1e-12, qPrintable(QString::number(position)));
        }
    }

    // Each scale mark, where it is drawn (to the pixel), is the cap position of the
    // decibels its text names.
    void faderMarksStandAtTheirDecibels_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("mark");
        // Two heights, because the marks have to move with the size of the fader. Looping over
        // marks() brings a newly added mark under test without a new row.
        for (int height : {220, 480}) {
            for (int mark = 0; mark < DbFader::marks().size(); ++mark)
                QTest::addRow("%s at %d px", qPrintable(DbFader::marks()[mark].text), height) << height << mark;
        }
    }
    void faderMarksStandAtTheirDecibels()
    {
        QFETCH(int, height);
        QFETCH(int, mark);
        // Built without a callback: nothing here moves the fader, only its geometry is asked for.
        DbFader fader({});
        fader.resize(80, height);
        const QString text = DbFader::marks()[mark].text;
        // The mark is put on a whole pixel and that pixel is read back as a gain. With 66 dB over
        // at most 220 px, a pixel is worth at least 0.3 dB, so rounding by half a pixel can
        // already cost 0.15 dB; the tolerance of 0.5 dB below leaves room for that.
        const double db = gainToDb(fader.gainAt(std::round(fader.markY(mark))));
        // This mark has no number to parse: its gain is 0, which gainToDb turns into minus
        // infinity. It is written with a plain hyphen, while the readouts of dbText use a true
        // minus sign.
        if (text == QStringLiteral("-∞")) {
            QVERIFY(std::isinf(db) && db < 0);
            return;
        }
        bool number = false;
        const double named = text.toDouble(&number);
        QVERIFY(number);
        QVERIFY2(std::abs(db - named) <= 0.5, qPrintable(QString::number(db)));
    }

    void readoutTexts_data()
    {
        QTest::addColumn<double>("gain");
        QTest::addColumn<QString>("text");
        // Readouts have one decimal and a sign on both sides of zero, with U+2212 for the minus;
        // zero itself has no sign.
        QTest::newRow("unity") << 1.0 << QStringLiteral("0.0 dB");
        QTest::newRow("top") << std::pow(10.0, 0.3) << QStringLiteral("+6.0 dB");
        QTest::newRow("half") << 0.5 << QStringLiteral("−6.0 dB");
        // 0.9999 is about −0.0009 dB. It must read as plain 0.0, without the minus sign that
        // rounding a tiny negative number would leave behind.
        QTest::newRow("nearly unity") << 0.9999 << QStringLiteral("0.0 dB");
        QTest::newRow("silence") << 0.0 << QStringLiteral("−∞ dB");
    }
    void readoutTexts()
    {
        QFETCH(double, gain);
        // QTEST fetches the expected text from the named column itself, which is why only the gain
        // is fetched here.
        QTEST(dbText(gain), "text");
    }

    // From unity, what each gesture asks the owner for.
    void faderGestures_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<double>("start"); // dB, −1000 for silence
        QTest::addColumn<double>("db");    // what the owner is asked for, −1000 for silence
        // A plain step is 0.5 dB and a step with Shift is 0.1 dB, by key and by wheel alike.
        QTest::newRow("up") << "up" << 0.0 << 0.5;
        QTest::newRow("down") << "down" << 0.0 << -0.5;
        QTest::newRow("shift up") << "shift up" << 0.0 << 0.1;
        QTest::newRow("wheel up") << "wheel up" << 0.0 << 0.5;
        QTest::newRow("shift wheel down") << "shift wheel down" << 0.0 << -0.1;
        // Silence has no decibel value to add to, so the step counts from the bottom of the scale:
        // −60 + 0.5 = −59.5.
        QTest::newRow("up from silence") << "up" << -1000.0 << -59.5;
        // At the limit the owner is still asked, with the gain it already has.
        QTest::newRow("up at the top") << "up" << 6.0 << 6.0;
        // −59.8 − 0.5 = −60.3 is below the scale, so a gain of true zero is asked for.
        QTest::newRow("down at the bottom") << "down" << -59.8 << -1000.0;
        QTest::newRow("double-click") << "double-click" << -20.0 << 0.0;
    }
    void faderGestures()
    {
        QFETCH(QString, gesture);
        QFETCH(double, start);
        QFETCH(double, db);
        QList<double> asked;
        // The callback only records and does not set the gain, so the fader gets no answer from an
        // owner during the gesture.
        DbFader fader([&](double gain) { asked << gain; });
        fader.resize(80, 300);
        fader.setGain(start < -999 ? 0.0 : std::pow(10.0, start / 20));
        fader.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fader));
        const auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
            // The movement goes in the angle delta, where 120 is one notch of an ordinary wheel;
            // the pixel delta before it is left empty.
            QWheelEvent event(QPointF(40, 150), fader.mapToGlobal(QPointF(40, 150)), {}, QPoint(0, delta),
                              Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
            QApplication::sendEvent(&fader, &event);
        };
        // The last branch takes every gesture not named before it, so a new row needs a branch of
        // its own or it is played as a double-click.
        if (gesture == QLatin1String("up"))
            QTest::keyClick(&fader, Qt::Key_Up);
        else if (gesture == QLatin1String("down"))
            QTest::keyClick(&fader, Qt::Key_Down);
        else if (gesture == QLatin1String("shift up"))
            QTest::keyClick(&fader, Qt::Key_Up, Qt::ShiftModifier);
        else if (gesture == QLatin1String("wheel up"))
            wheel(120, Qt::NoModifier);
        else if (gesture == QLatin1String("shift wheel down"))
            wheel(-120, Qt::ShiftModifier);
        else
            QTest::mouseDClick(&fader, Qt::LeftButton, {}, fader.thumbRect().center().toPoint());
        // Needed before last(), which must not be called on an empty list. The last report is the
        // one that counts, since a double-click also contains single presses and releases that may
        // report on their own.
        QVERIFY(!asked.isEmpty());
        // Silence is checked as a gain of 0, because its decibel value is minus infinity and gives
        // no difference to measure.
        if (db < -999)
            QCOMPARE(asked.last(), 0.0);
        else
            QVERIFY2(std::abs(gainToDb(asked.last()) - db) < 1e-9, qPrintable(QString::number(gainToDb(asked.last()))));
    }

    void stripsCarryTheirNames_data()
    {
        QTest::addColumn<StudioTourAnchor>("anchor");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("pads");
        QTest::newRow("mic") << StudioTourAnchor::mic << "mic" << "Mic" << true;
        QTest::newRow("playlist") << StudioTourAnchor::playlist << "playlist" << "Playlist" << true;
        // The master has neither cue nor mute, so both lookups by name and cuePad() must give
        // null.
        QTest::newRow("master") << StudioTourAnchor::master << "master" << "Master" << false;
    }
    void stripsCarryTheirNames()
    {
        QFETCH(StudioTourAnchor, anchor);
        QFETCH(QString, key);
        QFETCH(QString, label);
        QFETCH(bool, pads);
        // The strip is looked up by the name the studio tour uses for its anchor, so a strip
        // renamed on one side alone fails here. value() throws if the anchor has no target.
        auto *strip = find<DeskStrip>(StudioTourTargets::of(anchor).value());
        QVERIFY(strip);
        QCOMPARE(strip->label()->text(), label);
        // Compares pointers: the strip must hand out the very widget that is found by name, not
        // another one of the same kind.
        QCOMPARE(strip->fader(), find<QSlider>(QStringLiteral("fader-") + key));
        QCOMPARE(strip->vu(), find<VerticalVu>(QStringLiteral("vu-") + key));
        QCOMPARE(find<Pad>(QStringLiteral("pad-%1-cue").arg(key)) != nullptr, pads);
        QCOMPARE(find<Pad>(QStringLiteral("pad-%1-mute").arg(key)) != nullptr, pads);
        QCOMPARE(strip->cuePad() != nullptr, pads);
    }

    // What a strip's meter shows: on air, its level after the fader; cued, its level before
    // fader and mute (pre-fade listen); muted and not cued, that level faintly.
    void stripMetersShowWhatEachStripHears_data()
    {
        QTest::addColumn<bool>("muted");
        QTest::addColumn<bool>("cued");
        QTest::addColumn<bool>("beforeFader");
        QTest::addColumn<bool>("dimmed");
        // The expected columns follow two rules: beforeFader is muted or cued, and dimmed is muted
        // without cue.
        QTest::newRow("open") << false << false << false << false;
        QTest::newRow("cued") << false << true << true << false;
        QTest::newRow("muted") << true << false << true << true;
        QTest::newRow("muted and cued") << true << true << true << false;
    }
    void stripMetersShowWhatEachStripHears()
    {
        QFETCH(bool, muted);
        QFETCH(bool, cued);
        QFETCH(bool, beforeFader);
        QFETCH(bool, dimmed);
        // All five levels differ, so a bar fed from the wrong source cannot pass by chance.
        MeterReadings read;
        read.mic = 0.5; // the fader down 18 dB from what the mic hears
        read.micPre = 0.8;
        read.playlist = 0.4;
        read.playlistPre = 0.6;
        read.master = 0.7;
        if (muted)
            read.mic = read.playlist = 0; // nothing of a muted strip is on air
        // The reading goes in before the mutes and cues, so setInputs() has to choose again from
        // the reading it already has instead of waiting for the next one.
        m_desk->showMeters(read);
        // The desk's mutes and cues choose the reading, whichever came first.
        ChassisInputs in;
        in.micMuted = in.playlistMuted = muted;
        in.micCued = in.playlistCued = cued;
        m_desk->setInputs(in);
        QCOMPARE(find<VerticalVu>("vu-mic")->level(), beforeFader ? 0.8 : 0.5);
        QCOMPARE(find<VerticalVu>("vu-playlist")->level(), beforeFader ? 0.6 : 0.4);
        QCOMPARE(find<VerticalVu>("vu-master")->level(), 0.7);
        // The mic has a second meter besides its bar, and both must follow the same source.
        QCOMPARE(find<LevelMeter>("meter-mic")->litCount(), meterLitCount(beforeFader ? 0.8 : 0.5, 28));
        for (const char *name : {"vu-mic", "vu-playlist"})
            QCOMPARE(find<VerticalVu>(name)->dimmed(), dimmed);
        QCOMPARE(find<LevelMeter>("meter-mic")->dimmed(), dimmed);
        QVERIFY(!find<VerticalVu>("vu-master")->dimmed());
        QCOMPARE(find<Pad>("pad-mic-mute")->isActive(), muted);

        // As drawn: lit low in the bar, fainter when dimmed.
        auto *vu = find<VerticalVu>("vu-mic");
        vu->resize(14, 200);
        const QImage image = vu->grab().toImage();
        // 10 px above the foot of a 200 px widget is low enough to be lit at 0.5 and at 0.8 alike,
        // so the choice of level does not affect this pixel.
        const QColor low = image.pixelColor(7, 190);
        QVERIFY(low != StudioTheme::dark().meterTrack);
        const QColor bright = StudioTheme::dark().accent;
        // Checks both directions at once: green within 40 of the accent when bright, and 40 or
        // more away from it when dimmed.
        QCOMPARE(std::abs(low.green() - bright.green()) < 40, !dimmed);
    }

    // The MUSIC light: lit while the mic hears music, filled while the operator holds it,
    // and its menu holds speech or music.
    void musicLight_data()
    {
        QTest::addColumn<VoiceHold>("hold");
        QTest::addColumn<bool>("music");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("lit");
        // The light is expected on when music is heard or when the operator holds either kind. The
        // text is SPEECH only for a hold at speech, where it stays even though music is heard.
        QTest::newRow("hearing speech") << VoiceHold::automatic << false << "MUSIC" << false;
        QTest::newRow("hearing music") << VoiceHold::automatic << true << "MUSIC" << true;
        QTest::newRow("held at speech through music") << VoiceHold::speech << true << "SPEECH" << true;
        QTest::newRow("held at music") << VoiceHold::music << true << "MUSIC" << true;
    }
    void musicLight()
    {
        QFETCH(VoiceHold, hold);
        QFETCH(bool, music);
        QFETCH(QString, text);
        QFETCH(bool, lit);
        // The hold comes with the owner's inputs and the music with the meter reading. The light
        // combines the two, so both are sent before it is looked at.
        ChassisInputs in;
        in.micHold = hold;
        m_desk->setInputs(in);
        MeterReadings read;
        read.micMusic = music;
        m_desk->showMeters(read);
        Pad *light = find<Pad>("pad-mic-music");
        QVERIFY(light);
        QCOMPARE(light->text(), text);
        QCOMPARE(light->isActive(), lit);
        QCOMPARE(light->toolTip(), ConsoleChassis::musicLightTip(hold, music));
        // Left to itself, the tip names what is heard; under a hold it says so, whatever is heard.
        QVERIFY(light->toolTip().contains(hold == VoiceHold::automatic ? (music ? "Hearing music" : "Hearing speech")
                                                                       : "Held at"));
    }

    // The master's loudness figures say when the program is far from its aim: in the tooltip
    // at once, and in amber once it has stayed so for ten seconds.
    void loudnessSaysWhenFarFromTheAim_data()
    {
        QTest::addColumn<std::optional<double>>("shortTerm");
        QTest::addColumn<QString>("advice");
        // −27.2 is 11.2 LU under the aim and is printed rounded to −27. The −19.5 further down is
        // 3.5 LU away, inside the 4 LU allowed, and gets no advice.
        QTest::newRow("quiet") << std::optional(-27.2) << QStringLiteral("Quiet: −27 LUFS, aim −16");
        QTest::newRow("loud") << std::optional(-9.0) << QStringLiteral("Loud: −9 LUFS, aim −16");
        QTest::newRow("within 4 LU") << std::optional(-19.5) << QString();
        // A missing measurement must not be taken for a quiet program.
        QTest::newRow("nothing measured yet") << std::optional<double>() << QString();
    }
    void loudnessSaysWhenFarFromTheAim()
    {
        QFETCH(std::optional<double>, shortTerm);
        QFETCH(QString, advice);
        QCOMPARE(LoudnessGauge::advice(shortTerm, -16), advice);
        LoudnessGauge gauge;
        // The gauge is told the time with each reading, so the ten seconds pass without any
        // waiting.
        const auto start = std::chrono::steady_clock::now();
        // The reading at second 0 starts the count. Up to second 9 the gauge must hold back its
        // colour, so a short quiet or loud passage does not set it off.
        for (int second = 0; second <= 9; ++second) {
            gauge.setLoudness(shortTerm, shortTerm, false, -16, start + std::chrono::seconds(second));
            QVERIFY(!gauge.offTarget());
        }
        QCOMPARE(gauge.toolTip().endsWith(advice), true);
        // 10.1 s after the first far reading, just past the limit. Rows without advice must still
        // be plain here.
        gauge.setLoudness(shortTerm, shortTerm, false, -16, start + std::chrono::milliseconds(10'100));
        QCOMPARE(gauge.offTarget(), !advice.isEmpty());
        // Back near the aim, the figure is plain again.
        gauge.setLoudness(-16.5, -16.5, false, -16, start + std::chrono::seconds(11));
        // One reading 0.5 LU from the aim clears the colour and the advice at once; the ten-second
        // wait applies only on the way in.
        QVERIFY(!gauge.offTarget());
        QVERIFY(!gauge.toolTip().contains(QStringLiteral("aim")));
    }

    void peakHoldAndClipLight_data()
    {
        QTest::addColumn<QList<double>>("levels");
        QTest::addColumn<double>("held");
        QTest::addColumn<bool>("clipping");
        QTest::newRow("silence") << QList<double>{0, 0} << 0.0 << false;
        QTest::newRow("holds the loudest") << QList<double>{0.3, 0.8, 0.2} << 0.8 << false;
        QTest::newRow("louder moves it up") << QList<double>{0.5, 0.6} << 0.6 << false;
        QTest::newRow("just below full scale") << QList<double>{0.99} << 0.99 << false;
        // The last level is only 0.1, so this row also shows that the clip light outlasts the peak
        // that lit it.
        QTest::newRow("full scale clips") << QList<double>{0.4, 1.0, 0.1} << 1.0 << true;
        // Levels above full scale are cut to it, so 3.0 is held as 1.0.
        QTest::newRow("over full scale clips") << QList<double>{3.0} << 1.0 << true;
        // Such a reading must leave the hold and the clip light as they were. Comparisons with it
        // are false, so a held value replaced by it could not be compared with later levels.
        QTest::newRow("not a number") << QList<double>{0.5, qQNaN()} << 0.5 << false;
    }
    void peakHoldAndClipLight()
    {
        QFETCH(QList<double>, levels);
        QFETCH(double, held);
        QFETCH(bool, clipping);
        VerticalVu vu;
        vu.resize(VerticalVu::barWidth, 200);
        // Fed in one go with no event loop in between, so the hold is looked at while the peak is
        // still fresh.
        for (double level : levels)
            vu.setLevel(level);
        QCOMPARE(vu.held(), held);
        QCOMPARE(vu.clipping(), clipping);

        // As drawn: the clip light, and the hold line where the held level stands.
        const QImage image = vu.grab().toImage();
        const StudioTheme &theme = StudioTheme::dark();
        QCOMPARE(image.pixelColor(7, 2) == theme.meterRed, clipping);
        if (held > 0 && held < VerticalVu::clipLevel) {
            const QRectF bar = vu.barRect();
            // y grows downwards, so the line is measured up from the foot of the bar: a held 0.8
            // stands four fifths of the bar's height above bottom().
            const int y = int(std::round(bar.bottom() - held * bar.height()));
            QCOMPARE(image.pixelColor(7, y), theme.text);
        }
    }

    void holdLineFallsAndClipLightGoesOut()
    {
        VerticalVu vu;
        vu.setLevel(1.0);
        // The level drops right after the peak, which leaves the hold line and the clip light as
        // the two things still showing 1.0.
        vu.setLevel(0.3);
        QVERIFY(vu.clipping());
        QCOMPARE(vu.held(), 1.0);
        // Each in its own time: the line first steps down to the level of the moment.
        QTRY_COMPARE_WITH_TIMEOUT(vu.held(), 0.3, VerticalVu::holdMs * 2);
        // The line has already fallen and the light is still on, so this needs clipMs to be
        // clearly longer than holdMs.
        QVERIFY(vu.clipping());
        // Twice the nominal time gives a slow machine some room; the wait ends as soon as the
        // light is out.
        QTRY_VERIFY_WITH_TIMEOUT(!vu.clipping(), VerticalVu::clipMs * 2);
        // A second fall shows that the hold runs again after it has expired once, this time down
        // to an empty bar.
        vu.setLevel(0);
        QTRY_COMPARE_WITH_TIMEOUT(vu.held(), 0.0, VerticalVu::holdMs * 2);
    }

    void allowMicButton_data()
    {
        QTest::addColumn<bool>("showAllowMic");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("not offered") << false << false << false << "Allow mic" << true;
        // Text and enabled state follow busy even while the button is hidden, so it is right from
        // the moment it appears.
        QTest::newRow("not offered while busy") << false << true << false << "Arming…" << false;
        QTest::newRow("offered") << true << false << true << "Allow mic" << true;
        QTest::newRow("arming") << true << true << true << "Arming…" << false;
    }
    void allowMicButton()
    {
        QFETCH(bool, showAllowMic);
        QFETCH(bool, busy);
        QFETCH(bool, visible);
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        ChassisInputs in;
        in.showAllowMic = showAllowMic;
        in.busy = busy;
        m_desk->setInputs(in);
        auto *button = find<QPushButton>("allow-mic");
        // The desk itself is not shown in this test, so isVisible() would be false in every row.
        // isVisibleTo() asks whether the button would show together with the desk.
        QCOMPARE(button->isVisibleTo(m_desk.get()), visible);
        QCOMPARE(button->text(), text);
        QCOMPARE(button->isEnabled(), enabled);
        // Only the "offered" row gets here: a hidden button is not for clicking, and click() does
        // nothing on a disabled one.
        if (visible && enabled) {
            button->click();
            QCOMPARE(m_calls.log, QStringList{"enableMic"});
        }
    }

    void queueText_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0 << "Empty";
        // One track needs the singular, and an empty queue is a word instead of a number.
        QTest::newRow("one") << 1 << "1 track";
        QTest::newRow("two") << 2 << "2 tracks";
        QTest::newRow("many") << 21 << "21 tracks";
    }
    void queueText()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QCOMPARE(_queueText(count), text);
        ChassisInputs in;
        in.queuedCount = count;
        // The text is checked again on the desk, so a label that is not refreshed from the inputs
        // fails even when the function is right.
        m_desk->setInputs(in);
        QCOMPARE(find<QLabel>("queue-text")->text(), text);
    }

    // A tap reports only; the pad shows the owner's answer.
    void padsReportTaps_data()
    {
        QTest::addColumn<QString>("pad");
        QTest::addColumn<QString>("call");
        QTest::newRow("mic cue") << "pad-mic-cue" << "micCue";
        QTest::newRow("mic mute") << "pad-mic-mute" << "micMute";
        QTest::newRow("playlist cue") << "pad-playlist-cue" << "playlistCue";
        QTest::newRow("playlist mute") << "pad-playlist-mute" << "playlistMute";
        // Mono and stereo are two pads on one callback; its argument tells which of them was
        // tapped.
        QTest::newRow("mono") << "pad-mono" << "mono:true";
        QTest::newRow("stereo") << "pad-stereo" << "mono:false";
        QTest::newRow("mic low cut") << "pad-mic-low-cut" << "micLowCut";
        QTest::newRow("mic hum") << "pad-mic-hum" << "micHum";
    }
    void padsReportTaps()
    {
        QFETCH(QString, pad);
        QFETCH(QString, call);
        // A simulated click goes to a position, so the pad must have its real place and size
        // first.
        showDesk();
        auto *button = find<Pad>(pad);
        const bool before = button->isActive();
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(m_calls.log, QStringList{call});
        // A pad that switched itself would show a state the owner has not agreed to.
        QCOMPARE(button->isActive(), before);
    }

    void padsShowTheirInputs()
    {
        ChassisInputs in;
        in.micCued = true;
        in.playlistMuted = true;
        in.masterMono = true;
        in.micHumRemoval = false;
        m_desk->setInputs(in);
        // Not set above, so this also pins its default, which is on. The mic mute and playlist cue
        // are not set either and are expected off.
        QVERIFY(find<Pad>("pad-mic-low-cut")->isActive());
        QVERIFY(!find<Pad>("pad-mic-hum")->isActive());
        QVERIFY(find<Pad>("pad-mic-cue")->isActive());
        QVERIFY(!find<Pad>("pad-mic-mute")->isActive());
        QVERIFY(!find<Pad>("pad-playlist-cue")->isActive());
        QVERIFY(find<Pad>("pad-playlist-mute")->isActive());
        // One field drives the two pads as opposites.
        QVERIFY(find<Pad>("pad-mono")->isActive());
        QVERIFY(!find<Pad>("pad-stereo")->isActive());
    }

    void movingTheMasterFaderOnlyReports()
    {
        ChassisInputs in;
        m_desk->setInputs(in);
        auto *fader = find<QSlider>("fader-master");
        const int unity = fader->value();
        // The slider counts in ten-thousandths of the travel: 60 / 66 × 10000 = 9090.9, rounded to
        // 9091. It also pins the default master gain at unity.
        QCOMPARE(unity, 9091);
        const int micBefore = find<QSlider>("fader-mic")->value();

        fader->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        // A single step is 100 units, so the slider asks for 9191, position 0.9191. That is 0.9191
        // × 66 − 60 = +0.66 dB, logged as masterGain:1.0790.
        QCOMPARE(m_calls.log, QStringList{QStringLiteral("masterGain:%1").arg(_faderToGain(0.9191), 0, 'f', 4)});
        QCOMPARE(fader->value(), unity); // nothing moves until the owner says so
        QCOMPARE(find<QSlider>("fader-mic")->value(), micBefore);

        in.masterGain = _faderToGain(0.9191);
        m_desk->setInputs(in);
        QCOMPARE(fader->value(), 9191);
        QCOMPARE(m_calls.log.size(), 1); // showing the owner's gain is not a move
    }

    // However the owner answers, the cap stays under the pointer until it is let go.
    void dragIsNotFought_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::newRow("stores each move at once") << "at once";
        QTest::newRow("keeps the old gain") << "never";
        // This owner is one move behind: its answer carries the gain of the first move while the
        // cap is already at the second.
        QTest::newRow("stores the first move late") << "late";
    }
    void dragIsNotFought()
    {
        QFETCH(QString, owner);
        ChassisInputs in;
        in.micGain = 0.1; // mid-travel, so a drag upwards has room
        QList<double> reported;
        // The logging callback is wrapped, not replaced, so the whole log can be checked against
        // the gains reported here.
        ChassisCallbacks callbacks = m_calls.callbacks();
        const auto record = callbacks.onMicGain;
        callbacks.onMicGain = [&](double gain) {
            record(gain);
            reported << gain;
            // The desk is refreshed from inside its own callback, in the middle of handling a
            // mouse move, and must cope with that.
            if (owner == QLatin1String("at once")) {
                in.micGain = gain;
                m_desk->setInputs(in);
            }
        };
        // Takes the place of the desk from init(), because the callbacks are handed over on
        // construction.
        m_desk = std::make_unique<ConsoleChassis>(callbacks);
        m_desk->setInputs(in);
        showDesk();
        auto *fader = find<DbFader>("fader-mic");
        const QPoint grip = fader->thumbRect().center().toPoint();
        const int start = fader->value();

        QTest::mousePress(fader, Qt::LeftButton, {}, grip);
        QTest::mouseMove(fader, grip - QPoint(0, 20));
        const int first = fader->value();
        QTest::mouseMove(fader, grip - QPoint(0, 40));
        const int dragged = fader->value();
        // Makes sure both moves took effect. If the cap had not moved, the comparisons that follow
        // would prove nothing.
        QVERIFY(start < first && first < dragged);
        if (owner == QLatin1String("late"))
            in.micGain = reported.first();
        m_desk->setInputs(in); // a desk refresh carrying whatever gain the owner holds
        QCOMPARE(fader->value(), dragged);
        QTest::mouseRelease(fader, Qt::LeftButton, {}, grip - QPoint(0, 40));

        // Equal numbers here, and a mic gain in each entry below, show that the drag set off
        // nothing else on the desk.
        QCOMPARE(m_calls.log.size(), reported.size());
        for (const QString &call : m_calls.log)
            QVERIFY2(call.startsWith(QLatin1String("micGain:")), qPrintable(call));
        // Let go, it shows the owner's gain.
        const int shown = owner == QLatin1String("at once") ? dragged : owner == QLatin1String("late") ? first : start;
        // No setInputs() follows the release: the fader has kept the last gain it was given during
        // the drag and turns to it by itself.
        QCOMPARE(fader->value(), shown);
        // The slider value is rounded to a whole step, so gain() must give the owner's number and
        // not one worked back from the cap.
        QCOMPARE(fader->gain(), in.micGain);
    }

    void outputDropDown_data()
    {
        QTest::addColumn<bool>("armed");
        QTest::addColumn<QList<AudioInputDevice>>("devices");
        QTest::addColumn<std::optional<QString>>("selected");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<int>("index");
        const std::optional<QString> none;
        const std::optional<QString> usb = QStringLiteral("alsa_output.usb");
        const std::optional<QString> gone = QStringLiteral("alsa_output.hdmi");
        QTest::newRow("before arming") << false << QList<AudioInputDevice>{} << none << false << "Arm mic first" << -1;
        // The list can be used only when the mic is armed and there is something to choose. Before
        // arming, the devices are filled in but cannot be picked.
        QTest::newRow("before arming, listed") << false << outputs() << none << false << "Arm mic first" << -1;
        QTest::newRow("armed, nothing chosen") << true << outputs() << none << true << "Output" << -1;
        QTest::newRow("armed, chosen") << true << outputs() << usb << true << "Output" << 1;
        // An id that is not in the list shows as nothing chosen, so the desk does not name some
        // other device in its place.
        QTest::newRow("armed, chosen id gone") << true << outputs() << gone << true << "Output" << -1;
        QTest::newRow("armed, empty list") << true << QList<AudioInputDevice>{} << usb << false << "Output" << -1;
    }
    void outputDropDown()
    {
        QFETCH(bool, armed);
        QFETCH(QList<AudioInputDevice>, devices);
        QFETCH(std::optional<QString>, selected);
        QFETCH(bool, enabled);
        QFETCH(QString, hint);
        QFETCH(int, index);
        ChassisInputs in;
        in.micArmed = armed;
        in.outputs = devices;
        in.selectedOutputId = selected;
        m_desk->setInputs(in);
        auto *combo = find<QComboBox>("output-select");
        QCOMPARE(combo->isEnabled(), enabled);
        QCOMPARE(combo->placeholderText(), hint);
        QCOMPARE(combo->count(), devices.size());
        QCOMPARE(combo->currentIndex(), index);
    }

    void choosingAnOutputReportsItsId()
    {
        ChassisInputs in;
        in.micArmed = true;
        in.outputs = outputs();
        m_desk->setInputs(in);
        auto *combo = find<QComboBox>("output-select");
        // Setting the index from code does not send activated(), which QComboBox keeps for a
        // choice made by the user, so the test sends it itself.
        combo->setCurrentIndex(1);
        emit combo->activated(1);
        QCOMPARE(m_calls.log, QStringList{"selectOutput:alsa_output.usb"});
        QCOMPARE(combo->currentIndex(), -1); // until the owner passes the choice back
    }

    void levelReportsLeaveListsAlone()
    {
        ChassisInputs in;
        in.micArmed = true;
        in.outputs = outputs();
        m_desk->setInputs(in);
        auto *combo = find<QComboBox>("output-select");
        // Watching the model catches a list that is emptied and refilled with the same items,
        // which the final count would not show.
        QSignalSpy inserted(combo->model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(combo->model(), &QAbstractItemModel::rowsRemoved);
        for (int i = 0; i < 10; ++i) {
            MeterReadings read;
            read.mic = i / 10.0;
            m_desk->showMeters(read);
            in.outputs = outputs(); // equal, not the same list
            m_desk->setInputs(in);
        }
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(removed.count(), 0);
        // A list that does differ must still get through, giving 2 + 1 = 3 entries. Without this,
        // a desk that ignored later lists altogether would pass.
        in.outputs.append({QStringLiteral("bt"), QStringLiteral("Earbuds")});
        m_desk->setInputs(in);
        QCOMPARE(combo->count(), 3);
    }

    // A reading of the meters repaints the meter and the level bars and nothing else; then the clock stops.
    void levelReportRepaintsOnlyTheBars()
    {
        ChassisInputs in;
        in.inputs = {{QStringLiteral("default"), QStringLiteral("Default")}};
        in.selectedInputId = QStringLiteral("default");
        in.queuedCount = 2;
        m_desk->setInputs(in);
        showDesk();
        auto *mic = find<DeskStrip>("tour-mic");
        // None of these widgets depends on a level, so a paint on one of them means the desk
        // refreshed more than it had to.
        QList<QWidget *> still = {mic->label(),
                                  mic->fader(),
                                  mic->mutePad(),
                                  mic->cuePad(),
                                  find<QWidget>("mic-source"),
                                  find<QWidget>("queue-text"),
                                  find<QWidget>("fader-master"),
                                  find<QWidget>("output-select")};
        // Held by pointer because a QObject can be neither copied nor moved, as a growing vector
        // would need.
        std::vector<std::unique_ptr<PaintProbe>> stillProbes;
        for (QWidget *w : still)
            stillProbes.push_back(std::make_unique<PaintProbe>(w));
        PaintProbe meter(find<QWidget>("meter-mic"));
        PaintProbe vuMic(find<QWidget>("vu-mic"));
        PaintProbe vuMaster(find<QWidget>("vu-master"));
        // Paints still waiting from the showing of the desk are let through here and then wiped
        // from the counts of the widgets that must stay still.
        QCoreApplication::processEvents();
        for (auto &probe : stillProbes)
            probe->reset();

        for (double level : {0.3, 0.55, 0.8}) {
            MeterReadings read;
            read.mic = level;
            read.master = level / 2;
            m_desk->showMeters(read);
            // The reading must wake the clock at once. Waiting for it to stop again runs the event
            // loop, so the paints of one level are delivered before the next level is sent.
            QVERIFY(AnimationClock::isActive());
            QTRY_VERIFY(!AnimationClock::isActive());
        }
        QTRY_VERIFY(meter.count > 0);
        QTRY_VERIFY(vuMic.count > 0);
        QTRY_VERIFY(vuMaster.count > 0);
        for (qsizetype i = 0; i < still.size(); ++i)
            QVERIFY2(stillProbes[i]->count == 0, qPrintable(still[i]->objectName() + " " + still[i]->metaObject()->className()));

        // The same inputs again change nothing and start nothing.
        m_desk->setInputs(in);
        // Asked before the event loop turns again, so a clock started by setInputs() would still
        // be running.
        QVERIFY(!AnimationClock::isActive());
    }

    // The desk reads the engine's tap at the paint clock: woken by the engine's first levels,
    // it shows what is written there at the next ticks with nothing else told, chosen by the
    // desk's mute and cue, and moves nothing of the desk's layout. In silence the clock sleeps.
    void metersReadTheTapAtThePaintClock_data()
    {
        QTest::addColumn<bool>("muted");
        QTest::addColumn<bool>("cued");
        QTest::newRow("open") << false << false;
        QTest::newRow("muted") << true << false;
        QTest::newRow("cued") << false << true;
    }
    void metersReadTheTapAtThePaintClock()
    {
        QFETCH(bool, muted);
        QFETCH(bool, cued);
        ChassisInputs in;
        in.micMuted = muted;
        in.micCued = cued;
        m_desk->setInputs(in);
        MeterTap tap;
        m_desk->setMeterTap(&tap);
        showDesk();
        // Noted after the desk is shown, when the layout has settled, to be compared once the
        // levels have changed.
        const QList<QWidget *> parts = m_desk->findChildren<QWidget *>();
        QList<QRect> placed;
        for (QWidget *w : parts)
            placed << w->geometry();
        LayoutProbe layouts(m_desk.get());
        auto *gauge = m_desk->masterStrip()->loudness();
        PaintProbe gaugePaints(gauge);

        // −30 dB is the middle of the 60 dB meter scale: (−30 + 60) / 60 = 0.5. Only the level
        // before the fader is written, so the open strip, which shows the level after it, stays at
        // 0.
        tap.micPre = -30;
        m_desk->wakeMeters(); // as the engine's levels do
        QTRY_COMPARE(find<LevelMeter>("meter-mic")->litCount(), meterLitCount(muted || cued ? 0.5 : 0, 28));

        // From now on only the tap changes.
        tap.micPre = -12; // 0.8 of the meter
        // Nothing of a muted mic gets past the mute, so this level and the master are silent while
        // micPre carries on.
        tap.mic = muted ? MeterTap::kSilent : -30.0f;
        // The fields are atomics, which cannot be assigned from one another, so the value is
        // loaded first.
        tap.master = tap.mic.load();
        tap.micMusic = true;
        tap.shortTerm = -16.2f;
        tap.integrated = -18.0f;
        // Muted or cued, the strip shows micPre: (−12 + 60) / 60 = 0.8. Open, it shows the −30 dB
        // after the fader, 0.5.
        const double mic = muted || cued ? 0.8 : 0.5;
        auto *vu = find<VerticalVu>("vu-mic");
        // Only this check waits. Once the bar has the new level, the same tick must have brought
        // the other meters and the light up to date, so they are compared directly.
        QTRY_COMPARE(vu->level(), mic);
        QCOMPARE(vu->dimmed(), muted && !cued);
        QCOMPARE(find<LevelMeter>("meter-mic")->litCount(), meterLitCount(mic, 28));
        QCOMPARE(find<LevelMeter>("meter-mic")->dimmed(), muted && !cued);
        QCOMPARE(find<VerticalVu>("vu-master")->level(), muted ? 0.0 : 0.5);
        QVERIFY(m_desk->musicLight()->isActive());
        QTRY_VERIFY(gaugePaints.count > 0);
        // Only the figures' boxes, not the captions or the PEAK light.
        QVERIFY(!gaugePaints.painted.intersects(QRect(0, 0, gauge->width(), 16)));
        // Figures that change at every tick must not ask for a new layout, which would cost far
        // more than repainting their boxes.
        QCOMPARE(layouts.count, 0);
        for (qsizetype i = 0; i < parts.size(); ++i)
            QVERIFY2(parts[i]->geometry() == placed[i], qPrintable(parts[i]->objectName()));

        // Assigning to an atomic yields the plain value, so the chain writes the same silence to
        // all three.
        tap.micPre = tap.mic = tap.master = MeterTap::kSilent;
        QTRY_COMPARE(vu->level(), 0.0);
        QCOMPARE(find<LevelMeter>("meter-mic")->litCount(), 0);
        QTRY_VERIFY(!AnimationClock::isActive());
        // The tap is a local and the desk lives on until cleanup(), so the pointer is withdrawn
        // before the tap goes.
        m_desk->setMeterTap(nullptr);
    }

    void drawsAtTheSmallestAndLargestSizes_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("small") << QSize(600, 380);
        QTest::newRow("large") << QSize(1500, 800);
    }
    void drawsAtTheSmallestAndLargestSizes()
    {
        QFETCH(QSize, size);
        showDesk(size);
        // Every fader keeps a usable travel and nothing is squeezed out of its strip.
        for (const char *key : {"mic", "playlist", "master"}) {
            auto *fader = find<DbFader>(QStringLiteral("fader-") + QLatin1String(key));
            QVERIFY2(fader->height() >= 80, qPrintable(QString::number(fader->height())));
            auto *strip = qobject_cast<QWidget *>(fader->parent());
            // geometry() is given in the parent's coordinates, which is why it is compared with
            // the strip's own rect.
            QVERIFY(strip->rect().contains(fader->geometry()));
        }
        QVERIFY(m_desk->rect().contains(find<QWidget>("tour-master")->geometry()));
        // A window is not made smaller than the minimum its layout asks for, so a desk that needs
        // more than 600 × 380 would come out larger than requested and fail here.
        QVERIFY(m_desk->width() <= size.width() && m_desk->height() <= size.height());
    }
};

// Widgets need a QApplication, so this is the macro that builds one and not the core variant. It
// also assumes 96 DPI, which keeps font sizes from changing with the screen.
KORVEL_TEST_MAIN(TestConsoleChassis)
#include "tst_console_chassis.moc"
