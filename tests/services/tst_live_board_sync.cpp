/*
 * Checks how a LiveBoardSync holds the mode now on the board and tells its listeners about it. The
 * tests build a fresh object, drive it through the mark calls or apply, and compare the resulting
 * mode and the number or order of the changed signals. The data tables carry modes as plain ints,
 * which two small helpers turn to and from the optional enum. A last table checks how a text is
 * read as a mode.
 */
#include "test_environment.h"

#include "services/live_board_sync.h"

using namespace korvel;

namespace {

// -1 none, 0 scripture, 1 song: readable in data rows and failure messages.
int code(std::optional<LiveBoardMode> mode)
{
    return mode ? int(*mode) : -1;
}

// The inverse of code(). A negative number becomes an empty mode; other numbers are cast without a
// check, so data rows should hold only -1, 0 or 1.
std::optional<LiveBoardMode> fromCode(int code)
{
    return code < 0 ? std::nullopt : std::optional(LiveBoardMode(code));
}

} // namespace

class TestLiveBoardSync : public QObject
{
    Q_OBJECT

private slots:
    void startsWithNothingOnTheBoard();
    void operations_data();
    void operations();
    void listenersRunInsideTheCallInOrder();
    void removedListenerIsNotCalled();
    void modeFromText_data();
    void modeFromText();
};

void TestLiveBoardSync::startsWithNothingOnTheBoard()
{
    LiveBoardSync sync;
    QCOMPARE(code(sync.mode()), -1);
}

// The mark rows expect one signal even when the mode stays the same, while the apply rows expect
// one only when the mode really changes. So markSong over song counts 1, but applying song over
// song counts 0.
void TestLiveBoardSync::operations_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("notifications");

    QTest::newRow("scripture over nothing") << -1 << "markScripture" << 0 << 1;
    QTest::newRow("scripture again") << 0 << "markScripture" << 0 << 1;
    QTest::newRow("scripture over song") << 1 << "markScripture" << 0 << 1;
    QTest::newRow("song over scripture") << 0 << "markSong" << 1 << 1;
    QTest::newRow("song again") << 1 << "markSong" << 1 << 1;
    QTest::newRow("clear scripture") << 0 << "markCleared" << -1 << 1;
    QTest::newRow("clear again") << -1 << "markCleared" << -1 << 1;
    QTest::newRow("apply the current mode") << 1 << "apply song" << 1 << 0;
    QTest::newRow("apply the current none") << -1 << "apply none" << -1 << 0;
    QTest::newRow("apply another mode") << 1 << "apply scripture" << 0 << 1;
    QTest::newRow("apply over nothing") << -1 << "apply song" << 1 << 1;
    QTest::newRow("apply none") << 0 << "apply none" << -1 << 1;
}

void TestLiveBoardSync::operations()
{
    QFETCH(int, start);
    QFETCH(QString, operation);
    QFETCH(int, mode);
    QFETCH(int, notifications);

    LiveBoardSync sync;
    // The start mode is set before the counter is connected, so that a signal caused by it is not
    // counted.
    sync.apply(fromCode(start));
    int calls = 0;
    connect(&sync, &LiveBoardSync::changed, this, [&] { ++calls; }, Qt::DirectConnection);

    // "apply none" has no branch of its own and is reached by the last else, so a new operation
    // needs its branch before that.
    if (operation == QLatin1String("markScripture"))
        sync.markScripture();
    else if (operation == QLatin1String("markSong"))
        sync.markSong();
    else if (operation == QLatin1String("markCleared"))
        sync.markCleared();
    else if (operation == QLatin1String("apply scripture"))
        sync.apply(LiveBoardMode::scripture);
    else if (operation == QLatin1String("apply song"))
        sync.apply(LiveBoardMode::song);
    else
        sync.apply(std::nullopt);

    QCOMPARE(code(sync.mode()), mode);
    QCOMPARE(calls, notifications);
}

// A panel's status must already have changed when the mark returns.
void TestLiveBoardSync::listenersRunInsideTheCallInOrder()
{
    LiveBoardSync sync;
    QList<QString> seen;
    connect(&sync, &LiveBoardSync::changed, this,
            [&] { seen << QStringLiteral("scripture panel ") + QString::number(code(sync.mode())); });
    connect(&sync, &LiveBoardSync::changed, this,
            [&] { seen << QStringLiteral("song panel ") + QString::number(code(sync.mode())); });

    sync.markSong();
    QCOMPARE(seen, (QList<QString>{"scripture panel 1", "song panel 1"}));
    // Three marks reach two listeners each, which gives six entries; the second markScripture
    // changes nothing but is still announced.
    sync.markScripture();
    sync.markScripture();
    QCOMPARE(seen.size(), 6);
    QCOMPARE(seen.last(), "song panel 0");
}

void TestLiveBoardSync::removedListenerIsNotCalled()
{
    LiveBoardSync sync;
    int first = 0;
    int second = 0;
    auto *panel = new QObject;
    // The panel is the context object of this connection, so deleting it ends the connection. The
    // other one hangs on the test object, which lives on, and must be cut through its handle. Both
    // counters therefore stop at 1.
    connect(&sync, &LiveBoardSync::changed, panel, [&] { ++first; });
    const QMetaObject::Connection c = connect(&sync, &LiveBoardSync::changed, this, [&] { ++second; });

    sync.markSong();
    disconnect(c);
    delete panel; // a disposed panel drops its listener with it
    sync.markCleared();
    QCOMPARE(first, 1);
    QCOMPARE(second, 1);
}

void TestLiveBoardSync::modeFromText_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("mode");

    QTest::newRow("scripture") << true << "scripture" << 0;
    QTest::newRow("song") << true << "song" << 1;
    // Only the exact lower-case names match: nothing is trimmed, and other text gives no mode
    // instead of an error.
    QTest::newRow("other case") << true << "Song" << -1;
    QTest::newRow("padded") << true << " scripture" << -1;
    QTest::newRow("other text") << true << "cleared" << -1;
    QTest::newRow("empty") << true << "" << -1;
    QTest::newRow("missing") << false << "" << -1;
}

void TestLiveBoardSync::modeFromText()
{
    QFETCH(bool, present);
    QFETCH(QString, text);
    QFETCH(int, mode);
    QCOMPARE(code(liveBoardModeFromText(present ? std::optional(text) : std::nullopt)), mode);
}

KORVEL_TEST_CORE_MAIN(TestLiveBoardSync)
#include "tst_live_board_sync.moc"
