// The tour overlay on its own: where the card goes, and the overlay over a stand-in console
// holding a few of the controls the tour points at.
#include "screens/studio_tour_overlay.h"
#include "test_environment.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace korvel;

Q_DECLARE_METATYPE(StudioTourPlacement)

namespace {

const QSizeF kCard(400, 236);

const char *sideName(StudioTourPlacement side)
{
    switch (side) {
    case StudioTourPlacement::above:
        return "above";
    case StudioTourPlacement::below:
        return "below";
    case StudioTourPlacement::left:
        return "left";
    case StudioTourPlacement::right:
        return "right";
    case StudioTourPlacement::center:
        return "center";
    }
    return "?";
}

// A console with the Mic strip near its left edge and a button under the tour.
struct StandInConsole : QWidget {
    QWidget *mic = new QWidget(this);
    QPushButton *under = new QPushButton(QStringLiteral("Go live"), this);
    StandInConsole()
    {
        resize(1280, 720);
        mic->setObjectName(QStringLiteral("tour-mic"));
        mic->setGeometry(40, 300, 120, 300);
        under->setGeometry(600, 650, 100, 30);
    }
};

// The tour shown over a stand-in console, noting what it asks of the console.
struct Toured {
    StandInConsole console;
    QList<StudioWorkspace> asked;
    int finished = 0;
    StudioTutorialOverlay overlay{{[this](StudioWorkspace w) { asked << w; }, [this] { ++finished; }}, &console};

    bool shown()
    {
        console.show();
        return QTest::qWaitForWindowExposed(&console);
    }
    template <typename T = QWidget>
    T *find(const char *name) const
    {
        return overlay.findChild<T *>(QLatin1String(name));
    }
};

} // namespace

class TestStudioTourOverlay : public QObject
{
    Q_OBJECT

private slots:
    // The card takes the step's side when it fits and the other side when not, stays 16 px
    // inside the window, and its arrow faces the control.
    void cardPlacement_data()
    {
        QTest::addColumn<QSizeF>("window");
        QTest::addColumn<QRectF>("control");
        QTest::addColumn<StudioTourPlacement>("placement");
        QTest::addColumn<QString>("side"); // where the card ends up, seen from the control
        QTest::addColumn<QPointF>("expected");
        using P = StudioTourPlacement;
        for (const QSizeF window : {QSizeF(1280, 720), QSizeF(1920, 1080)}) {
            const qreal W = window.width(), H = window.height();
            const QString size = QStringLiteral("%1x%2 ").arg(W).arg(H);
            const auto row = [&](const char *name) -> QTestData & { return QTest::newRow(qPrintable(size + QLatin1String(name))); };
            row("below, top edge") << window << QRectF(20, 10, 300, 48) << P::below << "below" << QPointF(16, 76);
            row("below, bottom edge falls back above")
                << window << QRectF(W / 2 - 100, H - 60, 200, 40) << P::below << "above"
                << QPointF(W / 2 - 200, H - 60 - 18 - 236);
            row("above, room") << window << QRectF(W / 2 - 50, H - 100, 100, 40) << P::above << "above"
                               << QPointF(W / 2 - 200, H - 100 - 18 - 236);
            row("above, top edge falls back below")
                << window << QRectF(W - 120, 12, 100, 40) << P::above << "below" << QPointF(W - 416, 70);
            row("right, room") << window << QRectF(40, H / 2 - 150, 120, 300) << P::right << "right"
                               << QPointF(178, H / 2 - 118);
            row("right, right edge falls back left")
                << window << QRectF(W - 200, 20, 180, 300) << P::right << "left" << QPointF(W - 200 - 18 - 400, 52);
            row("left, room") << window << QRectF(W - 300, H - 40, 280, 30) << P::left << "left"
                              << QPointF(W - 300 - 18 - 400, H - 252);
            row("left, left edge falls back right")
                << window << QRectF(10, 100, 100, 100) << P::left << "right" << QPointF(128, 32);
            row("center") << window << QRectF(100, 100, 50, 50) << P::center << "center"
                          << QPointF((W - 400) / 2, (H - 236) / 2);
        }
        // The smallest window: neither side has the card's room beside the Master strip, and
        // the card must not cover the strip it explains.
        QTest::newRow("960x640 right, no room on either side")
            << QSizeF(960, 640) << QRectF(425, 240, 192, 364) << StudioTourPlacement::right << "left"
            << QPointF(16, 304);
        QTest::newRow("window narrower than the card")
            << QSizeF(400, 600) << QRectF(10, 10, 50, 50) << StudioTourPlacement::below << "below" << QPointF(16, 78);
    }

    void cardPlacement()
    {
        QFETCH(QSizeF, window);
        QFETCH(QRectF, control);
        QFETCH(StudioTourPlacement, placement);
        QFETCH(QString, side);
        QFETCH(QPointF, expected);
        const QPointF card = studioTourCardOffset(control, placement, window);
        QCOMPARE(card, expected);
        if (window.width() >= 432)
            QVERIFY(QRectF(16, 16, window.width() - 32, window.height() - 32).contains(QRectF(card, kCard)));
        if (placement == StudioTourPlacement::center)
            return;
        // The arrow sits on the card's side facing the control: the card below the control
        // has its arrow above, and so on.
        const StudioTourPlacement arrow = studioTourArrowSide(card, control);
        const QHash<QString, QString> facing{
            {"below", "above"}, {"above", "below"}, {"right", "left"}, {"left", "right"}};
        QCOMPARE(QString::fromLatin1(sideName(arrow)), facing.value(side));
    }

    void noControlCentresTheCard()
    {
        QCOMPARE(studioTourCardOffset(std::nullopt, StudioTourPlacement::below, QSizeF(1280, 720)), QPointF(440, 242));
    }

    // The welcome step dims everything, centres the card and has no way back.
    void firstStepHasNoCutOutAndNoBack()
    {
        Toured t;
        QVERIFY(t.shown());
        QCOMPARE(t.asked.size(), 1);
        QVERIFY(t.asked[0] == StudioWorkspace::live);
        QVERIFY(!t.overlay._localHole());
        QVERIFY(!t.find("studio-tour-arrow"));
        QVERIFY(!t.find("studio-tour-back"));
        QCOMPARE(t.find<QLabel>("studio-tour-counter")->text(), QStringLiteral("1 / 11"));
        QCOMPARE(t.find("studio-tour-callout")->pos(), QPoint(440, 242));
    }

    // The Mic step cuts the window around the strip, puts the card right of it with the
    // arrow pointing back, and follows the strip when the console changes size.
    void stepFollowsItsControl()
    {
        Toured t;
        QVERIFY(t.shown());
        t.overlay._goTo(3);
        QCOMPARE(t.asked.size(), 2);
        QTRY_COMPARE(t.overlay._localHole(), std::optional<QRectF>(QRectF(40, 300, 120, 300)));
        QTRY_VERIFY(t.find("studio-tour-arrow"));
        QTRY_COMPARE(t.find("studio-tour-callout")->x(), 178 - 12); // the arrow stands in the gap
        QCOMPARE(t.find<QLabel>("studio-tour-title")->text(), QStringLiteral("Mic strip"));
        QVERIFY(t.find("studio-tour-back"));

        t.console.mic->move(40, 100);
        t.console.resize(1000, 600);
        QTRY_COMPARE(t.overlay.size(), QSize(1000, 600));
        QTRY_COMPARE(t.overlay._localHole(), std::optional<QRectF>(QRectF(40, 100, 120, 300)));
    }

    // A step whose control is not on screen shows its texts like the welcome step.
    void missingControlFallsBackToTheCentre()
    {
        Toured t;
        QVERIFY(t.shown());
        t.overlay._goTo(7);
        QTRY_COMPARE(t.find<QLabel>("studio-tour-title")->text(), QStringLiteral("AI & Advance · Scripture"));
        QVERIFY(t.asked.last() == StudioWorkspace::advance);
        QVERIFY(!t.overlay._localHole());
        QTRY_COMPARE(t.find("studio-tour-callout")->pos(), QPoint(440, 242));
        QVERIFY(!t.find("studio-tour-arrow"));
    }

    // Nothing under the tour can be used; "Done" on the last step and "Skip tour" end it.
    void barrierAndEndings()
    {
        Toured t;
        QVERIFY(t.shown());
        // Whatever is clicked, the overlay is what is hit.
        QCOMPARE(t.console.childAt(QPoint(650, 665)), &t.overlay);
        QCOMPARE(t.console.childAt(QPoint(100, 400)), &t.overlay); // not even the highlighted control
        QSignalSpy pressed(t.console.under, &QPushButton::clicked);
        QTest::keyClick(t.console.under, Qt::Key_Space); // nor by the keyboard
        QCOMPARE(pressed.count(), 0);

        QTest::mouseClick(t.find<QPushButton>("studio-tour-skip"), Qt::LeftButton);
        QCOMPARE(t.finished, 1);
        QCOMPARE(t.overlay.stepIndex(), 0);

        t.overlay._goTo(42);
        QCOMPARE(t.overlay.stepIndex(), 10);
        QTRY_COMPARE(t.find<QPushButton>("studio-tour-next")->text(), QStringLiteral("Done"));
        QTest::mouseClick(t.find<QPushButton>("studio-tour-next"), Qt::LeftButton);
        QCOMPARE(t.finished, 2);
    }

    // The keyboard walks the tour: Escape skips, Enter and → go on (and end it on the
    // last step), ← goes back (not before the first).
    void keysWalkTheTour_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("step");     // where it is afterwards
        QTest::addColumn<int>("finished"); // how often it ended
        QTest::newRow("escape") << 3 << int(Qt::Key_Escape) << 3 << 1;
        QTest::newRow("enter") << 3 << int(Qt::Key_Return) << 4 << 0;
        QTest::newRow("keypad enter") << 3 << int(Qt::Key_Enter) << 4 << 0;
        QTest::newRow("right") << 3 << int(Qt::Key_Right) << 4 << 0;
        QTest::newRow("left") << 3 << int(Qt::Key_Left) << 2 << 0;
        QTest::newRow("left on the first") << 0 << int(Qt::Key_Left) << 0 << 0;
        QTest::newRow("enter on the last") << 10 << int(Qt::Key_Return) << 10 << 1;
        QTest::newRow("right on the last") << 10 << int(Qt::Key_Right) << 10 << 1;
    }
    void keysWalkTheTour()
    {
        QFETCH(int, from);
        QFETCH(int, key);
        Toured t;
        QVERIFY(t.shown());
        t.overlay._goTo(from);
        QWidget *focused = t.find("studio-tour-next");
        focused->setFocus(); // keys reach the card's buttons first
        QTest::keyClick(focused, Qt::Key(key));
        QTEST(t.overlay.stepIndex(), "step");
        QTEST(t.finished, "finished");
    }
};

KORVEL_TEST_MAIN(TestStudioTourOverlay)
#include "tst_studio_tour_overlay.moc"
