// Bringing a speech model into the user cache from a real HTTP server (the local service
// standing in for the model hub): what arrives is kept only whole and with the hub's
// checksum, and nothing is left behind by a failure or a cancel.
#include "dev_service.h"
#include "served_model.h"
#include "test_environment.h"

#include "media/speech_model_download.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

using namespace korvel;
using namespace korvel::test;

namespace {

// Gives bare names, so a comparison with the expected list catches a leftover partial file as well
// as a missing model. A cache directory that does not exist lists as empty, the same as one with
// no files in it.
QStringList cacheFiles()
{
    return QDir(SpeechModel::cacheDir()).entryList(QDir::Files);
}

// A file that cannot be opened reads as empty, so a missing model shows up as a difference from
// the served bytes and needs no check of its own.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestSpeechModelDownload : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this once, before the first init(), which already dereferences m_service.
    void initTestCase() { m_service = std::make_unique<DevService>(); }
    void init()
    {
        m_service->reset();
        // The tests compare the whole list of cached files, so a model kept by the test before
        // would break them.
        QDir(SpeechModel::cacheDir()).removeRecursively();
        m_model = serveModel(*m_service);
    }

    void theModelArrivesWithItsProgress()
    {
        // The spies are attached before start(), so a signal sent from within start() is counted
        // too.
        SpeechModelDownload download(m_model.base);
        QSignalSpy progress(&download, &SpeechModelDownload::progress);
        QSignalSpy finished(&download, &SpeechModelDownload::finished);
        QSignalSpy failed(&download, &SpeechModelDownload::failed);
        download.start(m_model.kind);
        QVERIFY(download.isRunning());
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(failed.size(), 0);
        QVERIFY(!download.isRunning());

        const QString file = SpeechModel::cachedFile(m_model.kind);
        QCOMPARE(finished.first().at(0).toString(), file);
        QCOMPARE(contents(file), m_model.data);
        // The full list is compared, so a partial file left beside the finished model fails here.
        QCOMPARE(cacheFiles(), QStringList{m_model.kind.fileName});
        QCOMPARE(SpeechModel::status(file), SpeechModel::Status::Ready);

        // From nothing to all of it, never backwards, in more than one step.
        QVERIFY(progress.size() > 2);
        // Starting at -1 lets a first step of 0 pass. Steps of 0, 40, 40, 100 would pass, as a
        // repeat is allowed; 0, 40, 30 would fail at 30.
        qint64 before = -1;
        for (const QList<QVariant> &step : progress) {
            QCOMPARE(step.at(1).toLongLong(), m_model.kind.bytes);
            QVERIFY(step.at(0).toLongLong() >= before);
            before = step.at(0).toLongLong();
        }
        QCOMPARE(progress.first().at(0).toLongLong(), 0);
        QCOMPARE(before, m_model.kind.bytes);
    }

    // Whatever goes wrong, the operator is told in words and the cache is as it was.
    void aFailedDownloadKeepsNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("told");
        QTest::newRow("a file that is not the hub's") << "checksum" << "damaged, so it was not kept";
        QTest::newRow("not on the server") << "missing" << "(error 404)";
        QTest::newRow("the server is busy") << "503" << "(error 503)";
        QTest::newRow("broken off midway") << "cut" << "broke off before it was complete";
        QTest::newRow("nobody answers") << "unreachable" << "could not be reached";
    }
    void aFailedDownloadKeepsNothing()
    {
        QFETCH(QString, how);
        QFETCH(QString, told);
        // Copies, so that a row can spoil the checksum, the file name or the address without
        // touching m_model. The checksum row leaves the server's bytes alone: only the expected
        // sum differs, so the file arrives whole and is refused at the end.
        SpeechModelKind kind = m_model.kind;
        QString base = m_model.base;
        if (how == "checksum")
            kind.sha1 = QStringLiteral("465707469ff3a37a2b9b8d8f89f2f99de7299dac");
        else if (how == "missing")
            kind.fileName = QStringLiteral("ggml-none.bin");
        else if (how == "503")
            m_service->setFault({.method = "GET", .path = m_model.path, .status = 503, .body = "busy"});
        else if (how == "cut")
            m_service->setFault({.method = "GET", .path = m_model.path, .cutBody = true});
        else
            base = QStringLiteral("http://127.0.0.1:1/");

        SpeechModelDownload download(base);
        QSignalSpy finished(&download, &SpeechModelDownload::finished);
        QSignalSpy failed(&download, &SpeechModelDownload::failed);
        download.start(kind);
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
        const QString text = failed.first().at(0).toString();
        QVERIFY2(text.contains(told), qPrintable(text));
        QCOMPARE(finished.size(), 0);
        QVERIFY(!download.isRunning());
        // An empty list rules out both the model under its final name and its partial file.
        QCOMPARE(cacheFiles(), QStringList());
    }

    void aCancelledDownloadLeavesNothing()
    {
        // The answer is held back for three seconds, so the cancel below falls while the request
        // is still open.
        m_service->setFault({.method = "GET", .path = m_model.path, .delayMs = 3000});
        SpeechModelDownload download(m_model.base);
        QSignalSpy finished(&download, &SpeechModelDownload::finished);
        QSignalSpy failed(&download, &SpeechModelDownload::failed);
        download.start(m_model.kind);
        // Checked without turning the event loop: start() must have created the partial file by
        // the time it returns, and cancel() must likewise have removed it and stopped running.
        QCOMPARE(cacheFiles(), QStringList{m_model.kind.fileName + QStringLiteral(".part")});
        download.cancel();
        QVERIFY(!download.isRunning());
        QCOMPARE(cacheFiles(), QStringList());
        QTest::qWait(3500); // past the server's answer
        // A cancel is silent: the sum is 0 only if neither signal came, even after the delayed
        // answer was due.
        QCOMPARE(finished.size() + failed.size(), 0);
        QCOMPARE(cacheFiles(), QStringList());
    }

    void aRetryAfterAFailureBringsTheModel()
    {
        m_service->setFault({.method = "GET", .path = m_model.path, .drop = true});
        // The same object is started twice, so a failure must leave it fit for another start().
        SpeechModelDownload download(m_model.base);
        QSignalSpy finished(&download, &SpeechModelDownload::finished);
        QSignalSpy failed(&download, &SpeechModelDownload::failed);
        download.start(m_model.kind);
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
        m_service->clearFaults();
        download.start(m_model.kind);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        // The spy spans both runs, so the count still being 1 means the second run reported no
        // failure.
        QCOMPARE(failed.size(), 1);
        QCOMPARE(contents(SpeechModel::cachedFile(m_model.kind)), m_model.data);
    }

private:
    std::unique_ptr<DevService> m_service;
    // Set afresh by init() for each test and data row; the address, path, kind and expected bytes
    // in the tests come from here.
    ServedModel m_model;
};

KORVEL_TEST_MAIN(TestSpeechModelDownload)
#include "tst_speech_model_download.moc"
