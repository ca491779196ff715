/*
 * Checks how a playlist queue is kept in the preferences, as one JSON list per stream. An entry is
 * written by toJson and read by fromJson; PlaylistQueueStore saves and loads whole lists under a
 * key made from the uuid of the stream, and usable() then picks the entries that have a local file
 * or a remote address. Reading is lenient about absent values but strict about wrong kinds. The
 * tests share one Preferences object, so they set or remove the keys they depend on before reading
 * them.
 */
#include "test_environment.h"

#include "platform/preferences.h"
#include "services/playlist_queue_store.h"

#include <QSet>
#include <QTemporaryFile>

using namespace korvel;

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

const std::optional<QString> noText;
const std::optional<qint64> noId;

// Makes up the title from the id in capitals. The arguments are not in the order of the fields: in
// the entry assetId stands before localPath.
PlaylistQueueEntry entry(const QString &id, const QString &url = {}, std::optional<QString> localPath = {},
                         std::optional<qint64> assetId = {})
{
    return PlaylistQueueEntry{id, id.toUpper(), url, assetId, std::move(localPath)};
}

// One line per entry, so that a failing comparison shows what was read.
QStringList describe(const QList<PlaylistQueueEntry> &entries)
{
    // A missing value shows as "-" and an empty one as nothing: a|Audio||-| has an empty path,
    // while a|Audio||-|- has none.
    QStringList lines;
    for (const PlaylistQueueEntry &e : entries) {
        QString line = e.id + QLatin1Char('|') + e.title + QLatin1Char('|') + e.url;
        line += QLatin1Char('|') + (e.assetId ? QString::number(*e.assetId) : QStringLiteral("-"));
        line += QLatin1Char('|') + e.localPath.value_or(QStringLiteral("-"));
        lines.append(line);
    }
    return lines;
}

} // namespace

class TestPlaylistQueueStore : public QObject
{
    Q_OBJECT

private slots:
    void persistedForm_data();
    void persistedForm();
    void readForm_data();
    void readForm();
    void remoteUrl_data();
    void remoteUrl();
    void load_data();
    void load();
    void saveAndLoadPerStream();
    void emptyUuidIsIgnored();
    void usability_data();
    void usability();
    void usableKeepsOrder();
    void defaultFileTestUsesTheFileSystem();

private:
    Preferences m_preferences;
};

void TestPlaylistQueueStore::persistedForm_data()
{
    QTest::addColumn<std::optional<qint64>>("assetId");
    QTest::addColumn<std::optional<QString>>("localPath");
    QTest::addColumn<QString>("json");

    // Left open without its closing brace; each row adds the rest of the object.
    const QString head = QString::fromUtf8(R"({"id":"asset-7","title":"Hymn “1”","url":"https://x/a.mp3")");
    QTest::newRow("every field") << std::optional<qint64>(7) << std::optional<QString>("/c/kv-track-asset-7.mp3")
                                 << head + R"(,"assetId":7,"localPath":"/c/kv-track-asset-7.mp3"})";
    QTest::newRow("no asset id, no path") << noId << noText << head + "}";
    // An empty path is dropped from the output, but the asset id 0 is written, since only an
    // absent id is left out.
    QTest::newRow("empty path is left out") << std::optional<qint64>(0) << std::optional<QString>("")
                                            << head + R"(,"assetId":0})";
    QTest::newRow("path without asset id") << noId << std::optional<QString>("/m/a.wav")
                                           << head + R"(,"localPath":"/m/a.wav"})";
}

void TestPlaylistQueueStore::persistedForm()
{
    QFETCH(std::optional<qint64>, assetId);
    QFETCH(std::optional<QString>, localPath);

    const PlaylistQueueEntry e{QStringLiteral("asset-7"), QStringLiteral("Hymn “1”"),
                               QStringLiteral("https://x/a.mp3"), assetId, localPath};
    // Compared as text and not as parsed JSON, so the order of the keys, the lack of spaces and
    // the unescaped quotation marks in the title all count.
    QTEST(toQString(e.toJson().dump()), "json");
}

void TestPlaylistQueueStore::readForm_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("expected"); // describe() of the entry, or "fails"

    QTest::newRow("every field") << R"({"id":"asset-3","title":"T","url":"u","assetId":3,"localPath":"/p"})"
                                 << "asset-3|T|u|3|/p";
    QTest::newRow("nothing present") << "{}" << "|Audio||-|-";
    QTest::newRow("nulls read as absent") << R"({"id":null,"title":null,"url":null,"assetId":null,"localPath":null})"
                                          << "|Audio||-|-";
    QTest::newRow("empty title stays empty") << R"({"id":"a","title":""})" << "a|||-|-";
    // Reading keeps an empty path though writing leaves it out, so such an entry has no path at
    // all once it is written and read again.
    QTest::newRow("empty path is kept as read") << R"({"id":"a","localPath":""})" << "a|Audio||-|";
    QTest::newRow("asset id rounds up") << R"({"id":"a","assetId":12.6})" << "a|Audio||13|-";
    QTest::newRow("asset id rounds down") << R"({"id":"a","assetId":12.4})" << "a|Audio||12|-";
    // A fraction goes to the nearest whole number and a half away from zero: 12.5 gives 13 and
    // -12.5 gives -13.
    QTest::newRow("half rounds away from zero") << R"({"id":"a","assetId":12.5})" << "a|Audio||13|-";
    QTest::newRow("negative half") << R"({"id":"a","assetId":-12.5})" << "a|Audio||-13|-";
    // A number outside the range of qint64 counts as absent and does not fail the entry, unlike a
    // value of the wrong kind below.
    QTest::newRow("asset id too large for an id") << R"({"id":"a","assetId":1e300})" << "a|Audio||-|-";
    QTest::newRow("unsigned too large for an id") << R"({"id":"a","assetId":18446744073709551615})"
                                                  << "a|Audio||-|-";
    // The largest qint64 must come back digit for digit. A double cannot hold it and would round
    // it up out of range, so a whole number must not be read by way of a double.
    QTest::newRow("largest id") << R"({"id":"a","assetId":9223372036854775807})"
                                << "a|Audio||9223372036854775807|-";
    QTest::newRow("asset id as text") << R"({"id":"a","assetId":"12"})" << "fails";
    QTest::newRow("asset id as boolean") << R"({"id":"a","assetId":true})" << "fails";
    QTest::newRow("id as number") << R"({"id":5})" << "fails";
    QTest::newRow("title as list") << R"({"id":"a","title":[]})" << "fails";
    QTest::newRow("url as object") << R"({"id":"a","url":{}})" << "fails";
    QTest::newRow("path as number") << R"({"id":"a","localPath":1})" << "fails";
}

void TestPlaylistQueueStore::readForm()
{
    QFETCH(QString, json);
    QFETCH(QString, expected);

    const Json object = Json::parse(json.toStdString());
    // The failing rows stop here, as there is no entry to describe; only a DecodeError passes, and
    // another exception fails the test.
    if (expected == QLatin1String("fails")) {
        QVERIFY_THROWS_EXCEPTION(DecodeError, PlaylistQueueEntry::fromJson(object));
        return;
    }
    QCOMPARE(describe({PlaylistQueueEntry::fromJson(object)}), QStringList{expected});
}

void TestPlaylistQueueStore::remoteUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("remote");

    QTest::newRow("http") << "http://x/a.mp3" << true;
    QTest::newRow("https") << "https://x/a.mp3" << true;
    // The scheme is matched with its case and at the very start of the text, so neither capitals
    // nor a leading space are forgiven.
    QTest::newRow("scheme in capitals") << "HTTPS://x/a.mp3" << false;
    QTest::newRow("leading space") << " https://x/a.mp3" << false;
    QTest::newRow("other scheme") << "ftp://x/a.mp3" << false;
    QTest::newRow("local path") << "/music/a.mp3" << false;
    QTest::newRow("empty") << "" << false;
}

void TestPlaylistQueueStore::remoteUrl()
{
    QFETCH(QString, url);
    QTEST(entry(QStringLiteral("a"), url).hasRemoteUrl(), "remote");
}

// Two kinds of damage are told apart. Text that is no JSON list, or a list with an element that
// cannot be read, gives an empty queue as a whole; an object that merely lacks an id, or has an
// empty one, is dropped alone.
void TestPlaylistQueueStore::load_data()
{
    QTest::addColumn<std::optional<QString>>("stored");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("nothing stored") << noText << QStringList{};
    QTest::newRow("empty text") << std::optional<QString>("") << QStringList{};
    QTest::newRow("not JSON") << std::optional<QString>("[{\"id\":") << QStringList{};
    QTest::newRow("trailing garbage") << std::optional<QString>(R"([{"id":"a"}] x)") << QStringList{};
    QTest::newRow("an object") << std::optional<QString>(R"({"id":"a"})") << QStringList{};
    QTest::newRow("JSON null") << std::optional<QString>("null") << QStringList{};
    QTest::newRow("empty list") << std::optional<QString>("[]") << QStringList{};
    QTest::newRow("a non-object element spoils the list")
        << std::optional<QString>(R"([{"id":"a"},1])") << QStringList{};
    QTest::newRow("a null element spoils the list") << std::optional<QString>(R"([null,{"id":"a"}])")
                                                    << QStringList{};
    QTest::newRow("a wrong kind spoils the list")
        << std::optional<QString>(R"([{"id":"a"},{"id":"b","assetId":"2"}])") << QStringList{};
    // Of the four elements the second has an empty id and the third none, so b and a remain, in
    // the stored order and not sorted.
    QTest::newRow("empty and missing ids are dropped, order kept")
        << std::optional<QString>(R"([{"id":"b"},{"id":""},{"title":"x"},{"id":"a","assetId":12.6}])")
        << QStringList{"b|Audio||-|-", "a|Audio||13|-"};
    QTest::newRow("unknown keys are ignored")
        << std::optional<QString>(R"([{"id":"a","title":"T","url":"https://x","extra":[1,2]}])")
        << QStringList{"a|T|https://x|-|-"};
}

void TestPlaylistQueueStore::load()
{
    QFETCH(std::optional<QString>, stored);

    const QString uuid = QStringLiteral("load-stream");
    const QString key = PlaylistQueueStore::_key(uuid);
    // An earlier row may have left a value under the same key, so for "nothing stored" the key has
    // to be removed.
    if (stored)
        m_preferences.setText(key, *stored);
    else
        m_preferences.remove(key);

    PlaylistQueueStore store(m_preferences);
    QTEST(describe(store.load(uuid)), "expected");
    // Reading never repairs what it found.
    QCOMPARE(m_preferences.text(key), stored);
}

void TestPlaylistQueueStore::saveAndLoadPerStream()
{
    PlaylistQueueStore store(m_preferences);
    QCOMPARE(PlaylistQueueStore::_key(QStringLiteral("3f2a-uuid")),
             QStringLiteral("studio_desktop.playlist_queue.3f2a-uuid"));

    // The second entry has a slash in its id, and quotes, brackets, a semicolon and an equals sign
    // in its title; these must come back unchanged from the preferences. Its two absent values
    // must leave no keys in the JSON.
    const QList<PlaylistQueueEntry> first{
        {QStringLiteral("asset-1"), QStringLiteral("Amazing “Grace”, verse 1"), QStringLiteral("https://x/1.mp3"), 1,
         QStringLiteral("/cache/kv-track-asset-1.mp3")},
        {QStringLiteral("upload/2"), QStringLiteral("Prélude; [live] = \"take\""), QString(), std::nullopt,
         std::nullopt},
    };
    const QList<PlaylistQueueEntry> second{entry(QStringLiteral("asset-9"), QStringLiteral("http://x/9"))};

    // Unreadable text is put there first, so the save has to replace a value that could not have
    // been loaded.
    m_preferences.setText(PlaylistQueueStore::_key(QStringLiteral("stream-a")), QStringLiteral("not json"));
    store.save(QStringLiteral("stream-a"), first);
    store.save(QStringLiteral("stream-b"), second);

    const std::optional<QString> persisted = QString::fromUtf8(
        R"([{"id":"asset-1","title":"Amazing “Grace”, verse 1","url":"https://x/1.mp3","assetId":1,)"
        R"("localPath":"/cache/kv-track-asset-1.mp3"},)"
        R"({"id":"upload/2","title":"Prélude; [live] = \"take\"","url":""}])");
    QCOMPARE(m_preferences.text(PlaylistQueueStore::_key(QStringLiteral("stream-a"))), persisted);
    QCOMPARE(store.load(QStringLiteral("stream-a")), first);
    QCOMPARE(store.load(QStringLiteral("stream-b")), second);

    // The preferences file holds it, not just this process.
    Preferences reopened;
    QCOMPARE(PlaylistQueueStore(reopened).load(QStringLiteral("stream-a")), first);

    // Saving an empty list empties this one stream and must leave the other as it was.
    store.save(QStringLiteral("stream-a"), {});
    QCOMPARE(store.load(QStringLiteral("stream-a")), QList<PlaylistQueueEntry>{});
    QCOMPARE(store.load(QStringLiteral("stream-b")), second);
}

void TestPlaylistQueueStore::emptyUuidIsIgnored()
{
    PlaylistQueueStore store(m_preferences);
    const QString bareKey = PlaylistQueueStore::_key(QString());
    // Removed first, so that the check below can only find a value that save has written.
    m_preferences.remove(bareKey);

    store.save(QString(), {entry(QStringLiteral("a"), QStringLiteral("https://x"))});
    QVERIFY(!m_preferences.contains(bareKey));

    // A valid queue now stands under that very key, so the empty result shows that load refuses
    // the empty uuid, not that the text was bad.
    m_preferences.setText(bareKey, QString::fromUtf8(R"([{"id":"a"}])"));
    QCOMPARE(store.load(QString()), QList<PlaylistQueueEntry>{});
    m_preferences.remove(bareKey);
}

// The ready column asks for the local file alone; usable also accepts a remote address. So a
// vanished file with an https url is not ready but usable, and without a url it is neither.
void TestPlaylistQueueStore::usability_data()
{
    QTest::addColumn<std::optional<QString>>("localPath");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<bool>("usable");

    const std::optional<QString> there(QStringLiteral("/cache/there.mp3"));
    const std::optional<QString> gone(QStringLiteral("/cache/gone.mp3"));
    QTest::newRow("file there, no url") << there << "" << true << true;
    QTest::newRow("file there, remote url") << there << "https://x/a.mp3" << true << true;
    QTest::newRow("file gone, remote url") << gone << "https://x/a.mp3" << false << true;
    QTest::newRow("file gone, no url") << gone << "" << false << false;
    // The url names a file that the replaced file test would accept, but a url counts only if it
    // is remote.
    QTest::newRow("file gone, url is a local path") << gone << "/cache/there.mp3" << false << false;
    QTest::newRow("no path, remote url") << noText << "http://x/a.mp3" << false << true;
    QTest::newRow("no path, no url") << noText << "" << false << false;
    QTest::newRow("empty path is never asked about") << std::optional<QString>("") << "" << false << false;
}

void TestPlaylistQueueStore::usability()
{
    QFETCH(std::optional<QString>, localPath);
    QFETCH(QString, url);

    PlaylistQueueStore store(m_preferences);
    QStringList asked;
    // Replaces the look at the file system: just one path exists, and each path asked about is
    // noted for the check at the end.
    store.fileExists = [&](const QString &path) {
        asked.append(path);
        return path == QLatin1String("/cache/there.mp3");
    };

    const PlaylistQueueEntry e = entry(QStringLiteral("a"), url, localPath);
    QTEST(store.localFileReady(e), "ready");
    QTEST(!store.usable({e}).isEmpty(), "usable");
    for (const QString &path : std::as_const(asked))
        QVERIFY2(!path.isEmpty(), "an empty path must not reach the file test");
}

void TestPlaylistQueueStore::usableKeepsOrder()
{
    PlaylistQueueStore store(m_preferences);
    store.fileExists = [](const QString &path) { return path.startsWith(QLatin1String("/ok/")); };

    const QList<PlaylistQueueEntry> entries{
        entry(QStringLiteral("c"), {}, QStringLiteral("/ok/c.mp3")),
        entry(QStringLiteral("dropped"), {}, QStringLiteral("/missing/d.mp3")),
        entry(QStringLiteral("a"), QStringLiteral("https://x/a")),
        entry(QStringLiteral("b"), {}, QStringLiteral("/ok/b.mp3")),
    };
    // The entry named dropped has neither a file nor a url. The entry a has no path but stays for
    // its url, and c, a, b keep their order.
    QCOMPARE(store.usable(entries), (QList<PlaylistQueueEntry>{entries[0], entries[2], entries[3]}));
}

void TestPlaylistQueueStore::defaultFileTestUsesTheFileSystem()
{
    PlaylistQueueStore store(m_preferences);
    QString path;
    {
        // The temporary file is deleted from disk when this inner block ends, so the same path is
        // tested once with a file and once without. No fileExists is set here, so the store uses
        // its own test.
        QTemporaryFile file;
        QVERIFY(file.open());
        path = file.fileName();
        QVERIFY(store.localFileReady(entry(QStringLiteral("a"), {}, path)));
    }
    QVERIFY(!store.localFileReady(entry(QStringLiteral("a"), {}, path)));
}

// The class carries Q_OBJECT inside a .cpp file, so the moc output has to be included after it.
KORVEL_TEST_CORE_MAIN(TestPlaylistQueueStore)
#include "tst_playlist_queue_store.moc"
