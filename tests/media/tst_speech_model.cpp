// Which whisper model the recogniser reads with: the operator's file, else the best one
// downloaded into the user cache; a file that is not a ggml model is told apart.
#include "test_environment.h"

#include "media/speech_model.h"
#include "platform/preferences.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace korvel;

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

const QByteArray kGgml = QByteArray("lmgg") + QByteArray(60, '\0');

const SpeechModelKind &kind(const QString &name)
{
    for (const SpeechModelKind &k : SpeechModel::kinds())
        if (k.name == name)
            return k;
    qFatal("no model kind %s", qPrintable(name));
}

} // namespace

class TestSpeechModel : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QDir(SpeechModel::cacheDir()).removeRecursively();
        Preferences preferences;
        SpeechModel::forgetFile(preferences);
    }

    void withNoModelThereIsNoneToReadWith()
    {
        QCOMPARE(SpeechModel::locate(Preferences()), QString());
        QCOMPARE(SpeechModel::status(QString()), SpeechModel::Status::Missing);
    }

    void theRecommendedModelIsTakenBeforeASmallerOne()
    {
        writeFile(SpeechModel::cachedFile(kind(QStringLiteral("tiny"))), kGgml);
        QCOMPARE(SpeechModel::locate(Preferences()), SpeechModel::cachedFile(kind(QStringLiteral("tiny"))));
        writeFile(SpeechModel::cachedFile(SpeechModel::recommended()), kGgml);
        QCOMPARE(SpeechModel::locate(Preferences()), SpeechModel::cachedFile(SpeechModel::recommended()));
    }

    // A half-written download is not a model: the cache's next one is taken instead.
    void aFileThatIsNotAModelIsPassedOver()
    {
        writeFile(SpeechModel::cachedFile(SpeechModel::recommended()), QByteArray("<html>503</html>"));
        writeFile(SpeechModel::cachedFile(kind(QStringLiteral("tiny"))), kGgml);
        QCOMPARE(SpeechModel::status(SpeechModel::cachedFile(SpeechModel::recommended())),
                 SpeechModel::Status::Unreadable);
        QCOMPARE(SpeechModel::locate(Preferences()), SpeechModel::cachedFile(kind(QStringLiteral("tiny"))));
    }

    // "Use a model file…" wins over the cache, and is remembered across runs.
    void theOperatorsFileWins()
    {
        QTemporaryDir dir;
        const QString own = dir.filePath(QStringLiteral("my-model.bin"));
        writeFile(own, kGgml);
        writeFile(SpeechModel::cachedFile(SpeechModel::recommended()), kGgml);
        {
            Preferences preferences;
            SpeechModel::useFile(preferences, own);
        }
        QCOMPARE(SpeechModel::locate(Preferences()), own);
        Preferences preferences;
        SpeechModel::forgetFile(preferences);
        QCOMPARE(SpeechModel::locate(preferences), SpeechModel::cachedFile(SpeechModel::recommended()));
    }

    // A chosen file that has gone (deleted, on a drive not plugged in) gives way to the
    // cache, and is remembered for when it comes back.
    void aChosenFileThatHasGoneGivesWayToTheCache()
    {
        QTemporaryDir dir;
        const QString own = dir.filePath(QStringLiteral("my-model.bin"));
        writeFile(SpeechModel::cachedFile(SpeechModel::recommended()), kGgml);
        Preferences preferences;
        SpeechModel::useFile(preferences, own);
        QCOMPARE(SpeechModel::lostFile(preferences), own);
        QCOMPARE(SpeechModel::locate(preferences), SpeechModel::cachedFile(SpeechModel::recommended()));
        writeFile(own, kGgml);
        QCOMPARE(SpeechModel::lostFile(preferences), QString());
        QCOMPARE(SpeechModel::locate(preferences), own);
    }
};

KORVEL_TEST_CORE_MAIN(TestSpeechModel)
#include "tst_speech_model.moc"
