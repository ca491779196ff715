/*
 * Checks how the tutorial flag is read from preferences and written back. A table drives the
 * reading test through absent, valid and malformed texts, while a second test overwrites a
 * malformed one and reads the result back, also through a fresh Preferences object. Both tests
 * share one Preferences member, so each sets its starting value before building a store.
 */
#include "test_environment.h"

#include "platform/preferences.h"
#include "services/studio_tutorial_store.h"

#include <stdexcept>

using namespace korvel;

// Lets QTest carry the optional as a column type, so a row can tell a missing entry from a stored
// text.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestStudioTutorialStore : public QObject
{
    Q_OBJECT

private slots:
    void readsStoredState_data();
    void readsStoredState();
    void markingCompletedIsRemembered();

private:
    Preferences m_preferences;
};

void TestStudioTutorialStore::readsStoredState_data()
{
    QTest::addColumn<std::optional<QString>>("stored");
    QTest::addColumn<QString>("expected"); // "true", "false" or "fails"

    QTest::newRow("nothing stored") << std::optional<QString>() << "false";
    QTest::newRow("true") << std::optional<QString>("true") << "true";
    QTest::newRow("false") << std::optional<QString>("false") << "false";
    QTest::newRow("a number") << std::optional<QString>("1") << "fails";
    QTest::newRow("a word") << std::optional<QString>("yes") << "fails";
    QTest::newRow("empty text") << std::optional<QString>("") << "fails";
    QTest::newRow("capitals") << std::optional<QString>("True") << "fails";
}

void TestStudioTutorialStore::readsStoredState()
{
    QFETCH(std::optional<QString>, stored);
    QFETCH(QString, expected);

    // A value written by an earlier row would still be there, so the row without one has to remove
    // the key.
    if (stored)
        m_preferences.setText(StudioTutorialStore::completedKey, *stored);
    else
        m_preferences.remove(StudioTutorialStore::completedKey);

    StudioTutorialStore store(m_preferences);
    if (expected == QLatin1String("fails")) {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, test::wait(store.isCompleted()));
    } else {
        QCOMPARE(test::wait(store.isCompleted()), expected == QLatin1String("true"));
    }
    // Reading never repairs what it found.
    QCOMPARE(m_preferences.text(StudioTutorialStore::completedKey), stored);
}

void TestStudioTutorialStore::markingCompletedIsRemembered()
{
    QCOMPARE(StudioTutorialStore::completedKey, QStringLiteral("studio_tutorial_v1_completed"));
    // Starts from a text that reading rejects, so the test also shows that marking replaces it
    // instead of failing on it.
    m_preferences.setText(StudioTutorialStore::completedKey, QStringLiteral("yes"));

    StudioTutorialStore store(m_preferences);
    test::wait(store.markCompleted());
    QCOMPARE(m_preferences.text(StudioTutorialStore::completedKey), std::optional<QString>("true"));
    QVERIFY(test::wait(store.isCompleted()));

    // The preferences file holds it, not just this process.
    Preferences reopened;
    QVERIFY(test::wait(StudioTutorialStore(reopened).isCompleted()));
}

KORVEL_TEST_CORE_MAIN(TestStudioTutorialStore)
#include "tst_studio_tutorial_store.moc"
