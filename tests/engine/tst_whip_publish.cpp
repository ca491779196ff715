// Going live end to end: the bridge, the engine's capture (a test tone) and the
// local service's WHIP ingest, over loopback in a network namespace of its own.
#include "audio_files.h"
#include "dev_service.h"
#include "engine/opus_sdp.h"
#include "engine/studio_mixer.h"
#include "services/api_client.h"
#include "services/mixer_bridge.h"
#include "mixer_names.h"
#include "test_environment.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace korvel;
using test::publishName;
using test::DevService;

namespace {


QString failureOf(QCoro::Task<> task)
{
    try {
        test::wait(std::move(task));
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("succeeded");
}

} // namespace

class TestWhipPublish : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevService> m_service;
    QString m_stream;
    QString m_whipUrl;

    Json session(int index = -1) const
    {
        const Json sessions = m_service->whipSessions();
        if (sessions.empty())
            return Json::object();
        return index < 0 ? sessions.back() : sessions.at(size_t(index));
    }

private slots:
    void initTestCase()
    {
        qputenv("KORVEL_AUDIO_SOURCE", "test");
        qputenv("KORVEL_STUN_URL", "none");
        m_service = std::make_unique<DevService>();
        QVERIFY(m_service->isRunning());
        ApiClient client(m_service->origin());
        client.token = m_service->loginDemo();
        m_stream = test::wait(client.creatorHome()).stream->uuid;
        m_whipUrl = m_service->origin() + QStringLiteral("/whip/") + m_stream;
    }

    void init()
    {
        m_service->reset();
    }

    void publishesHighQualityOpusAndDeletesTheResource()
    {
        Preferences preferences;
        MixerBridge bridge(preferences);
        QStringList states;
        connect(&bridge, &MixerBridge::changed, this, [&] {
            const QString state = publishName(bridge.publishState);
            if (states.isEmpty() || states.last() != state)
                states << state;
        });
        test::wait(bridge.startEngine());
        test::wait(bridge.armMic());
        QVERIFY(bridge.micArmed);
        test::wait(bridge.goLive(m_whipUrl));
        QCOMPARE(bridge.publishState, MixerPublishState::connected);
        // The bridge marks connecting; the engine's own stop reports idle, then it connects.
        QCOMPARE(states, (QStringList{"idle", "connecting", "idle", "connecting", "connected"}));
        QVERIFY(!bridge.errorMessage);

        // The meters follow the microphone while it is captured.
        QTRY_VERIFY(bridge.micLevel > 0.1);
        QCOMPARE(bridge.masterLevel, bridge.micLevel);

        QTRY_VERIFY_WITH_TIMEOUT(session().value("decoded_seconds", 0.0) >= 2.0, 10000);
        const Json received = session();
        QCOMPARE(received["decoded_channels"], Json(2));
        QCOMPARE(received["decoded_rate"], Json(48000));
        QCOMPARE(QString::fromStdString(received["offer_fmtp"].get<std::string>()), kHighQualityOpusParameters);
        QVERIFY2(received.value("packets", 0) >= 100, received.dump().c_str());

        m_service->clearRequests();
        test::wait(bridge.stopPublish());
        QCOMPARE(bridge.publishState, MixerPublishState::idle);
        QCOMPARE(session()["deleted"], Json(true));
        const Json deleteRequest = m_service->lastRequest();
        QCOMPARE(deleteRequest["method"], Json("DELETE"));
        QCOMPARE(QString::fromStdString(deleteRequest["path"].get<std::string>()),
                 QStringLiteral("/whip/%1/%2").arg(m_stream, QString::fromStdString(received["id"].get<std::string>())));
        bridge.dispose();
    }

    void ingestRefusals_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("expected");
        QTest::newRow("forbidden") << 403 << "WHIP failed (403)";
        QTest::newRow("server error") << 500 << "WHIP failed (500)";
    }
    void ingestRefusals()
    {
        QFETCH(int, status);
        m_service->setFault({"POST", QStringLiteral("/whip/") + m_stream, 0, status, "no", "text/plain"});
        Preferences preferences;
        MixerBridge bridge(preferences);
        test::wait(bridge.startEngine());
        QTEST(failureOf(bridge.goLive(m_whipUrl)), "expected");
        QCOMPARE(bridge.publishState, MixerPublishState::failed);
        QTEST(bridge.errorMessage.value_or(QString()), "expected");
        bridge.dispose();
    }

    void noLocationMeansNothingToDelete()
    {
        DevService::Fault fault;
        fault.method = QStringLiteral("POST");
        fault.path = QStringLiteral("/whip/") + m_stream;
        fault.noLocation = true;
        m_service->setFault(fault);
        Preferences preferences;
        MixerBridge bridge(preferences);
        test::wait(bridge.startEngine());
        test::wait(bridge.goLive(m_whipUrl));
        QCOMPARE(bridge.publishState, MixerPublishState::connected);
        QVERIFY(!bridge.engine()->whipResourceUrl());
        m_service->clearRequests();
        test::wait(bridge.stopPublish());
        QVERIFY(m_service->requests().empty());
        QCOMPARE(bridge.engine()->linkState(), QStringLiteral("idle"));
        bridge.dispose();
    }

    // Tracks play on the console's own output, so while live the operator is told so.
    void playingWhileLiveTellsTheOperator()
    {
        QTemporaryDir folder;
        const QString hymn = test::makeWav(folder.path(), QStringLiteral("hymn.wav"), 20);
        QVERIFY(!hymn.isEmpty());
        Preferences preferences;
        MixerBridge bridge(preferences);
        test::wait(bridge.startEngine());
        test::wait(bridge.queueRaw(std::nullopt, QStringLiteral("hymn"), hymn, QStringLiteral("Amazing Grace"), QString()));
        const auto before = bridge.statusMessage;
        test::wait(bridge.play(QStringLiteral("hymn")));
        QCOMPARE(bridge.statusMessage, before);

        test::wait(bridge.goLive(m_whipUrl));
        test::wait(bridge.play(QStringLiteral("hymn")));
        QCOMPARE(bridge.statusMessage,
                 QStringLiteral("Playing “Amazing Grace” in Studio. Listeners hear the microphone on Windows."));
        QVERIFY(bridge.tracks.at(0).playing);
        bridge.dispose();
    }

    // The engine's attempt goes on past the bridge's limit: its later report still applies.
    void silentIngestTimesOut()
    {
        m_service->setFault({"POST", QStringLiteral("/whip/") + m_stream, 28000, 0, {}});
        Preferences preferences;
        MixerBridge bridge(preferences);
        test::wait(bridge.startEngine());
        QCOMPARE(failureOf(bridge.goLive(m_whipUrl)),
                 QStringLiteral("Go live timed out — WHIP publish did not finish. Try again."));
        QCOMPARE(bridge.publishState, MixerPublishState::failed);
        QCOMPARE(bridge.errorMessage, QStringLiteral("Go live timed out — WHIP publish did not finish. Try again."));
        QTRY_COMPARE_WITH_TIMEOUT(bridge.publishState, MixerPublishState::connected, 10000);
        bridge.dispose();
    }
};

KORVEL_TEST_CORE_MAIN(TestWhipPublish)
#include "tst_whip_publish.moc"
