/*
 * Checks how learned voices are kept in a folder on disk: which ones are listed, found, removed or
 * refused. Each test works in a temporary folder of its own and fills it through
 * test::keepLearnedVoice(), which returns the kept voice with its id and model folder. The tests
 * then damage or rename files directly and ask LearnedVoices again, so the answers have to follow
 * what is on disk. A function ending in _data supplies the rows for the test of the same name.
 */
#include "learned_voice.h"
#include "test_environment.h"

#include "media/learned_voices.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace korvel;

class TestLearnedVoices : public QObject
{
    Q_OBJECT

private slots:
    void keptVoicesComeBackByName()
    {
        QTemporaryDir dir;
        const LearnedVoices voices(dir.path());
        QVERIFY(voices.all().isEmpty());
        // The spaces around the name must be gone when it is read back below.
        const LearnedVoice zach = test::keepLearnedVoice(voices, QStringLiteral("  Zach "));
        const LearnedVoice anna = test::keepLearnedVoice(voices, QStringLiteral("Pastor Anna"));
        // A second object on the same folder, so the list has to come from the disk and not from
        // what the first one remembers.
        const QList<LearnedVoice> all = LearnedVoices(dir.path()).all();
        QCOMPARE(all.size(), 2);
        // Kept last but listed first: the list does not follow the order of keeping.
        QCOMPARE(all[0].name, QStringLiteral("Pastor Anna"));
        QCOMPARE(all[1].name, QStringLiteral("Zach"));
        QCOMPARE(all[1].id, zach.id);
        QCOMPARE(all[1].sentences, 30);
        QVERIFY(all[1].learned.isValid());
        QVERIFY(QFile::exists(QDir(all[0].adaptation).filePath(QStringLiteral("means"))));

        QVERIFY(voices.remove(anna.id));
        QVERIFY(!voices.find(anna.id));
        QVERIFY(!QDir(QDir(dir.path()).filePath(anna.id)).exists());
        // The voice is already gone, so a second removal reports false.
        QVERIFY(!voices.remove(anna.id));
    }

    // Only a voice whose model files were written is one; a learning that failed leaves none.
    void aVoiceWithoutItsModelFilesIsNone()
    {
        QTemporaryDir dir;
        const LearnedVoices voices(dir.path());
        LearnedVoice voice = voices.prepare(QStringLiteral("Sam"));
        // prepare() alone writes no model files, so there is nothing to keep yet.
        QVERIFY(!voices.keep(voice, 30));
        QVERIFY(voices.all().isEmpty());
        const LearnedVoice kept = test::keepLearnedVoice(voices, QStringLiteral("Sam"));
        // One missing model file is enough to drop a voice that was listed before.
        QFile::remove(QDir(kept.adaptation).filePath(QStringLiteral("variances")));
        QVERIFY(voices.all().isEmpty());
    }

    // Ids come back from the preferences file: none of them reaches outside the folder.
    void anIdIsOnlyAFolderOfItsOwn_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("empty") << QString();
        QTest::newRow("parent") << QStringLiteral("..");
        QTest::newRow("a path up") << QStringLiteral("../outside");
        QTest::newRow("absolute") << QStringLiteral("/tmp/outside");
    }
    void anIdIsOnlyAFolderOfItsOwn()
    {
        QFETCH(QString, id);
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("voices"));
        // A voice that would be found if the id were taken as a path.
        const LearnedVoice outside = test::keepLearnedVoice(LearnedVoices(root.path()), QStringLiteral("Elsewhere"));
        // From the voices folder, "../outside" leads exactly here, to a complete voice that a
        // plain path lookup would find.
        QDir(root.path()).rename(outside.id, QStringLiteral("outside"));
        const LearnedVoices voices(folder);
        QVERIFY(!voices.find(id));
        QVERIFY(!voices.remove(id));
        // A removal that followed ".." or "../outside" would have deleted this folder.
        QVERIFY(QDir(root.filePath(QStringLiteral("outside"))).exists());
    }

    void namesThatCannotBeKept_data()
    {
        QTest::addColumn<QString>("name");
        // A part of the expected answer; empty for a name that is accepted.
        QTest::addColumn<QString>("problem");
        QTest::newRow("blank") << QStringLiteral("   ") << QStringLiteral("Give the voice a name");
        QTest::newRow("taken, any case") << QStringLiteral("pastor anna") << QStringLiteral("already kept");
        QTest::newRow("too long") << QString(61, u'a') << QStringLiteral("under 60 characters");
        QTest::newRow("new") << QStringLiteral("Guest speaker") << QString();
    }
    void namesThatCannotBeKept()
    {
        QFETCH(QString, name);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        const LearnedVoices voices(dir.path());
        test::keepLearnedVoice(voices, QStringLiteral("Pastor Anna"));
        const QString said = voices.nameProblem(name);
        // The empty case is tested apart because contains() is true of any text when asked for an
        // empty one, so a refused good name would pass.
        QVERIFY2(problem.isEmpty() ? said.isEmpty() : said.contains(problem), qPrintable(said));
    }
};

KORVEL_TEST_MAIN(TestLearnedVoices)
#include "tst_learned_voices.moc"
