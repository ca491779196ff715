// The publishing session against the local ingest over loopback, in a network namespace
// of its own, on a clock the tests move: what it does after a loss, attempt by attempt.
#include "broadcast/mixer_bridge.h"
#include "broadcast/publishing_session.h"
#include "dev_service.h"
#include "engine/studio_mixer.h"
#include "loopback.h"
#include "platform/preferences.h"
#include "signed_in.h"
#include "stepped_clock.h"
#include "test_environment.h"

#include <QProcess>
#include <QtTest>

using namespace korvel;
using namespace std::chrono_literals;
using test::DevService;
using Phase = PublishingSession::Phase;

class TestPublishingSession : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevService> m_service;
    QString m_stream;
    QString m_whipUrl;

    // One broadcast's engine and session, on air on a tone.
    struct OnAir {
        std::shared_ptr<test::SteppedClock> clock = std::make_shared<test::SteppedClock>();
        Preferences preferences;
        MixerBridge bridge{preferences, clock};
        PublishingSession session{bridge};
        int addressesAsked = 0;
        int attempts = 0;       // the most the session counted
        QList<QString> reasons; // of giving up
    };

    // The test's broadcast: stopped after each test, so that the ingest holds no session of it.
    std::unique_ptr<OnAir> m_air;

    OnAir *goLive()
    {
        m_air = std::make_unique<OnAir>();
        OnAir *a = m_air.get();
        connect(&a->session, &PublishingSession::gaveUp, this, [a](const QString &reason) { a->reasons << reason; });
        connect(&a->session, &PublishingSession::changed, this,
                [a] { a->attempts = std::max(a->attempts, a->session.state().attempt); });
        test::wait(a->bridge.startEngine());
        test::wait(a->bridge.armMic());
        PublishingSession::AddressSource again = [this, a]() -> QCoro::Task<QString> {
            ++a->addressesAsked;
            co_return QString(m_whipUrl); // (GCC 12 moves from a member named in co_return)
        };
        test::wait(a->session.start(m_whipUrl, std::move(again)));
        return a;
    }

    static void setLink(bool up) { QVERIFY(test::setLoopback(up)); }

    // Cuts the link until the receiver's silence counts as a loss, then restores it.
    static bool lose(OnAir &air)
    {
        setLink(false);
        const bool lost = air.clock->advanceUntil([&] { return air.session.state().phase == Phase::reconnecting; },
                                                  1s, 30s);
        setLink(true);
        return lost;
    }

    // Each pause before an attempt, until the session is back on air, gave up, or `most`
    // attempts were made.
    static QList<qint64> pausesOf(OnAir &air, int most)
    {
        QList<qint64> pauses;
        while (pauses.size() < most) {
            if (!QTest::qWaitFor([&] { return air.session.state().nextAttempt || !air.session.live()
                                              || air.session.state().phase == Phase::onAir; }, 10000))
                break;
            const auto next = air.session.state().nextAttempt;
            if (!next)
                break;
            pauses << std::chrono::duration_cast<std::chrono::milliseconds>(*next - air.clock->now()).count();
            air.clock->advance(std::chrono::milliseconds(pauses.last()));
            if (!QTest::qWaitFor([&] { return !air.session.state().nextAttempt; }, 2000))
                break;
        }
        return pauses;
    }

private slots:
    void initTestCase()
    {
        m_service = DevService::forPublishing();
        QVERIFY(m_service->isRunning());
        m_stream = test::demoStreamUuid(*m_service);
        m_whipUrl = m_service->whipUrl(m_stream);
    }

    void init() { m_service->reset(); }
    void cleanup()
    {
        setLink(true);
        if (m_air)
            test::wait(m_air->session.stop());
        m_air.reset();
    }

    // The pauses double up to half a minute and stay there; every attempt tells why the
    // one before failed.
    void pausesGrowToTheirCap()
    {
        OnAir *air = goLive();
        QCOMPARE(air->session.state().phase, Phase::onAir);
        m_service->setFault({"POST", DevService::whipPath(m_stream), 0, 503, {}});
        QVERIFY(lose(*air));
        QCOMPARE(pausesOf(*air, 8), (QList<qint64>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
        QTRY_COMPARE_WITH_TIMEOUT(air->session.state().attempt, 9, 10000);
        const PublishingSession::State state = air->session.state();
        QCOMPARE(state.phase, Phase::reconnecting);
        QCOMPARE(state.lastFailure, QStringLiteral("WHIP failed (503)"));
        QCOMPARE(air->addressesAsked, 0); // the ingest was busy, not turning the address away
        QVERIFY(air->reasons.isEmpty());
    }

    // Attempts go on while the next one would still begin within the limit after the loss.
    void givesUpAtItsLimit_data()
    {
        QTest::addColumn<int>("limitSeconds");
        QTest::addColumn<int>("attempts");
        QTest::newRow("4 s: after 1 and 3 s") << 4 << 2;
        QTest::newRow("10 s: after 1, 3 and 7 s") << 10 << 3;
    }
    void givesUpAtItsLimit()
    {
        QFETCH(int, limitSeconds);
        OnAir *air = goLive();
        air->session.reconnectLimit = std::chrono::seconds(limitSeconds);
        m_service->setFault({"POST", DevService::whipPath(m_stream), 0, 503, {}});
        QVERIFY(lose(*air));
        pausesOf(*air, 10);
        QTRY_COMPARE_WITH_TIMEOUT(air->reasons, QList<QString>{QStringLiteral("WHIP failed (503)")}, 10000);
        QTEST(air->attempts, "attempts");
        QCOMPARE(air->session.state().phase, Phase::off);
        QVERIFY(!air->session.live());
        QCOMPARE(air->bridge.publishState, MixerPublishState::idle);
    }

    // An address the ingest turns away (4xx) is asked for again before the next attempt;
    // one that is only busy (5xx) is tried again as it is.
    void aRefusedAddressIsAskedForAgain_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("asked");
        QTest::newRow("refused") << 403 << 1;
        QTest::newRow("busy") << 503 << 0;
    }
    void aRefusedAddressIsAskedForAgain()
    {
        QFETCH(int, status);
        OnAir *air = goLive();
        m_service->setFault({"POST", DevService::whipPath(m_stream), 0, status, {}});
        QVERIFY(lose(*air));
        QCOMPARE(pausesOf(*air, 1).size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(air->session.state().nextAttempt, 10000); // the first was turned away
        m_service->clearFaults();
        QCOMPARE(pausesOf(*air, 1).size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(air->session.state().phase, Phase::onAir, 15000);
        QTEST(air->addressesAsked, "asked");
        QVERIFY(air->session.state().outage); // how long listeners heard nothing
        QCOMPARE(air->bridge.publishState, MixerPublishState::connected);
    }
};

QTEST_MAIN(TestPublishingSession)
#include "tst_publishing_session.moc"
