// The scripture panel against the local service: typing with book completion,
// suggestions, showing and stepping verses, clearing, and listening through a
// recogniser the test speaks for.
#include "shown_dialog.h"
#include "board_fixture.h"
#include "learned_voice.h"
#include "served_model.h"
#include "test_environment.h"

#include "media/learned_voices.h"
#include "media/speech_model.h"
#include "media/speech_model_download.h"
#include "widgets/scripture_panel.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QUrlQuery>

using namespace korvel;
using namespace korvel::test;

namespace {

// The status of a session with nothing pending. It is compared whole in several cases, so a change
// of wording in the panel has to be made here as well.
const QString kListening = QStringLiteral("Listening for scripture references…");

// A shown panel with the local service's answer to its first load applied.
struct Panel {
    BoardFixture &board;
    // Declared before the view, which keeps a pointer to it: members are built in this order and
    // destroyed in reverse, so the recogniser outlives the panel that uses it.
    FedRecognizer speech;
    ScripturePanel view;

    // Expects the request log to hold no earlier GET of the scripture, because it waits for a
    // count of exactly 1. A test that builds a second panel has to clear the log first, or the
    // count reaches 2 and the wait fails.
    explicit Panel(BoardFixture &b)
        : board(b)
        , view(b.api, b.uuid, b.sync, b.mixer, &speech)
    {
        view.resize(420, 600);
        view.show();
        QTRY_VERIFY(!view.board().statusLine.isEmpty() && b.requestsTo("GET", "/scripture") == 1);
        // The request is counted when the service receives it, which can be before the panel has
        // its answer. This short wait lets the answer be applied before the test acts.
        QTest::qWait(20);
    }

    QLineEdit *field() { return view.queryField(); }
    // Returns an empty string when the live box is hidden, so one comparison covers both the text
    // and its absence. isVisibleTo asks about the box relative to the panel, whatever the state of
    // the window.
    QString liveRef()
    {
        auto *box = view.findChild<QWidget *>(QStringLiteral("scripture-live"));
        return box->isVisibleTo(&view) ? view.findChild<QLabel *>(QStringLiteral("scripture-live-ref"))->text()
                                       : QString();
    }
    // Sets the whole text at once instead of sending keys, then presses Display and waits for the
    // request to finish. The click must raise the busy flag before it returns, or the wait would
    // end at once. Success is not checked, so refused references can go through here too.
    void showTyped(const QString &reference)
    {
        field()->setText(reference);
        button(view, "scripture-display")->click();
        QTRY_VERIFY(!view.board().busy);
    }
    // Gives access to the board's timers by object name, so a test can read an interval or shorten
    // it. An unknown name gives a null pointer.
    QTimer *timer(const char *name) { return view.board().findChild<QTimer *>(QLatin1String(name)); }
};

} // namespace

// Each test builds a panel on a fresh fixture, drives it through its widgets or the fed
// recogniser, and then compares three places: the board's state, what the panel displays, and what
// the service stored or was asked. Waits longer than a timer's interval are there to prove that
// something did not happen.
class TestScripturePanel : public QObject
{
    Q_OBJECT

private slots:
    // One service runs for the whole class; init() brings it back to its starting state before
    // each test, which is cheaper than starting a new one.
    void initTestCase() { m_service = std::make_unique<DevService>(); }
    void init()
    {
        // The download is shared by the whole process and outlives panels, so one left by an
        // earlier test is cancelled before the cache is deleted. In the other order it could still
        // write into the emptied cache.
        SpeechModelDownload::shared().cancel();
        QDir(SpeechModel::cacheDir()).removeRecursively();
        Preferences preferences;
        // A chosen model file is kept in the preferences, outside the cache directory, so it has
        // to be forgotten separately for a test to start without a model.
        SpeechModel::forgetFile(preferences);
        m_service->reset();
        m_board = std::make_unique<BoardFixture>(*m_service);
        // Comes after the fixture is built, so that counting starts from zero for the panel, whose
        // helper waits for exactly one GET.
        m_service->clearRequests();
    }
    // The panels are locals of the tests and already gone here. The fixture goes before the next
    // init() resets the service it was built on.
    void cleanup() { m_board.reset(); }

    void typedReferenceWithCompletionIsShown()
    {
        Panel p(*m_board);
        QCOMPARE(p.view.board().statusLine, QStringLiteral("No scripture on listen"));
        p.field()->setFocus();
        QTest::keyClicks(p.field(), QStringLiteral("jo"));
        // The hint holds just the missing letters, not the whole name: “jo” and “shua” make
        // Joshua. Tab then writes the full name with a space, ready for the chapter.
        QCOMPARE(p.view.board().inlineHint, QStringLiteral("shua")); // Joshua comes first among the jo books
        QVERIFY(p.view.findChild<QLabel *>(QStringLiteral("scripture-ghost"))->isVisible());
        QTest::keyClick(p.field(), Qt::Key_Tab);
        QCOMPARE(p.field()->text(), QStringLiteral("Joshua "));
        // Tab normally moves the focus to the next widget, so the field has to consume the key
        // when it completes a name.
        QVERIFY(p.field()->hasFocus()); // Tab completed; it did not move on

        p.showTyped(QStringLiteral("jn 3:16"));
        QCOMPARE(p.field()->text(), QStringLiteral("John 3:16")); // the service's formatting
        QCOMPARE(p.view.board().statusLine, QStringLiteral("Showing John 3:16 on listen"));
        QCOMPARE(p.liveRef(), QStringLiteral("LIVE: John 3:16"));
        QCOMPARE(m_board->sync.mode(), LiveBoardMode::scripture);
        QCOMPARE(m_board->demoStream().at("scripture").at("ref"), "John 3:16");

        button(p.view, "scripture-clear")->click();
        QTRY_COMPARE(p.view.board().statusLine, QStringLiteral("Scripture cleared from listen"));
        QCOMPARE(p.liveRef(), QString());
        QCOMPARE(p.field()->text(), QStringLiteral("John 3:16")); // the field keeps its text
        // Clearing gives the listen page up altogether: the shared mode becomes empty, not some
        // other board's, and the service stores null as its scripture.
        QCOMPARE(m_board->sync.mode(), std::nullopt);
        QVERIFY(m_board->demoStream().at("scripture").is_null());
    }

    // A reference typed key by key at an operator's speed, fast and slow: the letters a
    // completion added are taken over by what the operator goes on typing, and Display
    // shows the passage meant.
    void typedKeyByKeyGivesTheReferenceMeant_data()
    {
        // The field and the shown reference are separate columns because they can differ: “Psalm
        // 23” stays as typed, while the service shows the whole chapter as Psalms 23:1-6.
        QTest::addColumn<QString>("keys"); // "<" is a backspace
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("pause");
        // The two speeds let different amounts of timer work run between keys. With ten references
        // this makes twenty rows, and the speed in the row name keeps the names distinct.
        const std::pair<const char *, int> speeds[] = {{"20 ms", 20}, {"150 ms", 150}};
        struct Row {
            const char *keys, *field, *shown;
        };
        // The abbreviation in “gn 1:1” is replaced by the full name in the field, whereas “3 jn”
        // and “ii sam” stay as typed and are resolved when shown. The last row types a wrong
        // letter, deletes it and goes on, so completion has to recover after a backspace.
        const Row rows[] = {
            {"John 3:16", "John 3:16", "John 3:16"},
            {"Romans 8:28", "Romans 8:28", "Romans 8:28"},
            {"Genesis 1:1", "Genesis 1:1", "Genesis 1:1"},
            {"Psalm 23", "Psalm 23", "Psalms 23:1-6"},
            {"1 Cor 13:4", "1 Cor 13:4", "1 Corinthians 13:4"},
            {"gn 1:1", "Genesis 1:1", "Genesis 1:1"},
            {"3 jn 1:2", "3 jn 1:2", "3 John 1:2"},
            {"ii sam 7:12", "ii sam 7:12", "2 Samuel 7:12"},
            {"Song of Solomon 2:4", "Song of Solomon 2:4", "Song of Solomon 2:4"},
            {"Gem<nesis 1:1", "Genesis 1:1", "Genesis 1:1"},
        };
        for (const auto &[speed, ms] : speeds)
            for (const Row &row : rows)
                QTest::addRow("%s at %s", row.keys, speed) << QString::fromUtf8(row.keys) << QString::fromUtf8(row.field)
                                                            << QString::fromUtf8(row.shown) << ms;
    }
    void typedKeyByKeyGivesTheReferenceMeant()
    {
        QFETCH(QString, keys);
        QFETCH(QString, field);
        QFETCH(QString, shown);
        QFETCH(int, pause);
        Panel p(*m_board);
        p.field()->setFocus();
        for (const QChar key : keys) {
            // Keys go in singly because a completion changes the text between them; what the next
            // key does depends on the letters already added.
            if (key == QLatin1Char('<'))
                QTest::keyClick(p.field(), Qt::Key_Backspace);
            else
                QTest::keyClicks(p.field(), QString(key));
            QTest::qWait(pause);
        }
        // Checked before Display is pressed, since a successful answer may rewrite the field with
        // the service's own formatting.
        QCOMPARE(p.field()->text(), field);
        button(p.view, "scripture-display")->click();
        QTRY_VERIFY(!p.view.board().busy);
        QTRY_COMPARE(p.liveRef(), QStringLiteral("LIVE: ") + shown);
    }

    void aBlankFieldAsksForAReference()
    {
        Panel p(*m_board);
        p.field()->setText(QStringLiteral("   "));
        button(p.view, "scripture-display")->click();
        // Compared without waiting: a field of spaces is turned down within the click itself, and
        // no request reaches the service.
        QCOMPARE(p.view.board().statusLine, QStringLiteral("Enter a reference like John 3:16"));
        QCOMPARE(m_board->requestsTo("POST", "/scripture"), 0);
    }

    void versesStepAcrossChaptersAndStopAtTheEnds_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<QString>("expected"); // empty: the button is disabled

        QTest::newRow("next verse") << "John 3:16" << true << "John 3:17";
        QTest::newRow("next chapter") << "John 3:36" << true << "John 4:1";
        QTest::newRow("back a chapter") << "John 4:1" << false << "John 3:36";
        // After a range the next step starts from its last verse, so 16-18 leads to 19 and not to
        // 17.
        QTest::newRow("after a range") << "John 3:16-18" << true << "John 3:19";
        QTest::newRow("start of the bible") << "Genesis 1:1" << false << "";
        QTest::newRow("end of the bible") << "Revelation 22:21" << true << "";
    }
    void versesStepAcrossChaptersAndStopAtTheEnds()
    {
        QFETCH(QString, shown);
        QFETCH(bool, forward);
        QFETCH(QString, expected);
        Panel p(*m_board);
        p.showTyped(shown);
        QVERIFY(p.view.board().currentCue);
        QCOMPARE(p.view.board().currentCue->ref, shown);
        QPushButton *step = button(p.view, forward ? "scripture-next" : "scripture-prev");
        // At either end of the Bible the step has nowhere to go, which shows as a disabled button.
        // Those rows stop here, as there is nothing to click.
        QCOMPARE(step->isEnabled(), !expected.isEmpty());
        if (expected.isEmpty())
            return;
        step->click();
        QTRY_VERIFY(!p.view.board().busy);
        QCOMPARE(p.liveRef(), QStringLiteral("LIVE: ") + expected);
        QCOMPARE(m_board->demoStream().at("scripture").at("ref").get<std::string>(), expected.toStdString());
    }

    void typedReferenceStepsWithoutACue()
    {
        Panel p(*m_board);
        p.field()->setText(QStringLiteral("Malachi 4:6"));
        // No cue has been shown, so the step buttons have to take their position from the field's
        // text, and refresh() brings them up to date with it.
        p.view.refresh();
        // Malachi 4:6 ends its book, and the next button is disabled although Matthew follows:
        // steps cross chapters but not books.
        QVERIFY(!button(p.view, "scripture-next")->isEnabled());
        button(p.view, "scripture-prev")->click();
        QTRY_COMPARE(p.view.board().statusLine, QStringLiteral("Showing Malachi 4:5 on listen"));
    }

    void suggestionsWaitForAPause()
    {
        Panel p(*m_board);
        p.field()->setFocus();
        // "joh" completes to "John " at once; the rest follows it.
        QTest::keyClicks(p.field(), QStringLiteral("joh3:16"));
        QCOMPARE(p.field()->text(), QStringLiteral("John 3:16"));
        // Read directly after the keys, before the pause has passed. Eight characters were typed
        // and none of them has caused a search yet.
        QCOMPARE(m_board->requestsTo("GET", "/scripture/suggest"), 0);
        QTRY_COMPARE(m_board->requestsTo("GET", "/scripture/suggest"), 1);
        QTRY_VERIFY(!p.view.board().suggestions.isEmpty());
        // Long enough for a second search to show itself if the completion or the earlier keys had
        // left one waiting.
        QTest::qWait(400);
        QCOMPARE(m_board->requestsTo("GET", "/scripture/suggest"), 1); // one search per pause
        QCOMPARE(p.view.board().highlightedIndex, 0);
        const QUrlQuery query(QString::fromStdString(m_board->service.lastRequest().at("query").get<std::string>()));
        // The service sees the query percent-encoded, so the value is fully decoded before it is
        // compared with the field's text.
        QCOMPARE(query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), QStringLiteral("John 3:16"));
    }

    void aSlowAnswerToAnOlderQueryIsDropped()
    {
        Panel p(*m_board);
        DevService::Fault slow;
        slow.method = "GET";
        slow.path = "/api/v1/streams/" + m_board->uuid + "/scripture/suggest";
        // Delays the first answer by 900 ms, so that it comes back after the answer to the longer
        // query typed next.
        slow.delayMs = 900;
        m_board->service.setFault(slow);
        p.field()->setFocus();
        QTest::keyClicks(p.field(), QStringLiteral("love"));
        QTRY_COMPARE(m_board->requestsTo("GET", "/scripture/suggest"), 1);
        // Cleared once the service has received the first request and before the second is sent,
        // so the delay applies to the older query alone.
        m_board->service.clearFaults();
        QTest::keyClicks(p.field(), QStringLiteral(" one another"));
        QTRY_COMPARE(m_board->requestsTo("GET", "/scripture/suggest"), 2);
        QTRY_VERIFY(!p.view.board().suggestions.isEmpty());
        const auto newer = p.view.board().suggestions;
        // By now the 900 ms answer for “love” has arrived. If the panel applied it, the list would
        // go back to the older results.
        QTest::qWait(1000); // the first answer arrives now
        QCOMPARE(p.view.board().suggestions.size(), newer.size());
        QCOMPARE(p.view.board().suggestions.first().ref, newer.first().ref);
    }

    void noMatchSaysSoOnlyForThreeLetters_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("status");
        // Two letters are still searched, as the request count below confirms, but an empty result
        // is not announced. The message starts at three letters.
        QTest::newRow("two letters") << "xq" << "No scripture on listen";
        QTest::newRow("three letters") << "xqz" << "No matching verses for “xqz”.";
    }
    void noMatchSaysSoOnlyForThreeLetters()
    {
        QFETCH(QString, query);
        QFETCH(QString, status);
        Panel p(*m_board);
        p.field()->setFocus();
        QTest::keyClicks(p.field(), query);
        QTRY_COMPARE(m_board->requestsTo("GET", "/scripture/suggest"), 1);
        // The count rises when the request arrives, so this wait gives the empty answer time to
        // reach the board before the status is read.
        QTest::qWait(150);
        QCOMPARE(p.view.board().statusLine, status);
        QVERIFY(p.view.board().suggestions.isEmpty());
    }

    void keysMoveThroughSuggestions()
    {
        Panel p(*m_board);
        p.field()->setFocus();
        QTest::keyClicks(p.field(), QStringLiteral("love"));
        QTRY_VERIFY(p.view.board().suggestions.size() >= 3);
        // At least three rows are needed for the moves to differ: from row 0, Up wraps to count -
        // 1, Down wraps back to 0, and the next Down reaches row 1, which Return must show.
        const int count = int(p.view.board().suggestions.size());
        QTest::keyClick(p.field(), Qt::Key_Up);
        QCOMPARE(p.view.board().highlightedIndex, count - 1); // from the first row to the last
        QTest::keyClick(p.field(), Qt::Key_Down);
        QCOMPARE(p.view.board().highlightedIndex, 0);
        QTest::keyClick(p.field(), Qt::Key_Down);
        const QString second = p.view.board().suggestions[1].ref;
        QTest::keyClick(p.field(), Qt::Key_Return);
        QTRY_VERIFY(!p.view.board().busy && p.view.board().currentCue);
        QCOMPARE(p.view.board().currentCue->ref, second);
        QVERIFY(p.view.board().suggestions.isEmpty());

        QTest::keyClicks(p.field(), QStringLiteral(" "));
        p.field()->setText(QStringLiteral("love"));
        // setText emits no textEdited signal, unlike typing, so the search is scheduled directly
        // to fill the list again for the Escape check.
        p.view.board()._scheduleSuggest(QStringLiteral("love"));
        QTRY_VERIFY(!p.view.board().suggestions.isEmpty());
        QTest::keyClick(p.field(), Qt::Key_Escape);
        QVERIFY(p.view.board().suggestions.isEmpty());
        // No highlight is -1, not 0, so a Return after Escape cannot pick a row from a closed
        // list.
        QCOMPARE(p.view.board().highlightedIndex, -1);
    }

    void aServiceFailureKeepsWhatIsLive()
    {
        Panel p(*m_board);
        p.showTyped(QStringLiteral("John 3:16"));
        DevService::Fault refused;
        refused.method = "POST";
        refused.path = "/api/v1/streams/" + m_board->uuid + "/scripture";
        refused.status = 503;
        // The service explains its refusal in the message field, and the panel must show those
        // words rather than the bare status code.
        refused.body = R"({"message":"The listen page is being updated. Try again."})";
        m_board->service.setFault(refused);
        button(p.view, "scripture-next")->click();
        QTRY_VERIFY(!p.view.board().busy);
        QCOMPARE(p.view.board().statusLine, QStringLiteral("The listen page is being updated. Try again."));
        // The step failed, so the listen page still holds the earlier verse and the panel must not
        // claim the next one. Display has to be enabled again for another try.
        QCOMPARE(p.liveRef(), QStringLiteral("LIVE: John 3:16"));
        QVERIFY(button(p.view, "scripture-display")->isEnabled());
    }

    void aBadReferenceGetsTheServiceText()
    {
        Panel p(*m_board);
        // There is no book of this name. The wording belongs to the service, so the test checks
        // just that some text came and that it does not claim success.
        p.showTyped(QStringLiteral("Hezekiah 4:2"));
        QVERIFY(!p.view.board().currentCue);
        QVERIFY(!p.view.board().statusLine.startsWith(QLatin1String("Showing")));
        QVERIFY(!p.view.board().statusLine.isEmpty());
    }

    void loadingShowsWhatIsOnTheListenPage()
    {
        // Stored through the API before the panel exists, so the panel can learn of it only from
        // its first load. The service turns “Psalm” into “Psalms”, and that form appears in the
        // field.
        wait(m_board->api.scriptureStore(m_board->uuid, QStringLiteral("Psalm 23:1")));
        Panel p(*m_board);
        QTRY_COMPARE(p.view.board().statusLine, QStringLiteral("Showing Psalms 23:1 on listen"));
        QCOMPARE(p.field()->text(), QStringLiteral("Psalms 23:1"));
        QCOMPARE(m_board->sync.mode(), LiveBoardMode::scripture);
    }

    void aSongCueTakesTheListenPage()
    {
        Panel p(*m_board);
        p.showTyped(QStringLiteral("John 3:16"));
        // The song side announces itself through the shared sync object, and the panel drops its
        // live verse within that call; nothing is waited for.
        m_board->sync.markSong();
        QCOMPARE(p.liveRef(), QString());
        QCOMPARE(p.view.board().statusLine, QStringLiteral("No scripture on listen"));
    }

    // ---- listening ----

    void aHeardReferenceIsShownAfterAPause()
    {
        Panel p(*m_board);
        button(p.view, "scripture-listen")->click();
        QTRY_VERIFY(p.view.board().listening);
        QCOMPARE(button(p.view, "scripture-listen")->text(), QStringLiteral("Stop listening"));
        QCOMPARE(p.view.board().statusLine, kListening);

        // The second argument says whether the reading is final. A partial one updates the
        // transcript even when it names no full reference.
        p.speech.hear(QStringLiteral("john three"), false); // parses to nothing yet
        QVERIFY(!p.view.board().pendingRef);
        QCOMPARE(p.view.board().transcript, QStringLiteral("john three"));
        p.speech.hear(QStringLiteral("turn with me to john chapter three verse sixteen"));
        QCOMPARE(p.view.board().pendingRef, QStringLiteral("John 3:16"));
        QCOMPARE(p.view.board().statusLine, QStringLiteral("Heard: John 3:16"));
        QVERIFY(p.view.findChild<QWidget *>(QStringLiteral("scripture-confirm"))->isVisible());
        QCOMPARE(p.timer("scripture-confirm-timer")->interval(), 1200);
        // 900 ms is inside the 1200 ms pause, so nothing may be shown yet; the wait after it sees
        // the pause run out and the verse go live.
        QTest::qWait(900);
        QVERIFY(!p.view.board().currentCue); // not before the operator had time to dismiss it
        QTRY_COMPARE(p.liveRef(), QStringLiteral("LIVE: John 3:16"));
        QCOMPARE(m_board->demoStream().at("scripture").at("ref"), "John 3:16");

        // The session goes on after each utterance.
        QTRY_COMPARE(p.speech.listens, 2);
        p.speech.hear(QStringLiteral("john three sixteen")); // already on the listen page
        // The passage is live already, so offering it again would just interrupt the operator with
        // a confirmation that changes nothing.
        QVERIFY(!p.view.board().pendingRef);
    }

    void aDismissedReferenceIsNotOfferedAgain()
    {
        Panel p(*m_board);
        button(p.view, "scripture-listen")->click();
        QTRY_VERIFY(p.view.board().listening);
        p.speech.hear(QStringLiteral("romans eight twenty eight"));
        QCOMPARE(p.view.board().pendingRef, QStringLiteral("Romans 8:28"));
        button(p.view, "scripture-confirm-dismiss")->click();
        QVERIFY(!p.view.board().pendingRef);
        // The dismissed reference is remembered, because the recogniser may well hear the same
        // words again while the speaker stays on the passage.
        QCOMPARE(p.view.board().declinedRef, QStringLiteral("Romans 8:28"));
        QCOMPARE(p.view.board().statusLine, kListening);
        QTRY_COMPARE(p.speech.listens, 2);
        p.speech.hear(QStringLiteral("romans eight twenty eight"));
        QVERIFY(!p.view.board().pendingRef);
        // Outlasts the 1200 ms confirmation pause, so a timer left running by either utterance
        // would have posted by now.
        QTest::qWait(1400);
        QVERIFY(!p.view.board().currentCue);
        QCOMPARE(m_board->requestsTo("POST", "/scripture"), 0);
    }

    void showInTheConfirmationShowsAtOnce()
    {
        Panel p(*m_board);
        button(p.view, "scripture-listen")->click();
        QTRY_VERIFY(p.view.board().listening);
        p.speech.hear(QStringLiteral("psalm twenty three one"));
        button(p.view, "scripture-confirm-show")->click();
        QTRY_COMPARE(p.liveRef(), QStringLiteral("LIVE: Psalms 23:1"));
        // Showing by hand must also stop the pause timer, or it would run out later and show the
        // passage a second time.
        QVERIFY(!p.view.board().confirmTimerActive());
    }

    // What the verse table refuses was misheard: it never reaches the confirmation.
    void anImpossibleReferenceIsNeverOffered_data()
    {
        QTest::addColumn<QString>("heard");
        QTest::addColumn<QString>("offered"); // empty: nothing
        // The rows lie just outside or on the real limits: John has 21 chapters, John 3 has 36
        // verses and Jeremiah 15 has 21. So 15:37 is refused, while 15:21, the last verse, is
        // offered.
        QTest::newRow("no such chapter") << "john ninety nine one" << "";
        QTest::newRow("no such verse") << "jeremiah fifteen thirty seven" << "";
        QTest::newRow("a range past the chapter") << "john three sixteen through ninety" << "";
        // Guards numbers above a hundred, where “one hundred nineteen” has to be read as one
        // chapter number and not as several shorter ones.
        QTest::newRow("a psalm past a hundred") << "psalm one hundred nineteen verse one hundred five"
                                                << "Psalms 119:105";
        QTest::newRow("the last verse of a chapter") << "jeremiah fifteen twenty one" << "Jeremiah 15:21";
    }
    void anImpossibleReferenceIsNeverOffered()
    {
        QFETCH(QString, heard);
        QFETCH(QString, offered);
        Panel p(*m_board);
        button(p.view, "scripture-listen")->click();
        QTRY_VERIFY(p.view.board().listening);
        p.speech.hear(heard);
        expectPending(p, offered);
    }

    // A partial reading's passage waits on the readings after it, which may name none; a
    // passage a final reading named is not withdrawn by the next utterance.
    void laterReadingsOverruleAPartial_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<bool>("firstIsFinal");
        QTest::addColumn<QString>("then");
        QTest::addColumn<bool>("thenIsFinal");
        QTest::addColumn<QString>("pending"); // empty: nothing
        // A partial reading can name a passage that the fuller reading no longer contains, so a
        // partial's passage is withdrawn when a later reading names none.
        QTest::newRow("the final names none") << "james one john one two" << false << "james one and john" << true
                                              << "";
        QTest::newRow("a later partial names none") << "james one john one two" << false << "james one and john"
                                                    << false << "";
        QTest::newRow("the final names it too") << "john three sixteen" << false << "john three sixteen" << true
                                                << "John 3:16";
        QTest::newRow("a later partial names it too") << "john three sixteen" << false << "john three sixteen for"
                                                      << false << "John 3:16";
        QTest::newRow("the final names another") << "john three one" << false << "john three sixteen" << true
                                                 << "John 3:16";
        // A final reading is settled speech. The next utterance, partial or final, is a new
        // sentence and leaves the passage waiting.
        QTest::newRow("an earlier final, then a final") << "john three sixteen" << true << "let us read" << true
                                                        << "John 3:16";
        QTest::newRow("an earlier final, then a partial") << "john three sixteen" << true << "let us read" << false
                                                          << "John 3:16";
    }
    void laterReadingsOverruleAPartial()
    {
        QFETCH(QString, first);
        QFETCH(bool, firstIsFinal);
        QFETCH(QString, then);
        QFETCH(bool, thenIsFinal);
        QFETCH(QString, pending);
        Panel p(*m_board);
        button(p.view, "scripture-listen")->click();
        QTRY_VERIFY(p.view.board().listening);
        p.speech.hear(first, firstIsFinal);
        // The first reading has to have put a passage up; without that, the rows that expect
        // nothing would pass without a withdrawal.
        QVERIFY(p.view.board().pendingRef);
        p.speech.hear(then, thenIsFinal);
        expectPending(p, pending);
    }

    void errorsEndOrKeepTheSession_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("permanent");
        QTest::addColumn<bool>("sessionGoesOn");
        QTest::addColumn<QString>("status");

        // A passing error belongs to normal listening, so the session goes on and the status stays
        // as it was. The rows below end the session by the message alone, and the last one by the
        // permanent flag.
        QTest::newRow("passing") << "no match" << false << true << kListening;
        QTest::newRow("no microphone") << "audio_error: no microphone is armed" << false << false
                                       << "Could not access the microphone for speech (it may be in use by the mixer). "
                                          "Type a reference, or stop the mic and try again.";
        QTest::newRow("permission") << "error_permission" << false << false
                                    << "Microphone permission denied. Enable it in Settings → Privacy → Microphone, "
                                       "then try again.";
        QTest::newRow("disabled") << "recognizer_disabled" << false << false
                                  << "Speech recognition is disabled on this computer. Type a reference instead.";
        QTest::newRow("language") << "error_language_unavailable" << false << false
                                  << "English (US) speech recognition is not available. Type a reference instead.";
        QTest::newRow("permanent other") << "decoder crashed" << true << false
                                         << "Speech recognition failed. Type a reference instead.";
    }
    void errorsEndOrKeepTheSession()
    {
        QFETCH(QString, message);
        QFETCH(bool, permanent);
        QFETCH(bool, sessionGoesOn);
        QFETCH(QString, status);
        Panel p(*m_board);
        button(p.view, "scripture-listen")->click();
        QTRY_VERIFY(p.view.board().listening);
        p.speech.fail(message, permanent);
        QCOMPARE(p.view.board().listenSession, sessionGoesOn);
        QCOMPARE(p.view.board().statusLine, status);
        if (sessionGoesOn)
            return;
        QCOMPARE(p.speech.cancels, 1);
        // An ended session must leave no timer behind: a restart would open the microphone again
        // and the watchdog would overwrite the explanation.
        QVERIFY(!p.view.board().restartTimerActive() && !p.view.board().watchdogTimerActive());
        QCOMPARE(button(p.view, "scripture-listen")->text(), QStringLiteral("Listen for scripture"));

        // A new session listens again after each utterance.
        button(p.view, "scripture-listen")->click();
        QTRY_VERIFY(p.view.board().listening);
        const int listens = p.speech.listens;
        p.speech.hear(QStringLiteral("amen"));
        QTRY_COMPARE(p.speech.listens, listens + 1);
    }

    void nothingHeardGetsAHint()
    {
        Panel p(*m_board);
        QCOMPARE(p.timer("scripture-watchdog-timer")->interval(), 8000);
        // Shortened before listening starts, so the watchdog is started with 60 ms rather than its
        // 8 seconds.
        p.timer("scripture-watchdog-timer")->setInterval(60);
        button(p.view, "scripture-listen")->click();
        QTRY_COMPARE(p.view.board().statusLine, QStringLiteral("Listening — speak a reference like “John 3 16”, or type one."));

        // A status that explains the silence is not replaced.
        button(p.view, "scripture-listen")->click();
        QTRY_VERIFY(!p.view.board().listenSession);
        button(p.view, "scripture-listen")->click();
        QTRY_VERIFY(p.view.board().listening);
        // Set straight on the board before the watchdog runs out. The 200 ms wait then covers
        // several times the 60 ms, so the hint had its chance to replace the text and did not.
        p.view.board().statusLine = QStringLiteral("Microphone permission denied");
        QTest::qWait(200);
        QCOMPARE(p.view.board().statusLine, QStringLiteral("Microphone permission denied"));
    }

    void twoStopsWithinTheWaitRestartOnce()
    {
        Panel p(*m_board);
        button(p.view, "scripture-listen")->click();
        QTRY_VERIFY(p.view.board().listening);
        QCOMPARE(p.speech.listens, 1);
        p.speech.hear(QString()); // an utterance with no words: "done"
        // A second “done” arrives while the restart for the first is still waiting. Both must
        // share that one restart.
        emit p.speech.status(QStringLiteral("done"));
        QVERIFY(p.view.board().restartScheduled);
        QTRY_VERIFY(!p.view.board().restartScheduled);
        QTest::qWait(400);
        // One listen from the start and one from the restart. A third would mean that each “done”
        // had scheduled its own.
        QCOMPARE(p.speech.listens, 2);
    }

    void stoppingSaysWhatIsShown()
    {
        Panel p(*m_board);
        button(p.view, "scripture-listen")->click();
        QTRY_VERIFY(p.view.board().listening);
        button(p.view, "scripture-listen")->click();
        QTRY_COMPARE(p.view.board().statusLine, QStringLiteral("Speech recognition off"));
        QCOMPARE(p.speech.stops, 1);
        QVERIFY(!p.view.board().listening && !p.view.board().listenSession);
        // The transcript belongs to the session, so it is hidden when the session ends and no old
        // words stay on the panel.
        QVERIFY(!p.view.findChild<QWidget *>(QStringLiteral("scripture-transcript"))->isVisible());
    }

    void recognitionThatCannotStart_data()
    {
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("failToLoad");
        QTest::addColumn<QString>("status");
        // The two rows fail at different points, one before there is a recogniser to use and one
        // while its model loads, and both must end with the same advice and no session.
        QTest::newRow("unavailable") << false << false
                                     << "Speech recognition unavailable — allow the microphone in Settings → Privacy → "
                                        "Microphone, or type a reference.";
        QTest::newRow("model fails to load") << true << true
                                             << "Speech recognition unavailable — allow the microphone in Settings → "
                                                "Privacy → Microphone, or type a reference.";
    }
    void recognitionThatCannotStart()
    {
        QFETCH(bool, available);
        QFETCH(bool, failToLoad);
        QFETCH(QString, status);
        Panel p(*m_board);
        // Both switches are set before the click, because the recogniser is first asked when
        // listening starts.
        p.speech.available = available;
        p.speech.failToLoad = failToLoad;
        button(p.view, "scripture-listen")->click();
        QTRY_COMPARE(p.view.board().statusLine, status);
        QVERIFY(!p.view.board().listenSession);
        QCOMPARE(p.speech.listens, 0);
    }

    void aPanelRemovedWhileListeningLeavesNothingRunning()
    {
        // Kept on the heap so that the panel can be destroyed in the middle of the test, while its
        // confirmation timer is running.
        auto p = std::make_unique<Panel>(*m_board);
        button(p->view, "scripture-listen")->click();
        QTRY_VERIFY(p->view.board().listening);
        p->speech.hear(QStringLiteral("john three sixteen"));
        QVERIFY(p->view.board().confirmTimerActive());
        p.reset();
        // Longer than the 1200 ms pause. A timer that survived the panel would fire in this time
        // and either post the verse or touch a destroyed board.
        QTest::qWait(1500);
        QCOMPARE(m_board->requestsTo("POST", "/scripture"), 0);
    }

    // A voice chosen is listened for, kept for the next start, and can be removed.
    void learnedVoicesAreChosenKeptAndRemoved()
    {
        // Zach is kept first but Anna is listed first, so the order in the box is by name. The
        // count of 3 includes the “Any voice” entry, for which there is nothing to forget.
        const LearnedVoice zach = keepVoice(QStringLiteral("Zach"));
        keepVoice(QStringLiteral("Anna"));
        auto p = std::make_unique<Panel>(*m_board);
        auto *voices = p->view.findChild<QComboBox *>(QStringLiteral("scripture-voice"));
        QVERIFY(voices->isVisibleTo(&p->view));
        QCOMPARE(voices->count(), 3);
        QCOMPARE(voices->itemText(0), QStringLiteral("Any voice"));
        QCOMPARE(voices->itemText(1), QStringLiteral("Anna"));
        QVERIFY(!button(p->view, "scripture-forget-voice")->isVisibleTo(&p->view));

        voices->setCurrentIndex(2);
        // setCurrentIndex does not emit activated, which QComboBox reserves for a choice by the
        // user, so the signal is sent by hand.
        emit voices->activated(2);
        QTRY_COMPARE(p->view.board().statusLine, QStringLiteral("Listening for Zach’s voice."));
        QCOMPARE(p->speech.voice(), zach.adaptation);
        QVERIFY(button(p->view, "scripture-forget-voice")->isVisibleTo(&p->view));

        // The next start listens for the voice kept.
        p.reset();
        // A new recogniser with no voice set, so a voice found on it can only have come from the
        // kept preference. It is declared before the panel that uses it and therefore destroyed
        // after it.
        FedRecognizer speech;
        ScripturePanel again(m_board->api, m_board->uuid, m_board->sync, m_board->mixer, &speech);
        again.show();
        QTRY_COMPARE(again.board().voiceId, zach.id);
        QCOMPARE(speech.voice(), zach.adaptation);
        auto *shown = again.findChild<QComboBox *>(QStringLiteral("scripture-voice"));
        QTRY_COMPARE(shown->currentText(), QStringLiteral("Zach"));

        button(again, "scripture-forget-voice")->click();
        QDialog *confirm = nullptr;
        // The inner parentheses make the assignment a single expression inside the macro, which
        // evaluates it again until the dialog is there.
        QTRY_VERIFY((confirm = shownDialog(QStringLiteral("confirm-dialog"))));
        button(*confirm, "confirm-accept")->click();
        QTRY_COMPARE(again.board().statusLine, QStringLiteral("Zach’s voice is removed from this computer."));
        QCOMPARE(speech.voice(), QString());
        QVERIFY(!LearnedVoices().find(zach.id));
        QCOMPARE(shown->count(), 2);
        QVERIFY(!m_board->preferences.contains(ScriptureBoard::voiceKey));
        // Kept voices outlast the panel, and init() does not remove them. Anna has to go here,
        // because the next test expects the voice box to be hidden.
        for (const LearnedVoice &v : LearnedVoices().all())
            LearnedVoices().remove(v.id);
    }

    // The microphone's speech tap has one listener: reading for a voice stops listening.
    void trainingForAVoiceStopsListening()
    {
        Panel p(*m_board);
        QVERIFY(!p.view.findChild<QComboBox *>(QStringLiteral("scripture-voice"))->isVisibleTo(&p.view));
        button(p.view, "scripture-listen")->click();
        QTRY_VERIFY(p.view.board().listening);
        button(p.view, "scripture-train-voice")->click();
        QDialog *training = nullptr;
        QTRY_VERIFY((training = shownDialog(QStringLiteral("voice-training"))));
        // The click returns while the training dialog is open, and the session must end on its own
        // without the dialog being closed first.
        QTRY_VERIFY(!p.view.board().listenSession);
        QCOMPARE(training->windowTitle(), QStringLiteral("Train for a voice"));
        training->reject();
    }

    // ---- the speech model ------------------------------------------------------------

    // Without it, listening works and the panel says so; the model is offered.
    void withNoModelListeningWorksAndTheModelIsOffered()
    {
        Panel p(*m_board);
        QVERIFY(hearingSays(p).startsWith(QLatin1String("Listening works as it is.")));
        QCOMPARE(button(p.view, "scripture-download-model")->text(),
                 QStringLiteral("Better hearing: download the speech model (148 MB)"));
        // init() emptied the cache and forgot any chosen file, so the panel finds no model and
        // offers both ways to get one.
        QCOMPARE(offered(p), QStringList({"scripture-download-model", "scripture-choose-model"}));
    }

    void aDownloadShowsItsProgressThenHearsBetter()
    {
        const ServedModel model = serve();
        Panel p(*m_board);
        // Set before the click, so that the download asks for the small model served locally and
        // not for the 148 MB one named on the button.
        p.view.board().modelKind = model.kind;
        QStringList said;
        // Collects each new hearing text once. The changed signal also fires for other reasons, so
        // a text equal to the last one is skipped.
        connect(&p.view.board(), &ScriptureBoard::changed, &p.view, [&] {
            if (said.isEmpty() || said.last() != p.view.board().hearingText)
                said << p.view.board().hearingText;
        });
        // A panel may already have asked for a reload while it was built, so the tests compare
        // with this starting count rather than with zero.
        const int asked = p.speech.reloads;
        button(p.view, "scripture-download-model")->click();
        QCOMPARE(offered(p), QStringList({"scripture-hearing-progress", "scripture-cancel-download",
                                          "scripture-choose-model"}));
        QTRY_COMPARE_WITH_TIMEOUT(hearingSays(p), QStringLiteral("Better hearing is on: the speech model is downloaded."),
                                  20000);
        QCOMPARE(offered(p), QStringList());
        QCOMPARE(p.speech.reloads, asked + 1);
        // Each step in percent and megabytes, from none of it to all of it (how many steps
        // between depends on how the bytes arrive: the download's own test counts them).
        said.removeLast();
        QCOMPARE(said.first(), QStringLiteral("Downloading the speech model… 0 % (0 of 3 MB)"));
        static const QRegularExpression step(QStringLiteral("^Downloading the speech model… \\d+ % \\(\\d+ of 3 MB\\)$"));
        for (const QString &text : std::as_const(said))
            QVERIFY2(step.match(text).hasMatch(), qPrintable(text));
        QCOMPARE(said.last(), QStringLiteral("Downloading the speech model… 100 % (3 of 3 MB)"));

        // The next panel finds it there and has nothing to offer.
        m_service->clearRequests();
        Panel again(*m_board);
        QVERIFY(!again.view.findChild<QWidget *>(QStringLiteral("scripture-hearing"))->isVisibleTo(&again.view));
    }

    void aFailedDownloadIsToldAndRetried()
    {
        const ServedModel model = serve();
        m_service->setFault({.method = "GET", .path = model.path, .status = 503, .body = "busy"});
        Panel p(*m_board);
        p.view.board().modelKind = model.kind;
        const int asked = p.speech.reloads;
        button(p.view, "scripture-download-model")->click();
        QTRY_COMPARE_WITH_TIMEOUT(p.view.board().hearing, ScriptureBoard::Hearing::failed, 20000);
        QCOMPARE(hearingSays(p),
                 QStringLiteral("The model site did not send the speech model (error 503). Try again later."));
        QCOMPARE(offered(p), QStringList({"scripture-retry-download", "scripture-choose-model"}));
        // A failed download must not leave a partial file, which a later start could take for a
        // model.
        QCOMPARE(QDir(SpeechModel::cacheDir()).entryList(QDir::Files), QStringList());

        m_service->clearFaults();
        button(p.view, "scripture-retry-download")->click();
        QTRY_COMPARE_WITH_TIMEOUT(p.view.board().hearing, ScriptureBoard::Hearing::ready, 20000);
        // Counted over both attempts: the failure caused no reload, and the successful retry
        // caused exactly one.
        QCOMPARE(p.speech.reloads, asked + 1);
    }

    void aCancelledDownloadLeavesNothing()
    {
        const ServedModel model = serve();
        // Holds the answer back for 3 seconds, so the cancel surely comes while the request is
        // still open.
        m_service->setFault({.method = "GET", .path = model.path, .delayMs = 3000});
        Panel p(*m_board);
        p.view.board().modelKind = model.kind;
        button(p.view, "scripture-download-model")->click();
        button(p.view, "scripture-cancel-download")->click();
        QVERIFY(hearingSays(p).startsWith(QLatin1String("Listening works as it is.")));
        QCOMPARE(offered(p), QStringList({"scripture-download-model", "scripture-choose-model"}));
        // Waits past the delayed answer to show that a late reply neither writes a file nor
        // changes the state after the cancel.
        QTest::qWait(3500); // past the server's answer
        QCOMPARE(QDir(SpeechModel::cacheDir()).entryList(QDir::Files), QStringList());
        QCOMPARE(p.view.board().hearing, ScriptureBoard::Hearing::missing);
    }

    // "Use a model file…" through the system's file dialog: a model is used from then
    // on; anything else is refused and changes nothing.
    void aModelFileFromDisk_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("told");
        QTest::addColumn<bool>("used");
        // Four marker bytes and 60 zero bytes, 64 in all, are enough to be accepted as a model
        // file here, so the choice does not depend on loading a whole model.
        QTest::newRow("a speech model") << (QByteArray("lmgg") + QByteArray(60, '\0'))
                                        << "Better hearing is on: listening uses my-model.bin." << true;
        QTest::newRow("not a model") << QByteArray("<html>503</html>")
                                     << "“my-model.bin” is not a speech model, so nothing was changed. Choose a "
                                        "speech model file (.bin), or download the speech model."
                                     << false;
    }
    void aModelFileFromDisk()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, told);
        QFETCH(bool, used);
        // Deleted with its contents when the test ends. The panel is declared later and so is gone
        // before the file is.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("my-model.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size());
        // Closed before the dialog opens, so that the buffered bytes are on disk when the panel
        // inspects the file.
        file.close();

        Panel p(*m_board);
        const int asked = p.speech.reloads;
        button(p.view, "scripture-choose-model")->click();
        QFileDialog *files = nullptr;
        QTRY_VERIFY((files = shownDialog<QFileDialog>({})));
        files->selectFile(path);
        // The Open button is found among the dialog's own widgets, which works with Qt's file
        // dialog; a native system dialog has no such children.
        QTest::mouseClick(files->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Open), Qt::LeftButton);
        QTRY_COMPARE(hearingSays(p), told);
        // A refused file must leave no preference behind. The missing value becomes an empty path,
        // whose file name is empty as well.
        QCOMPARE(QFileInfo(Preferences().text(SpeechModel::kFileKey).value_or(QString())).fileName(),
                 used ? QStringLiteral("my-model.bin") : QString());
        QCOMPARE(p.speech.reloads, asked + (used ? 1 : 0));
        QCOMPARE(offered(p).contains(QLatin1String("scripture-download-model")), !used);
    }

    // A chosen file that is no longer there: the cache's model stands in when there is one.
    void aChosenFileThatHasGoneIsSaid_data()
    {
        QTest::addColumn<bool>("cached");
        QTest::addColumn<QString>("told");
        QTest::newRow("a model in the cache")
            << true
            << "The model file you chose (gone.bin) can no longer be found, so listening uses the speech model on "
               "this computer.";
        QTest::newRow("none") << false
                              << "The model file you chose (gone.bin) can no longer be found. Listening still works; "
                                 "download the speech model or choose the file again to hear better.";
    }
    void aChosenFileThatHasGoneIsSaid()
    {
        QFETCH(bool, cached);
        QTemporaryDir dir;
        Preferences preferences;
        // The path is recorded but the file is never created, which looks to the panel like a file
        // deleted since it was chosen. It has to be recorded before the panel is built, because
        // the panel checks it as it starts.
        SpeechModel::useFile(preferences, dir.filePath(QStringLiteral("gone.bin")));
        if (cached) {
            // init() removed the whole cache directory, so it has to be made again before a file
            // can be opened in it.
            QDir().mkpath(SpeechModel::cacheDir());
            // The file object lives in this block only, so it is closed and its bytes are written
            // before the panel looks for the model.
            QFile model(SpeechModel::cachedFile(SpeechModel::recommended()));
            QVERIFY(model.open(QIODevice::WriteOnly) && model.write("lmgg") == 4);
        }
        Panel p(*m_board);
        QTEST(hearingSays(p), "told");
        QCOMPARE(offered(p).contains(QLatin1String("scripture-download-model")), !cached);
        // The recogniser lets go of the file it may still hold.
        QCOMPARE(p.speech.reloads, 1);
    }

    // The operator leaves the board while the model downloads: the download goes on, and
    // the board shown again follows it to its end.
    void aDownloadGoesOnWithoutTheBoard()
    {
        const ServedModel model = serve();
        m_service->setFault({.method = "GET", .path = model.path, .delayMs = 1500});
        {
            // This panel lives only inside the block. Its destruction stands for the operator
            // leaving, and the 1500 ms delay keeps the download unfinished at that moment.
            Panel p(*m_board);
            p.view.board().modelKind = model.kind;
            button(p.view, "scripture-download-model")->click();
        }
        m_service->clearRequests();
        Panel again(*m_board);
        // The new board joins the running download without a click, so its state must come from
        // the shared download and not from the board that started it.
        QCOMPARE(again.view.board().hearing, ScriptureBoard::Hearing::downloading);
        QCOMPARE(offered(again), QStringList({"scripture-hearing-progress", "scripture-cancel-download",
                                              "scripture-choose-model"}));
        const int asked = again.speech.reloads;
        QTRY_COMPARE_WITH_TIMEOUT(hearingSays(again),
                                  QStringLiteral("Better hearing is on: the speech model is downloaded."), 20000);
        // The reload goes to the recogniser of the panel now shown, once, although another panel
        // started the download.
        QCOMPARE(again.speech.reloads, asked + 1);
    }

private:
    // The speech model served by the local service, where the panel downloads it from.
    ServedModel serve()
    {
        ServedModel model = serveModel(*m_service);
        // Points the download at the local service. It must be set before a download starts, and
        // it stays set for the rest of the process, so each test that downloads calls serve()
        // again for its own address.
        qputenv("KORVEL_SPEECH_MODEL_HUB", model.base.toUtf8());
        return model;
    }

    // What the panel says of the speech model, which must be plain words.
    static QString hearingSays(Panel &p)
    {
        const QString text = p.view.findChild<QLabel *>(QStringLiteral("scripture-hearing-text"))->text();
        for (const char *jargon : {"ggml", "whisper", "sphinx", "sha1", "checksum", "http"})
            if (text.contains(QLatin1String(jargon), Qt::CaseInsensitive))
                QTest::qFail(qPrintable(QStringLiteral("jargon in “%1”").arg(text)), __FILE__, __LINE__);
        return text;
    }

    // The speech model's controls shown, in their order.
    static QStringList offered(Panel &p)
    {
        QStringList shown;
        // The result follows this list, not the layout on screen, so the expected lists in the
        // tests have to name the controls in the same order.
        for (const char *name : {"scripture-hearing-progress", "scripture-download-model", "scripture-retry-download",
                                 "scripture-cancel-download", "scripture-choose-model"}) {
            auto *w = p.view.findChild<QWidget *>(QLatin1String(name));
            if (w->isVisibleTo(&p.view))
                shown << QLatin1String(name);
        }
        return shown;
    }

    static LearnedVoice keepVoice(const QString &name) { return keepLearnedVoice(LearnedVoices(), name); }

    // The passage waiting for its pause, or none; none never reaches the listen page.
    void expectPending(Panel &p, const QString &pending)
    {
        // A failed comparison leaves this helper but not the test that called it, so the callers
        // make it their last step.
        QCOMPARE(p.view.board().pendingRef.value_or(QString()), pending);
        QCOMPARE(p.view.board().statusLine, pending.isEmpty() ? kListening : QStringLiteral("Heard: ") + pending);
        if (pending.isEmpty()) {
            // Waits past the 1200 ms pause, so a hidden confirmation still running would have
            // posted by the time the requests are counted.
            QTest::qWait(1400);
            QCOMPARE(m_board->requestsTo("POST", "/scripture"), 0);
        }
    }

    // Declared before the fixture that is built on it, so the fixture is destroyed first if both
    // are still there at the end.
    std::unique_ptr<DevService> m_service;
    std::unique_ptr<BoardFixture> m_board;
};

KORVEL_TEST_MAIN(TestScripturePanel)
#include "tst_scripture_panel.moc"
