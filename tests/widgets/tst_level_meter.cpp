// The segmented mic meter: lit and peak counts, zone colours as drawn, and repaints.
#include "broadcast/mixer_bridge.h"
#include "paint_probe.h"
#include "test_environment.h"
#include "theme/studio_theme.h"
#include "widgets/animation_clock.h"
#include "widgets/level_meter.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace korvel;

namespace {

// Wide enough for bars of exactly 10 px beside the 27 gaps and the glow room.
constexpr int kMeterWidth = 28 * 10 + 81 + 12;

// Compares red, green and blue separately and ignores alpha. The tolerance is inclusive and
// applies to one channel at a time, so with 12 a colour may be off by 12 in all three channels and
// still pass.
bool near(QColor actual, QColor expected, int tolerance)
{
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// Works out the colour of a translucent layer on an opaque one, channel by channel, rounded to the
// nearest integer. A channel of 200 at alpha 0.35 over 100 gives 70 + 65 = 135. The result is
// opaque, so it can serve as the bottom of the next layer.
QColor over(QColor top, qreal alpha, QColor bottom)
{
    const auto ch = [alpha](int t, int b) { return int(std::lround(t * alpha + b * (1 - alpha))); };
    return QColor(ch(top.red(), bottom.red()), ch(top.green(), bottom.green()), ch(top.blue(), bottom.blue()));
}

} // namespace

// The cases go from the plain functions (value to bar count, bar to zone, decibels to position) to
// the widget itself, whose hidden picture is read pixel by pixel. The last three show the widget
// in a window, because only a visible meter animates and so uses the shared clock.
class TestLevelMeter : public QObject
{
    Q_OBJECT

    const StudioTheme &theme = StudioTheme::dark();

    // A hidden meter settles at once, so its picture is the final one.
    std::unique_ptr<LevelMeter> meterAt(double level, double peak)
    {
        // Filling the background with the theme's colour gives the grabbed picture a known base.
        // The glow case compares a pixel with exactly that colour, and the blended colours are
        // worked out over it.
        auto meter = std::make_unique<LevelMeter>();
        meter->setAutoFillBackground(true);
        QPalette palette = meter->palette();
        palette.setColor(QPalette::Window, theme.background);
        meter->setPalette(palette);
        meter->resize(kMeterWidth, meter->height());
        meter->setLevel(level, peak);
        return meter;
    }

private slots:
    void litCount_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("lit");
        QTest::newRow("silence") << 0.0 << 0;
        // A started bar counts as lit: 0.0001 × 28 = 0.0028 rounds up to 1. In the same way 0.51 ×
        // 28 = 14.28 gives 15 and 0.7 × 28 = 19.6 gives 20.
        QTest::newRow("any signal lights the first bar") << 0.0001 << 1;
        // The product here should be a whole 1, so this row catches rounding up that turns a tiny
        // floating-point excess into a second bar.
        QTest::newRow("exactly one bar") << 1.0 / 28 << 1;
        QTest::newRow("half") << 0.5 << 14;
        QTest::newRow("just over half") << 0.51 << 15;
        QTest::newRow("amber threshold, -18 dBFS") << 0.7 << 20;
        QTest::newRow("red threshold, -6 dBFS") << 0.9 << 26;
        QTest::newRow("full") << 1.0 << 28;
        QTest::newRow("below zero") << -0.3 << 0;
        QTest::newRow("above one") << 1.7 << 28;
        // NaN fails every ordering comparison, so clamping to 0..1 does not dispose of it, and
        // converting it to an integer is undefined. It has to come out as no bars.
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 0;
    }
    void litCount()
    {
        QFETCH(double, value);
        QFETCH(int, lit);
        QCOMPARE(meterLitCount(value, 28), lit);
    }

    void zones_data()
    {
        QTest::addColumn<int>("bar");
        QTest::addColumn<MeterZone>("zone");
        QTest::newRow("first") << 0 << MeterZone::teal;
        // Bars count from zero, and the zones agree with the lower edge of each bar. Bar 19 starts
        // at 19/28 = 0.679, below the 0.7 amber threshold; bar 20 starts at 0.714, above it.
        // Likewise bar 25 starts at 0.893 and bar 26 at 0.929, on either side of 0.9.
        QTest::newRow("last teal: lit from -19.3 dBFS") << 19 << MeterZone::teal;
        QTest::newRow("first amber: lit from -17.1 dBFS") << 20 << MeterZone::amber;
        QTest::newRow("last amber") << 25 << MeterZone::amber;
        QTest::newRow("first red: lit from -4.3 dBFS") << 26 << MeterZone::red;
        QTest::newRow("last") << 27 << MeterZone::red;
    }
    void zones()
    {
        QFETCH(int, bar);
        QFETCH(MeterZone, zone);
        QCOMPARE(meterZone(bar, 28), zone);
    }

    // Steady tones as the engine reports their peaks: the bars they light on the desk's 28,
    // and the colour of the highest.
    void tonesLightTheirDecibels_data()
    {
        // The expected counts fit a straight scale from -60 dBFS at 0 to 0 dBFS at 1. For -24 that
        // is 36/60 = 0.6, and 0.6 × 28 = 16.8 lights 17 bars. At -18 exactly 20 bars are lit,
        // whose highest is bar 19, so the zone is still teal.
        QTest::addColumn<double>("peakDb");
        QTest::addColumn<int>("lit");
        QTest::addColumn<MeterZone>("zone");
        QTest::newRow("-60 dBFS: nothing") << -60.0 << 0 << MeterZone::teal;
        QTest::newRow("-40 dBFS") << -40.0 << 10 << MeterZone::teal;
        QTest::newRow("-24 dBFS, speech") << -24.0 << 17 << MeterZone::teal;
        QTest::newRow("-18 dBFS") << -18.0 << 20 << MeterZone::teal;
        QTest::newRow("-6 dBFS") << -6.0 << 26 << MeterZone::amber;
        QTest::newRow("-1 dBFS") << -1.0 << 28 << MeterZone::red;
        QTest::newRow("0 dBFS") << 0.0 << 28 << MeterZone::red;
        QTest::newRow("digital silence") << -std::numeric_limits<double>::infinity() << 0 << MeterZone::teal;
    }
    void tonesLightTheirDecibels()
    {
        QFETCH(double, peakDb);
        QFETCH(int, lit);
        QFETCH(MeterZone, zone);
        LevelMeter meter(28, 18);
        meter.setLevel(meterPosition(peakDb));
        QCOMPARE(meter.litCount(), lit);
        // With nothing lit there is no highest bar, and lit - 1 would be -1. The zone given in the
        // silent rows is therefore not checked.
        if (lit > 0)
            QCOMPARE(meterZone(lit - 1, 28), zone);
        // The tip writes negative numbers with the true minus sign U+2212, so the hyphen from
        // QString::number is replaced before comparing. Both -60 dBFS and negative infinity light
        // nothing and must read as silent.
        QVERIFY(meterTip(meterPosition(peakDb)).startsWith(
            lit > 0 ? QStringLiteral("Peak %1 dBFS").arg(QString::number(peakDb).replace(QLatin1Char('-'), QChar(0x2212)))
                    : QStringLiteral("Silent")));
    }

    void countsFollowTheInputs_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("peak");
        QTest::addColumn<int>("lit");
        QTest::addColumn<int>("peakBar");
        // The peak is a count like the lit bars, not an index: 14 means that bar 13 carries the
        // mark, and 0 means there is none.
        QTest::newRow("silence marks no peak") << 0.0 << 0.0 << 0 << 0;
        QTest::newRow("peak with level") << 0.5 << 0.5 << 14 << 14;
        QTest::newRow("peak above level") << 0.25 << 0.75 << 7 << 21;
        // Level and peak are limited independently, so a level below zero does not pull down a
        // peak above one.
        QTest::newRow("out of range") << -1.0 << 2.0 << 0 << 28;
    }
    void countsFollowTheInputs()
    {
        QFETCH(double, level);
        QFETCH(double, peak);
        QFETCH(int, lit);
        QFETCH(int, peakBar);
        auto meter = meterAt(level, peak);
        QCOMPARE(meter->litCount(), lit);
        QCOMPARE(meter->peakCount(), peakBar);
    }

    // What each bar looks like once drawn, read back from the widget's picture.
    void barColours_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("peak");
        QTest::addColumn<int>("bar");
        // The dark rows carry an invalid QColor because their branch compares with the track
        // colour and never reads this column.
        QTest::addColumn<QString>("look"); // lit, peak or dark
        QTest::addColumn<QColor>("colour");
        const QColor teal = theme.meterTeal, amber = theme.meterAmber, red = theme.meterRed;
        QTest::newRow("0.5: first bar lit") << 0.5 << 0.5 << 0 << "lit" << teal;
        QTest::newRow("0.5: bar 12 lit") << 0.5 << 0.5 << 12 << "lit" << teal;
        // A level of 0.5 lights 14 bars, 0 to 13, and the equal peak falls on the last of them.
        // That bar must be drawn as the peak, not as an ordinary lit bar.
        QTest::newRow("0.5: bar 13 is the peak") << 0.5 << 0.5 << 13 << "peak" << teal;
        QTest::newRow("0.5: bar 14 dark") << 0.5 << 0.5 << 14 << "dark" << QColor();
        QTest::newRow("0.5: last bar dark") << 0.5 << 0.5 << 27 << "dark" << QColor();
        QTest::newRow("0.51: bar 14 is the peak") << 0.51 << 0.51 << 14 << "peak" << teal;
        QTest::newRow("0: first bar dark") << 0.0 << 0.0 << 0 << "dark" << QColor();
        QTest::newRow("1: bar 19 teal") << 1.0 << 1.0 << 19 << "lit" << teal;
        QTest::newRow("1: bar 20 amber") << 1.0 << 1.0 << 20 << "lit" << amber;
        QTest::newRow("1: bar 25 amber") << 1.0 << 1.0 << 25 << "lit" << amber;
        QTest::newRow("1: bar 26 red") << 1.0 << 1.0 << 26 << "lit" << red;
        QTest::newRow("1: last bar red peak") << 1.0 << 1.0 << 27 << "peak" << red;
        // At 0.25 bars 0 to 6 are lit and at 0.75 the peak is bar 20, so bar 12 lies in the unlit
        // stretch between them.
        QTest::newRow("peak above: gap dark") << 0.25 << 0.75 << 12 << "dark" << QColor();
        QTest::newRow("peak above: peak bar amber") << 0.25 << 0.75 << 20 << "peak" << amber;
    }
    void barColours()
    {
        QFETCH(double, level);
        QFETCH(double, peak);
        QFETCH(int, bar);
        QFETCH(QString, look);
        QFETCH(QColor, colour);
        auto meter = meterAt(level, peak);
        // grab() draws the widget without showing it. The bar rectangles are in widget coordinates
        // and are used directly as image pixels, which holds at a device pixel ratio of 1.
        const QImage image = meter->grab().toImage();
        const QRectF lit = meter->litBarRect(bar);
        const QColor middle = image.pixelColor(lit.center().toPoint());
        if (look == QLatin1String("dark")) {
            // A dark bar has its own rectangle, where the track colour must be exact. The middle
            // of the lit rectangle is checked too, so that a bar drawn there in teal or amber is
            // noticed.
            QCOMPARE(image.pixelColor(meter->darkBarRect(bar).center().toPoint()), theme.meterTrack);
            QVERIFY2(!near(middle, theme.meterTeal, 60) && !near(middle, theme.meterAmber, 60),
                     qPrintable(middle.name()));
        } else if (look == QLatin1String("peak")) {
            // The peak bar is opaque, so its middle must equal the zone colour exactly, with no
            // tolerance.
            QCOMPARE(middle, colour);
        } else {
            // 95 % over the glow and background: close to the zone colour but not all of it.
            QVERIFY2(near(middle, colour, 12), qPrintable(middle.name() + " vs " + colour.name()));
            QVERIFY2(middle != colour, qPrintable(middle.name()));
        }
    }

    // A lit bar glows; a peak bar above the lit ones does not.
    void glowOnlyAroundLitBars_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<bool>("glows");
        QTest::newRow("lit") << 0.75 << true;
        QTest::newRow("peak only") << 0.25 << false;
    }
    void glowOnlyAroundLitBars()
    {
        QFETCH(double, level);
        QFETCH(bool, glows);
        // At 0.75 there are 21 lit bars, so bar 20 is both lit and the peak; at 0.25 only bars 0
        // to 6 are lit and bar 20 is the peak alone. The probe 4 px above the bar lies outside it,
        // where nothing but glow can change the background.
        auto meter = meterAt(level, 0.75); // bar 20 is the peak bar
        const QImage image = meter->grab().toImage();
        const QRectF bar = meter->litBarRect(20);
        const QColor above = image.pixelColor(QPoint(int(bar.center().x()), int(bar.top()) - 4));
        QCOMPARE(above != theme.background, glows);
    }

    void peakBarIsFullStrengthOthersNot()
    {
        auto meter = meterAt(0.5, 0.5);
        const QImage image = meter->grab().toImage();
        const QColor lit = image.pixelColor(meter->litBarRect(12).center().toPoint());
        // The exact glow under the bar need not be known. Through a 95 % bar it shows at 5 %, so a
        // glow between 0 and 0.35 shifts a channel by at most 0.05 × 0.35 × 255, about 4.5, which
        // the tolerance of 8 covers.
        const QColor glowBase = over(theme.meterTeal, 0.35, theme.background); // at most this much glow below
        QVERIFY2(near(lit, over(theme.meterTeal, 0.95, glowBase), 8), qPrintable(lit.name()));
        QCOMPARE(image.pixelColor(meter->litBarRect(13).center().toPoint()), theme.meterTeal);
    }

    void settledMeterStopsTheClock()
    {
        auto meter = meterAt(0, 0);
        meter->show();
        QVERIFY(QTest::qWaitForWindowExposed(meter.get()));
        // The clock is shared state, so these checks need every other animation to be at rest. The
        // window must be exposed first, since a hidden meter settles without starting the clock.
        QVERIFY(!AnimationClock::isActive());

        meter->setLevel(0.5);
        QVERIFY(AnimationClock::isActive());
        QTRY_VERIFY(!AnimationClock::isActive());

        // A level that lights the same bars is no change at all.
        meter->setLevel(0.49);
        // 0.49 × 28 = 13.72 still rounds up to 14 bars, as 0.5 did, so nothing moves. 0.51 gives
        // 15 and starts the clock again.
        QVERIFY(!AnimationClock::isActive());
        meter->setLevel(0.51);
        QVERIFY(AnimationClock::isActive());
        QTRY_VERIFY(!AnimationClock::isActive());
    }

    void levelChangeRepaintsOnlyTheBarsThatMove()
    {
        auto meter = meterAt(0.5, 0.5);
        meter->show();
        QVERIFY(QTest::qWaitForWindowExposed(meter.get()));
        PaintProbe probe(meter.get());
        QTRY_VERIFY(!AnimationClock::isActive());
        // Paint events left from showing the window are delivered before the reset; otherwise they
        // would count as repaints caused by the level change.
        QCoreApplication::processEvents();
        probe.reset();

        meter->setLevel(0.51); // bar 14 lights and takes the peak from bar 13
        QTRY_VERIFY(!AnimationClock::isActive());
        QTRY_VERIFY(probe.count > 0);
        const QRect moved = meter->litBarRect(13).united(meter->litBarRect(14)).toAlignedRect();
        const QRect far = meter->litBarRect(0).united(meter->litBarRect(27)).toAlignedRect();
        QVERIFY(probe.painted.intersects(moved));
        QVERIFY(!probe.painted.contains(meter->litBarRect(2).center().toPoint()));
        QVERIFY(!probe.painted.contains(meter->litBarRect(27).center().toPoint()));
        // With 10 px bars and 3 px gaps the whole row spans about 361 px and two neighbours 23 px.
        // The limit of half the row leaves room for glow but fails on a full repaint.
        QVERIFY(probe.painted.boundingRect().width() < far.width() / 2);
    }

    void destroyedWhileAnimatingLeavesTheClock()
    {
        auto meter = meterAt(0, 0);
        meter->show();
        QVERIFY(QTest::qWaitForWindowExposed(meter.get()));
        meter->setLevel(1);
        QVERIFY(AnimationClock::isActive());
        // Destroying the meter in mid-animation must also end its use of the clock, which would
        // otherwise keep running with nothing left to settle.
        meter.reset();
        QVERIFY(!AnimationClock::isActive());
    }
};

// The class with Q_OBJECT is defined in this source file, so the generated moc code has to be
// included after it.
KORVEL_TEST_MAIN(TestLevelMeter)
#include "tst_level_meter.moc"
