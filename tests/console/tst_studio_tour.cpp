/*
 * Checks the studio tour's fixed data without opening a window: the list of steps, and the table
 * that maps each anchor to the name of the target it points at. The first test guards the order of
 * the steps and the stretch spent in the Advance workspace. The second guards the anchor lookup.
 */
#include "test_environment.h"

#include "console/studio_tour.h"

#include <QSet>

using namespace korvel;

class TestStudioTour : public QObject
{
    Q_OBJECT

private slots:
    void stepsInOrder();
    void everyAnchorButNoneHasItsOwnTarget();
};

void TestStudioTour::stepsInOrder()
{
    const QList<StudioTourStep> &steps = studioTourSteps();
    QCOMPARE(steps.size(), 11);
    QCOMPARE(steps.first().title, QStringLiteral("Welcome to Studio"));
    QCOMPARE(steps.first().anchor, StudioTourAnchor::none);
    QCOMPARE(steps.last().anchor, StudioTourAnchor::tourButton);

    // The tour switches to the Advance workspace for one stretch and comes back for the end.
    QList<qsizetype> advance;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        QVERIFY2(!steps[i].title.isEmpty() && !steps[i].body.isEmpty() && !steps[i].icon.isEmpty(),
                 qPrintable(QString::number(i)));
        if (steps[i].workspace == StudioWorkspace::advance)
            advance.append(i);
    }
    // Counted from zero, so the eighth to tenth of the eleven steps; a gap or a second stretch
    // would change this list.
    QCOMPARE(advance, (QList<qsizetype>{7, 8, 9}));
}

void TestStudioTour::everyAnchorButNoneHasItsOwnTarget()
{
    QCOMPARE(StudioTourTargets::of(StudioTourAnchor::none), std::nullopt);
    QCOMPARE(StudioTourTargets::of(StudioTourAnchor::mic), std::optional<QString>("tour-mic"));

    QSet<QString> targets;
    // Walks the enum by number, so the anchors from liveAdvance to tourButton must stay
    // contiguous, with none outside the range.
    for (int a = int(StudioTourAnchor::liveAdvance); a <= int(StudioTourAnchor::tourButton); ++a) {
        const std::optional<QString> target = StudioTourTargets::of(StudioTourAnchor(a));
        QVERIFY2(target && !target->isEmpty(), qPrintable(QString::number(a)));
        targets.insert(*target);
    }
    // The set drops duplicates: two of the ten anchors sharing a target would leave nine.
    QCOMPARE(targets.size(), 10);
}

KORVEL_TEST_CORE_MAIN(TestStudioTour)
#include "tst_studio_tour.moc"
