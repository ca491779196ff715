/*
 * Feeds small JSON texts to the fromJson functions of the service records and compares the
 * resulting fields, defaults and derived answers. Numbers sent as text and missing keys are
 * tolerated in many places, while a wrong type in a checked key must raise a DecodeError that
 * names the key. Most tests are tables: a _data function supplies the rows, and the test function
 * of the same name runs once for each. The channel address and the origin setting are checked here
 * too, because public addresses are built from the configured origin.
 */
#include "models/service_records.h"
#include "core/service_config.h"
#include "test_environment.h"

#include <QtTest>

using namespace korvel;

// Lets QtTest hold an optional number in a data column, so that "no number" can be an expected
// result of its own.
Q_DECLARE_METATYPE(std::optional<qint64>)

class TestServiceRecords : public QObject
{
    Q_OBJECT

    static Json parse(const char *text) { return Json::parse(text); }

private slots:
    // Numbers and whole-number texts are read; everything else in the rows gives no value. Real
    // numbers lose their fraction toward zero, so -4.7 becomes -4 and not -5.
    void asInt_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<std::optional<qint64>>("expected");
        QTest::newRow("integer") << "12" << std::optional<qint64>(12);
        QTest::newRow("negative") << "-3" << std::optional<qint64>(-3);
        QTest::newRow("real truncated") << "12.9" << std::optional<qint64>(12);
        QTest::newRow("negative real toward zero") << "-4.7" << std::optional<qint64>(-4);
        QTest::newRow("integer text") << "\"12\"" << std::optional<qint64>(12);
        QTest::newRow("signed text") << "\"+7\"" << std::optional<qint64>(7);
        QTest::newRow("word text") << "\"abc\"" << std::optional<qint64>();
        // Text has to be a whole number: "4.5" in quotes is refused, although the plain number
        // 12.9 is cut to 12.
        QTest::newRow("real text") << "\"4.5\"" << std::optional<qint64>();
        // The value is about 10^20, past the qint64 limit of 9223372036854775807. It must give no
        // value instead of wrapping round or stopping at the limit.
        QTest::newRow("text too large") << "\"99999999999999999999\"" << std::optional<qint64>();
        QTest::newRow("real too large") << "1e300" << std::optional<qint64>();
        // This is 2^64 - 1, which fits an unsigned 64-bit number. A plain cast to qint64 would
        // turn it into -1.
        QTest::newRow("unsigned too large") << "18446744073709551615" << std::optional<qint64>();
        QTest::newRow("null") << "null" << std::optional<qint64>();
        QTest::newRow("boolean") << "true" << std::optional<qint64>();
        QTest::newRow("list") << "[1]" << std::optional<qint64>();
    }
    void asInt()
    {
        QFETCH(QString, json);
        QFETCH(std::optional<qint64>, expected);
        QCOMPARE(_asInt(Json::parse(json.toStdString())), expected);
    }

    // An id that is missing or unreadable becomes 0, and a missing or null status becomes
    // "scheduled". Of the statuses listed, only "ended" counts as closed.
    void eventDefaultsAndOpenness_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("open");
        QTest::newRow("no status is scheduled") << R"({"id": 3})" << qint64(3) << "scheduled" << true;
        QTest::newRow("live") << R"({"id": "5", "status": "live"})" << qint64(5) << "live" << true;
        QTest::newRow("paused") << R"({"status": "paused"})" << qint64(0) << "paused" << true;
        QTest::newRow("ended") << R"({"id": 4.7, "status": "ended"})" << qint64(4) << "ended" << false;
        QTest::newRow("bad id text") << R"({"id": "x", "status": null})" << qint64(0) << "scheduled" << true;
    }
    void eventDefaultsAndOpenness()
    {
        QFETCH(QString, json);
        const EventSummary event = EventSummary::fromJson(Json::parse(json.toStdString()));
        QTEST(event.id, "id");
        QTEST(event.status, "status");
        QTEST(event.isOpen(), "open");
        // copyWithStatus must return a changed copy that keeps the id, which is why the first
        // event is checked again below.
        const EventSummary paused = event.copyWithStatus(QStringLiteral("paused"));
        QCOMPARE(paused.status, QStringLiteral("paused"));
        QCOMPARE(paused.id, event.id);
        QTEST(event.status, "status"); // the original is untouched
    }

    // uuid is the only key given, so the rest shows the defaults. The listen address stays unset
    // instead of becoming an empty text.
    void streamDefaults()
    {
        const StreamSummary stream = StreamSummary::fromJson(parse(R"({"uuid": "s-1"})"));
        QCOMPARE(stream.title, QStringLiteral("Untitled"));
        QCOMPARE(stream.status, QStringLiteral("offline"));
        QVERIFY(!stream.isLive());
        QVERIFY(!stream.listenUrl);
        QVERIFY(StreamSummary::fromJson(parse(R"({"uuid": "s", "status": "live"})")).isLive());
    }

    // Every wrong type makes the whole record unreadable with a text naming the key.
    void unreadableRecords_data()
    {
        // Names the record type whose fromJson is to be called. A new type needs its own branch in
        // unreadableRecords(), since an unknown name there falls through to PublishInfo.
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("key");
        QTest::newRow("stream without uuid") << "stream" << R"({"title": "A"})" << "uuid";
        QTest::newRow("stream null uuid") << "stream" << R"({"uuid": null})" << "uuid";
        QTest::newRow("stream numeric uuid") << "stream" << R"({"uuid": 5})" << "uuid";
        QTest::newRow("stream numeric title") << "stream" << R"({"uuid": "a", "title": 5})" << "title";
        // The type is checked even for a key whose value, as the row's name says, is not kept.
        QTest::newRow("not kept key still typed") << "stream" << R"({"uuid": "a", "is_public": "yes"})" << "is_public";
        QTest::newRow("home streams not list") << "home" << R"({"streams": {}})" << "streams";
        // An element of the wrong type is reported under the key of its list, not under its
        // position.
        QTest::newRow("home stream element text") << "home" << R"({"streams": ["a"]})" << "streams";
        QTest::newRow("home can_broadcast text") << "home" << R"({"can_broadcast": "true"})" << "can_broadcast";
        QTest::newRow("home organization list") << "home" << R"({"organization": []})" << "organization";
        QTest::newRow("user organizations text element") << "user" << R"({"organizations": ["x"]})" << "organizations";
        QTest::newRow("user name number") << "user" << R"({"name": 1})" << "name";
        QTest::newRow("gallery duration text") << "gallery" << R"({"duration_seconds": "3"})" << "duration_seconds";
        QTest::newRow("publish whip number") << "publish" << R"({"whip_url": 1})" << "whip_url";
    }
    void unreadableRecords()
    {
        QFETCH(QString, record);
        QFETCH(QString, json);
        QFETCH(QString, key);
        const Json value = Json::parse(json.toStdString());
        try {
            if (record == QLatin1String("stream"))
                StreamSummary::fromJson(value);
            else if (record == QLatin1String("home"))
                CreatorHome::fromJson(value);
            else if (record == QLatin1String("user"))
                AppUser::fromJson(value);
            else if (record == QLatin1String("gallery"))
                GalleryItem::fromJson(value);
            else
                PublishInfo::fromJson(value);
            // Reached only if fromJson returned normally. QFAIL records the failure and returns
            // without throwing, so the handler below does not swallow it.
            QFAIL("the record was read");
        } catch (const DecodeError &error) {
            // The key is looked for with its quotation marks, so a longer word that merely
            // contains it does not count.
            QVERIFY2(error.message().contains(QLatin1Char('"') + key + QLatin1Char('"')), qPrintable(error.message()));
        }
    }

    void creatorHomeReadsEverything()
    {
        // Mixes the forms the reader has to accept: an id as text, an id as a number, a stream
        // with only its uuid and an explicit null. needs_upgrade is left out, and needsUpgrade
        // must then be false.
        const CreatorHome home = CreatorHome::fromJson(parse(R"({
            "organization": {"id": "9", "name": "Grace", "slug": "grace", "creator_type": "church"},
            "stream": {"uuid": "a"},
            "open_event": {"id": 7, "status": "paused"},
            "streams": [{"uuid": "a"}, {"uuid": "b", "title": "Evening"}],
            "onboarded": true, "can_broadcast": true, "billing_url": null})"));
        QVERIFY(home.canBroadcast);
        QVERIFY(!home.needsUpgrade);
        // The first half guards the second: a missing organization fails the check here instead of
        // being dereferenced.
        QVERIFY(home.organization && home.organization->isChurch());
        QCOMPARE(home.streams.size(), 2);
        QCOMPARE(home.streams.at(1).title, QStringLiteral("Evening"));
        QCOMPARE(home.openEvent->id, 7);
        QVERIFY(!home.billingUrl);
    }

    void organisationChannel_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<bool>("church");
        QTest::newRow("own address") << R"({"slug": "g", "channel_url": "https://x/c", "creator_type": "church"})"
                                     << "https://x/c" << true;
        QTest::newRow("empty address") << R"({"slug": "grace", "channel_url": ""})"
                                       << "https://korvel.example/c/grace" << false;
        // The creator type is compared with its case, so "Church" is not taken for "church".
        QTest::newRow("capital Church") << R"({"slug": "g", "creator_type": "Church"})"
                                        << "https://korvel.example/c/g" << false;
    }
    void organisationChannel()
    {
        // Has to be set before the address is asked for, because the fallback address starts with
        // this origin. It stays set for the rest of the process.
        qputenv("KORVEL_SERVICE_ORIGIN", "https://korvel.example");
        QFETCH(QString, json);
        const OrgSummary org = OrgSummary::fromJson(Json::parse(json.toStdString()));
        QTEST(org.publicChannelUrl(), "channel");
        QTEST(org.isChurch(), "church");
    }

    void songRecords()
    {
        // The blank slide is dropped and the number 3 becomes the text "3", so four entries leave
        // three slides. The line break after "Line one" stays: blankness is tested, but the kept
        // text is not trimmed.
        const DisplaySongItem song = DisplaySongItem::fromJson(
            parse(R"({"id": "4", "title": "Amazing", "slides": ["Line one\n", "   ", "Line two", 3]})"));
        QCOMPARE(song.slides, (QStringList{QStringLiteral("Line one\n"), QStringLiteral("Line two"), QStringLiteral("3")}));
        QCOMPARE(song.slideCount, 3);
        QCOMPARE(song.id, 4);
        // When slides is not a list, the count comes from slide_count, here the text "8" read as
        // 8.
        QCOMPARE(DisplaySongItem::fromJson(parse(R"({"slides": "nope", "slide_count": "8"})")).slideCount, 8);
        // The entry with only a space does not count, so three entries give 2.
        QCOMPARE(DisplaySongItem::fromJson(parse(R"({"slides": ["a", " ", "b"]})")).slideCount, 2);

        // A cue without an id leaves it unset instead of using 0. The count falls back to 1, and
        // the slide index stays 2 as sent, without being fitted to that count.
        const SongCue cue = SongCue::fromJson(parse(R"({"title": "T", "slide_index": 2})"));
        QVERIFY(!cue.id);
        QCOMPARE(cue.slideCount, 1);
        QCOMPARE(cue.slideIndex, 2);
    }

    // Nesting far deeper than the stack could follow is read past, never copied or printed.
    void deeplyNestedAnswers_data()
    {
        QTest::addColumn<QString>("record");
        // The deep list goes between head and tail, so each head stops where a value is due and
        // each tail closes what its head opened.
        QTest::addColumn<QString>("head");
        QTest::addColumn<QString>("tail");
        QTest::addColumn<QString>("expected");
        QTest::newRow("organization with a deep member")
            << "home" << R"({"organization": {"name": "Grace", "extra": )" << "}}" << "Grace";
        QTest::newRow("deep slide dropped")
            << "song" << R"({"slides": ["Amazing grace", )" << "]}" << "Amazing grace";
    }
    void deeplyNestedAnswers()
    {
        QFETCH(QString, record);
        QFETCH(QString, head);
        QFETCH(QString, tail);
        // The value holds 200000 opening and as many closing brackets. Code that called itself
        // once for each level while copying or printing it could run out of stack, which would end
        // the test program rather than fail one row.
        constexpr std::size_t depth = 200000;
        const Json value = Json::parse(head.toStdString() + std::string(depth, '[') + std::string(depth, ']')
                                       + tail.toStdString());
        if (record == QLatin1String("home")) {
            // value() throws if the organization is missing, so that case ends in a reported
            // failure and not in undefined behaviour.
            QTEST(CreatorHome::fromJson(value).organization.value().name, "expected");
        } else {
            const DisplaySongItem song = DisplaySongItem::fromJson(value);
            QTEST(song.slides.join(QLatin1Char('|')), "expected");
            // The deep second slide is dropped and must not be counted either.
            QCOMPARE(song.slideCount, 1);
        }
    }

    void galleryAndLibrary()
    {
        const GalleryItem video = GalleryItem::fromJson(parse(R"({"id": 2, "type": "video", "duration_seconds": 3.6})"));
        QVERIFY(video.isVideo());
        // An empty object is readable as a gallery item: no key is required, and without a type it
        // is not a video.
        QVERIFY(!GalleryItem::fromJson(parse("{}")).isVideo());
        // A size given as a word does not make the asset unreadable, unlike duration_seconds in a
        // gallery item. The id 12.6 is cut to 12.
        const LibraryAsset asset = LibraryAsset::fromJson(parse(R"({"id": 12.6, "size_bytes": "lots"})"));
        QCOMPARE(asset.id, 12);
        QCOMPARE(asset.title, QStringLiteral("Untitled"));
    }

    // An accepted origin comes back without its trailing slash and a refused one comes back empty.
    // Plain http is accepted only for the local machine.
    void originSetting_data()
    {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<QString>("accepted");
        QTest::newRow("https") << "https://korvel.app/" << "https://korvel.app";
        QTest::newRow("https port") << "https://korvel.app:8443" << "https://korvel.app:8443";
        QTest::newRow("loopback http") << "http://127.0.0.1:8787" << "http://127.0.0.1:8787";
        QTest::newRow("localhost http") << "http://localhost:8787" << "http://localhost:8787";
        QTest::newRow("remote http") << "http://korvel.app" << "";
        // A lone slash at the end is dropped, but a real path such as /api makes the whole
        // candidate invalid.
        QTest::newRow("with path") << "https://korvel.app/api" << "";
        QTest::newRow("ftp") << "ftp://korvel.app" << "";
        QTest::newRow("garbage") << "not a url" << "";
    }
    void originSetting()
    {
        QFETCH(QString, candidate);
        // QString treats null and empty as equal, so either kind of empty result passes for a
        // refused candidate.
        QTEST(ServiceConfig::normalizedOrigin(candidate), "accepted");
    }
};

KORVEL_TEST_CORE_MAIN(TestServiceRecords)
#include "tst_service_records.moc"
