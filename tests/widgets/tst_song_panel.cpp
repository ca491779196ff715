// The song panel against the local service: writing, editing and deleting songs, cueing
// and stepping slides, clearing, and handing the listen page to and from scripture.
#include "board_fixture.h"
#include "test_environment.h"

#include "widgets/scripture_panel.h"
#include "models/song_slides.h"
#include "widgets/song_panel.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

using namespace korvel;
using namespace korvel::test;

namespace {

// Drives the song panel as a user would and checks what it shows, what its board object holds and
// what the service has stored. Each widget test builds a Panel, which shows the view and waits for
// the first song list, then clicks buttons found by object name. Values set during the click are
// read straight away; those that depend on a reply are read after settle(). The service is reset
// before each test or data row, so songs and request counts start from the same point.
struct Panel {
    BoardFixture &board;
    SongPanel view;
    QStringList asked; // the delete questions, in order
    bool answer = true;

    explicit Panel(BoardFixture &b)
        : board(b)
        , view(b.api, b.uuid, b.sync)
    {
        // Replaces the delete question so no dialog has to be answered. The text is recorded
        // before the answer is given, and "answer" is read at each call, so a test can change it
        // between two clicks. The lambda holds this Panel's address, so the Panel must not be
        // moved.
        view.board().confirmDelete = [this](QString title, QString text) {
            asked << title + QStringLiteral(" | ") + text;
            return answered(answer);
        };
        view.resize(420, 900);
        view.show();
        QTRY_COMPARE(b.requestsTo("GET", "/songs"), 1);
        // The request reaching the service doesn't mean its reply has been read, hence a second
        // wait. It needs the reset service to hold at least one song.
        QTRY_VERIFY(!view.board().songs.isEmpty());
    }

    // Gives the title on the live row, or an empty string when the row is hidden. isVisibleTo()
    // looks only at the widgets up to the view, so the result doesn't depend on the window really
    // being on screen.
    QString live()
    {
        auto *box = view.findChild<QWidget *>(QStringLiteral("song-live"));
        return box->isVisibleTo(&view) ? view.findChild<QLabel *>(QStringLiteral("song-live-title"))->text()
                                       : QString();
    }
    // Searches inside one card because the button names carry no song id and repeat from card to
    // card. The lookup is done again on every call, so tests keep no button pointer across a
    // reload; a missing card gives nullptr.
    QPushButton *cardButton(qint64 songId, const char *name)
    {
        auto *card = view.findChild<QWidget *>(QStringLiteral("song-card-%1").arg(songId));
        return card ? card->findChild<QPushButton *>(QLatin1String(name)) : nullptr;
    }
    // Returns a copy of the first song whose title matches exactly. The copy doesn't follow later
    // edits, so look the song up again to see new values.
    std::optional<DisplaySongItem> song(const QString &title)
    {
        for (const DisplaySongItem &s : view.board().songs) {
            if (s.title == title)
                return s;
        }
        return std::nullopt;
    }
    // Returns at once when nothing is running, so it only helps after a click that has already set
    // "busy". Deleting asks a question first, which is why that test waits for the status line
    // before calling this.
    void settle() { QTRY_VERIFY(!view.board().busy); }
};

} // namespace

class TestSongPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_service = std::make_unique<DevService>(); }
    void init()
    {
        // The order matters: the data is reset before the fixture is built on it, and the request
        // log is emptied last so that nothing sent during set-up is counted by requestsTo().
        m_service->reset();
        m_board = std::make_unique<BoardFixture>(*m_service);
        m_service->clearRequests();
    }
    // Runs after the test body has returned, so the local Panel, which refers to the fixture, is
    // already gone.
    void cleanup() { m_board.reset(); }

    void slidesSplitAtBlankLines_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("slides");
        // Two blank lines in a row separate like one and leave no empty slide between "c" and "d".
        QTest::newRow("three stanzas") << "a\nb\n\nc\n\n\nd" << QStringList{"a\nb", "c", "d"};
        // A line holding only spaces or tabs counts as blank.
        QTest::newRow("spaces on the blank line") << "a\n   \nb\n \t \nc" << QStringList{"a", "b", "c"};
        QTest::newRow("line breaks inside one stanza") << "a\nb\nc" << QStringList{"a\nb\nc"};
        // The result is an empty list, not a list with one empty slide.
        QTest::newRow("only blank lines") << "\n  \n\n" << QStringList{};
    }
    void slidesSplitAtBlankLines()
    {
        QFETCH(QString, body);
        QFETCH(QStringList, slides);
        QCOMPARE(slidesFromBody(body), slides);
    }

    void writeEditAndDeleteASong()
    {
        Panel p(*m_board);
        const qsizetype seeded = p.view.board().songs.size();
        button(p.view, "song-new")->click();
        QVERIFY(p.view.board().formOpen);
        QVERIFY(p.view.titleField()->hasFocus());
        // The outer spaces are there on purpose: the song is looked up below by the title without
        // them. The blank lines ending the body must likewise not become a third slide.
        p.view.titleField()->setText(QStringLiteral("  Be Thou My Vision  "));
        p.view.bodyField()->setPlainText(QStringLiteral("Be Thou my vision\n\nNaught be all else to me\n\n"));
        // The preview follows the text, with no live row while nothing of it is cued.
        auto *form = p.view.formRegion();
        // The digit in the pattern limits the match to rows named by slide index, leaving out
        // other widgets that share the prefix.
        QTRY_COMPARE(form->findChildren<QWidget *>(QRegularExpression("^song-slide-\\d")).size(), 2);
        for (QWidget *row : form->findChildren<QWidget *>(QRegularExpression("^song-slide-\\d")))
            QVERIFY(!row->property("live").toBool());
        button(p.view, "song-save")->click();
        p.settle();
        QCOMPARE(p.view.board().statusLine, QStringLiteral("Song saved"));
        QVERIFY(!p.view.board().formOpen);
        QCOMPARE(p.view.board().songs.size(), seeded + 1);
        const DisplaySongItem saved = *p.song(QStringLiteral("Be Thou My Vision"));
        QCOMPARE(saved.slides, (QStringList{"Be Thou my vision", "Naught be all else to me"}));
        QCOMPARE(p.view.findChild<QWidget *>(QStringLiteral("song-card-%1").arg(saved.id))
                     ->findChild<QLabel *>(QStringLiteral("song-card-count"))
                     ->text(),
                 QStringLiteral("2 slides"));

        p.cardButton(saved.id, "song-edit")->click();
        QCOMPARE(p.view.board().editingSongId, saved.id);
        // The form shows the two slides joined by one blank line; the blank lines typed at the end
        // before are gone.
        QCOMPARE(p.view.bodyField()->toPlainText(), QStringLiteral("Be Thou my vision\n\nNaught be all else to me"));
        p.view.bodyField()->setPlainText(QStringLiteral("Be Thou my vision, O Lord of my heart"));
        button(p.view, "song-save")->click();
        p.settle();
        QCOMPARE(p.view.board().statusLine, QStringLiteral("Song updated"));
        // One stanza now, so the count drops from 2 to 1 and the label below changes to the
        // singular.
        QCOMPARE(p.song(QStringLiteral("Be Thou My Vision"))->slideCount, 1);
        QCOMPARE(p.view.findChild<QWidget *>(QStringLiteral("song-card-%1").arg(saved.id))
                     ->findChild<QLabel *>(QStringLiteral("song-card-count"))
                     ->text(),
                 QStringLiteral("1 slide"));

        // First the refusal: the question is asked once and the song stays in the list.
        p.answer = false;
        p.cardButton(saved.id, "song-delete")->click();
        QTRY_COMPARE(p.asked.size(), 1);
        QCOMPARE(p.asked.first(), QStringLiteral("Delete song? | Delete “Be Thou My Vision”?"));
        QVERIFY(p.song(QStringLiteral("Be Thou My Vision")));
        p.answer = true;
        p.cardButton(saved.id, "song-delete")->click();
        QTRY_COMPARE(p.view.board().statusLine, QStringLiteral("Song deleted"));
        p.settle();
        QVERIFY(!p.song(QStringLiteral("Be Thou My Vision")));
        // Compares with the service's own list, so the song is gone there and not only from the
        // panel.
        QCOMPARE(m_board->demoStream().at("songs").size(), std::size_t(seeded));
    }

    void anIncompleteSongIsNotSent_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::newRow("no title") << "  " << "Verse one";
        QTest::newRow("only blank lines") << "Hymn" << " \n\n  \n";
    }
    void anIncompleteSongIsNotSent()
    {
        QFETCH(QString, title);
        QFETCH(QString, body);
        Panel p(*m_board);
        button(p.view, "song-new")->click();
        p.view.titleField()->setText(title);
        p.view.bodyField()->setPlainText(body);
        button(p.view, "song-save")->click();
        // No settle() here: the message is set during the click itself, and the form stays open
        // with the text as typed.
        QCOMPARE(p.view.board().statusLine, QStringLiteral("Enter a title and at least one slide (blank line between slides)."));
        QVERIFY(p.view.board().formOpen);
        QCOMPARE(p.view.titleField()->text(), title);
        QCOMPARE(m_board->requestsTo("POST", "/songs"), 0);
    }

    void cueAndStepThroughTheSlides()
    {
        Panel p(*m_board);
        const DisplaySongItem song = p.view.board().songs.first();
        // Stepping back from the last slide needs at least two slides.
        QVERIFY(song.slides.size() >= 2);
        // Indexes start at 0 while the label counts from 1: with three slides "last" is 2 and is
        // shown as 3/3.
        const qsizetype last = song.slides.size() - 1;

        p.cardButton(song.id, "song-go-live")->click();
        // Shown at once from the panel's own copy.
        QCOMPARE(p.live(), QStringLiteral("LIVE: %1 · SLIDE 1/%2").arg(song.title).arg(song.slides.size()));
        p.settle();
        QCOMPARE(p.view.board().statusLine, QStringLiteral("Showing “%1” · slide 1/%2").arg(song.title).arg(song.slides.size()));
        QCOMPARE(m_board->sync.mode(), LiveBoardMode::song);
        QVERIFY(!button(p.view, "song-prev")->isEnabled() || p.view.board().currentCue->slideIndex == 0);

        button(p.view, "song-prev")->click(); // at the first slide: stays
        p.settle();
        QCOMPARE(p.view.board().currentCue->slideIndex, 0);

        // Tapping a slide cues it.
        auto *card = p.view.findChild<QWidget *>(QStringLiteral("song-card-%1").arg(song.id));
        QWidget *lastRow = card->findChild<QWidget *>(QStringLiteral("song-slide-%1").arg(last));
        lastRow->window()->raise();
        QTest::mouseClick(lastRow, Qt::LeftButton);
        p.settle();
        QCOMPARE(p.view.board().currentCue->slideIndex, last);

        // "Next" on the last slide shows the same slide until the service answers.
        DevService::Fault slow;
        // Holds the reply back for 400 ms, so the checks right after the click see the panel
        // before the service has answered.
        slow.method = "POST";
        slow.path = "/api/v1/streams/" + m_board->uuid + "/songs/cue/next";
        slow.delayMs = 400;
        m_board->service.setFault(slow);
        button(p.view, "song-next")->click();
        QVERIFY(p.view.board().busy);
        QCOMPARE(p.view.board().currentCue->slideIndex, last);
        p.settle();
        QCOMPARE(p.view.board().currentCue->slideIndex, last);
        m_board->service.clearFaults();

        button(p.view, "song-prev")->click();
        // Read before settle(), so the value comes from the panel's own guess. The next checks
        // confirm that the reply agrees and that the service stored the same index.
        QCOMPARE(p.view.board().currentCue->slideIndex, last - 1); // optimistic
        p.settle();
        QCOMPARE(p.view.board().currentCue->slideIndex, last - 1);
        QCOMPARE(m_board->demoStream().at("song_cue").at("slide_index").get<qsizetype>(), last - 1);

        button(p.view, "song-clear")->click();
        p.settle();
        QCOMPARE(p.view.board().statusLine, QStringLiteral("Song cleared from listen"));
        QCOMPARE(p.live(), QString());
        // With nothing cued the shared mode is an empty optional, and the service holds null for
        // the cue.
        QCOMPARE(m_board->sync.mode(), std::nullopt);
        QVERIFY(m_board->demoStream().at("song_cue").is_null());
    }

    void aRefusedCueReloadsWhatIsShown()
    {
        Panel p(*m_board);
        const DisplaySongItem song = p.view.board().songs.first();
        DevService::Fault refused;
        refused.method = "POST";
        refused.path = "/api/v1/streams/" + m_board->uuid + "/songs/" + QString::number(song.id) + "/cue";
        refused.status = 422;
        refused.body = R"({"message":"The listen page is locked."})";
        m_board->service.setFault(refused);
        // Counted before the click, because building the Panel has already loaded the list once.
        const int loads = m_board->requestsTo("GET", "/songs");
        p.cardButton(song.id, "song-go-live")->click();
        QVERIFY(p.view.board().currentCue); // optimistic
        p.settle();
        // The refusal text must outlast the reload that follows it.
        QCOMPARE(p.view.board().statusLine, QStringLiteral("The listen page is locked."));
        QCOMPARE(m_board->requestsTo("GET", "/songs"), loads + 1);
        QVERIFY(!p.view.board().currentCue); // the listen page shows nothing
    }

    void scriptureAndSongsTakeTheListenPageFromEachOther()
    {
        Panel songs(*m_board);
        FedRecognizer speech;
        // Gets the same sync object as the song panel, so the two share one listen page mode.
        ScripturePanel scripture(m_board->api, m_board->uuid, m_board->sync, m_board->mixer, &speech);
        scripture.show();
        QTRY_COMPARE(m_board->requestsTo("GET", "/scripture"), 1);

        songs.cardButton(songs.view.board().songs.first().id, "song-go-live")->click();
        songs.settle();
        scripture.queryField()->setText(QStringLiteral("John 3:16"));
        button(scripture, "scripture-display")->click();
        // songs.settle() only watches the song panel, so the scripture cue needs its own wait.
        QTRY_VERIFY(scripture.board().currentCue);
        QCOMPARE(songs.live(), QString());
        QCOMPARE(songs.view.board().statusLine, QStringLiteral("No song on listen"));

        songs.cardButton(songs.view.board().songs.first().id, "song-go-live")->click();
        songs.settle();
        QVERIFY(!scripture.board().currentCue);
        QCOMPARE(scripture.board().statusLine, QStringLiteral("No scripture on listen"));

        // Clearing the song leaves the scripture panel's words alone.
        scripture.board().statusLine = QStringLiteral("Scripture cleared from listen");
        button(songs.view, "song-clear")->click();
        songs.settle();
        QCOMPARE(scripture.board().statusLine, QStringLiteral("Scripture cleared from listen"));
    }

    void reloadingKeepsAStatusThatIsNotAboutTheListenPage()
    {
        Panel p(*m_board);
        p.view.board().statusLine = QStringLiteral("Song deleted");
        wait(p.view.board()._refresh());
        QCOMPARE(p.view.board().statusLine, QStringLiteral("Song deleted"));
        // A "Showing" line speaks of the listen page, and no song is cued here, so the reload
        // replaces it. "Song deleted" above is left as it was.
        p.view.board().statusLine = QStringLiteral("Showing “x” · slide 1/1");
        wait(p.view.board()._refresh());
        QCOMPARE(p.view.board().statusLine, QStringLiteral("No song on listen"));
    }

private:
    std::unique_ptr<DevService> m_service;
    // Declared after the service so that it is destroyed first; the fixture works on that service.
    std::unique_ptr<BoardFixture> m_board;
};

// The Q_OBJECT class is defined in this .cpp, so the moc output has to be included below.
KORVEL_TEST_MAIN(TestSongPanel)
#include "tst_song_panel.moc"
