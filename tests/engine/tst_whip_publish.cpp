// Going live end to end: the bridge, the engine's capture (a test tone) and the
// local service's WHIP ingest, over loopback in a network namespace of its own.
#include "audio_files.h"
#include "broadcast/mixer_bridge.h"
#include "dev_service.h"
#include "engine/engine_error.h"
#include "engine/opus_sdp.h"
#include "engine/whip_sessions.h"
#include "engine/studio_mixer.h"
#include "mixer_names.h"
#include "signed_in.h"
#include "test_environment.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace korvel;
using test::publishName;
using test::DevService;

Q_DECLARE_METATYPE(DevService::Fault)
Q_DECLARE_METATYPE(korvel::EngineFailure)

namespace {

const QString kTimedOut = QStringLiteral("Go live timed out — WHIP publish did not finish. Try again.");


// The failure's words, and in `kind` what kind of engine failure it was (none for any
// other failure).
QString failureOf(QCoro::Task<> task, std::optional<EngineFailure> *kind = nullptr)
{
    try {
        test::wait(std::move(task));
    } catch (const std::exception &e) {
        if (kind) {
            const auto *engine = dynamic_cast<const EngineError *>(&e);
            *kind = engine ? std::optional(engine->kind) : std::nullopt;
        }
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

    QString offerSent() const
    {
        QString offer;
        for (const Json &request : m_service->requests()) {
            if (request["method"] == "POST" && request["path"] == DevService::whipPath(m_stream).toStdString())
                offer = QString::fromStdString(request["body"].get<std::string>());
        }
        return offer;
    }

    // Engine reports (levels, 20 a second while the microphone runs) over one second.
    static int reportsInOneSecond(MixerBridge &bridge)
    {
        int reports = 0;
        const auto counter = connect(&bridge, &MixerBridge::levelsChanged, &bridge, [&] { ++reports; });
        QTest::qWait(1000);
        disconnect(counter);
        return reports;
    }

    // The ingest answers only after the bridge, whose limit is cut to 2 s, gave up.
    void holdAnswersPastTheLimit(MixerBridge &bridge)
    {
        m_service->setFault({"POST", DevService::whipPath(m_stream), 4000, 0, {}});
        bridge.goLiveLimit = std::chrono::seconds(2);
    }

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
        m_service = DevService::forPublishing();
        QVERIFY(m_service->isRunning());
        m_stream = test::demoStreamUuid(*m_service);
        m_whipUrl = m_service->whipUrl(m_stream);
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

        // Receivers that route RTP by SSRC need it announced, and the packets must carry it.
        const QString offer = offerSent();
        static const QRegularExpression announced(QStringLiteral("^a=ssrc:(\\d+) msid:\\S+"),
                                                  QRegularExpression::MultilineOption);
        const auto match = announced.match(offer);
        QVERIFY2(match.hasMatch(), qPrintable(offer));
        const QString ssrc = match.captured(1);
        QVERIFY2(offer.contains(QStringLiteral("a=ssrc:%1 cname:").arg(ssrc)), qPrintable(offer));
        QCOMPARE(QString::number(received["ssrc"].get<quint32>()), ssrc);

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
        m_service->setFault({"POST", DevService::whipPath(m_stream), 0, status, "no", "text/plain"});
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
        fault.path = DevService::whipPath(m_stream);
        fault.noLocation = true;
        m_service->setFault(fault);
        Preferences preferences;
        MixerBridge bridge(preferences);
        test::wait(bridge.startEngine());
        // Noted for whoever reads the log; the operator is not troubled with it.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no Location header")));
        test::wait(bridge.goLive(m_whipUrl));
        QCOMPARE(bridge.publishState, MixerPublishState::connected);
        QVERIFY(!bridge.errorMessage);
        QVERIFY(!bridge.engine()->whipResourceUrl());
        m_service->clearRequests();
        test::wait(bridge.stopPublish());
        QVERIFY(m_service->requests().empty());
        QCOMPARE(bridge.engine()->linkState(), QStringLiteral("idle"));
        bridge.dispose();
    }

    // While live, a track that starts is on air, and the operator is told so.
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
        QCOMPARE(bridge.statusMessage, QStringLiteral("Playing “Amazing Grace” on air."));
        QVERIFY(bridge.tracks.at(0).playing);
        bridge.dispose();
    }

    // Whatever went wrong with one go-live, the microphone chain runs on: meters keep
    // moving, the next go-live reaches the ingest, and the engine stops promptly.
    void failedGoLiveLeavesTheMicrophoneRunning_data()
    {
        QTest::addColumn<DevService::Fault>("fault");
        QTest::addColumn<QString>("expected"); // the failure of goLive
        QTest::addColumn<EngineFailure>("kind"); // what the console decides on
        DevService::Fault fault;
        fault.method = QStringLiteral("POST");
        fault.status = 500;
        fault.contentType = "text/plain";
        QTest::newRow("server error") << fault << "WHIP failed (500)" << EngineFailure::ingest;
        fault.status = 403;
        fault.body = R"({"message":"This stream may not publish."})";
        fault.contentType = "application/json";
        QTest::newRow("forbidden with a JSON body") << fault << "WHIP failed (403)" << EngineFailure::refused;
        fault.status = 201;
        fault.body = "<html>welcome</html>";
        fault.contentType = "text/html";
        QTest::newRow("answer that is not SDP") << fault << "The WHIP server's answer is not a session description."
                                                << EngineFailure::ingest;
        fault.body = "";
        fault.contentType = "application/sdp";
        QTest::newRow("empty answer") << fault << "The WHIP server's answer is not a session description."
                                      << EngineFailure::ingest;
        DevService::Fault dead;
        dead.method = QStringLiteral("POST");
        dead.deadPeer = true;
        QTest::newRow("ICE never connects") << dead << "Publish link did not come up — no audio is reaching the server."
                                            << EngineFailure::noAudio;
        DevService::Fault held;
        held.method = QStringLiteral("POST");
        held.delayMs = 6000;
        QTest::newRow("answer held past the limit") << held << kTimedOut << EngineFailure::timedOut;
    }
    void failedGoLiveLeavesTheMicrophoneRunning()
    {
        QFETCH(DevService::Fault, fault);
        QFETCH(QString, expected);
        QFETCH(EngineFailure, kind);
        fault.path = DevService::whipPath(m_stream);
        m_service->setFault(fault);
        Preferences preferences;
        MixerBridge bridge(preferences);
        bridge.goLiveLimit = std::chrono::seconds(4);
        test::wait(bridge.startEngine());
        bridge.engine()->linkUpLimit = std::chrono::seconds(2);
        test::wait(bridge.armMic());

        std::optional<EngineFailure> failed;
        QCOMPARE(failureOf(bridge.goLive(m_whipUrl), &failed), expected);
        QVERIFY(failed == kind); // the bridge hands the engine's failure on as it is
        QCOMPARE(bridge.publishState, MixerPublishState::failed);
        QCOMPARE(bridge.errorMessage.value_or(QString()), expected);

        // Well past the time a held branch took to fill up and block the chain.
        QTest::qWait(1500);
        QVERIFY(reportsInOneSecond(bridge) >= 10);

        m_service->clearFaults();
        test::wait(bridge.goLive(m_whipUrl));
        QCOMPARE(bridge.publishState, MixerPublishState::connected);
        const std::string live = bridge.engine()->whipResourceUrl().value_or(QString()).section(u'/', -1).toStdString();
        const auto decodedOfLive = [&] {
            for (const Json &s : m_service->whipSessions()) {
                if (s["id"] == live)
                    return s.value("decoded_seconds", 0.0);
            }
            return 0.0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(decodedOfLive() >= 1.0, 10000);

        QPointer<StudioMixer> engine(bridge.engine());
        bridge.dispose();
        QTRY_VERIFY_WITH_TIMEOUT(!engine, 5000);
    }

    // The operator gave up on a slow go-live and pressed again: the first answer, when it
    // comes, must not take over, and the session it opened is deleted before the next offer
    // goes out (never two sessions of ours at the ingest).
    void lateAnswerTouchesNothing()
    {
        Preferences preferences;
        MixerBridge bridge(preferences);
        holdAnswersPastTheLimit(bridge);
        test::wait(bridge.startEngine());
        QCOMPARE(failureOf(bridge.goLive(m_whipUrl)), kTimedOut);

        m_service->clearFaults();
        bridge.goLiveLimit = std::chrono::seconds(25);
        test::wait(bridge.goLive(m_whipUrl));
        const QString resource = bridge.engine()->whipResourceUrl().value_or(QString());
        QVERIFY(!resource.isEmpty());
        QCOMPARE(bridge.publishState, MixerPublishState::connected);
        const Json sessions = m_service->whipSessions();
        QCOMPARE(sessions.size(), size_t(2));
        for (const Json &each : sessions) {
            const bool ours = resource.endsWith(QString::fromStdString(each["id"].get<std::string>()));
            QCOMPARE(each["deleted"], Json(!ours)); // the held one went first
        }

        test::wait(bridge.stopPublish());
        QTRY_VERIFY(session(0)["deleted"] == Json(true) && session(1)["deleted"] == Json(true));
        bridge.dispose();
    }

    // An ingest that answers after the console stopped waiting still has its session
    // deleted: the offer is not cut off, so its answer is heard.
    void anAnswerAfterTheWaitHasItsSessionDeleted()
    {
        {
            Preferences preferences;
            MixerBridge bridge(preferences);
            test::wait(bridge.startEngine());
            test::wait(bridge.goLive(m_whipUrl));
            test::wait(bridge.stopPublish());
            bridge.dispose();
        }
        const QByteArray offer = offerSent().toUtf8(); // as the engine makes it
        const size_t before = m_service->whipSessions().size();
        m_service->setFault({"POST", DevService::whipPath(m_stream), 1500, 0, {}});
        const auto sessions = WhipSessions::create();
        std::optional<EngineFailure> kind;
        const auto post = [&]() -> QCoro::Task<> {
            co_await sessions->open(QUrl(m_whipUrl), offer, [] { return true; }, std::chrono::milliseconds(300));
        };
        QCOMPARE(failureOf(post(), &kind), QStringLiteral("The WHIP server did not answer in time."));
        QCOMPARE(kind, EngineFailure::unreachable);
        QTRY_VERIFY_WITH_TIMEOUT(m_service->whipSessions().size() == before + 1 && session()["deleted"] == Json(true), 5000);
    }

    // The engine's attempt goes on past the bridge's limit: its later report still applies.
    void silentIngestTimesOut()
    {
        Preferences preferences;
        MixerBridge bridge(preferences);
        holdAnswersPastTheLimit(bridge);
        test::wait(bridge.startEngine());
        QCOMPARE(failureOf(bridge.goLive(m_whipUrl)), kTimedOut);
        QCOMPARE(bridge.publishState, MixerPublishState::failed);
        QCOMPARE(bridge.errorMessage, kTimedOut);
        QTRY_COMPARE_WITH_TIMEOUT(bridge.publishState, MixerPublishState::connected, 10000);
        bridge.dispose();
    }
};

KORVEL_TEST_CORE_MAIN(TestWhipPublish)
#include "tst_whip_publish.moc"
