// The WHIP ingest must take a real WebRTC publish the way the console makes one and
// report what arrived, since the engine's tests judge the publisher by those figures.
// Runs in a network namespace with loopback only (see tests/support/in-netns).
#include "dev_service.h"
#include "test_environment.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>

#pragma push_macro("signals")
#undef signals
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>
#pragma pop_macro("signals")

using Json = nlohmann::ordered_json;
using korvel::test::DevService;

namespace {

// The stream that the publishing tests post to. Its value appears in the URL path, the fault path,
// the session's stream field and the expected Location.
const QString kSundayUuid = QStringLiteral("8b6f2c4e-1d3a-4f5b-9c7e-2a1b3c4d5e6f");
// Only the parameter list, without "a=fmtp:111 " or a line end, because the tests compare it byte
// for byte with the offer_fmtp that the service reports.
const QByteArray kConsoleOpus =
    "minptime=20;useinbandfec=1;usedtx=0;stereo=1;sprop-stereo=1;maxaveragebitrate=510000;maxplaybackrate=48000";

// A well-formed offer from no real peer: enough for the ingest to answer.
QByteArray cannedOffer()
{
    // Each SDP line ends in CRLF. There are no a=candidate lines, so a session made from this
    // offer has no address to connect to and receives no media.
    return "v=0\r\n"
           "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
           "s=-\r\n"
           "t=0 0\r\n"
           "a=group:BUNDLE 0\r\n"
           "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
           "c=IN IP4 0.0.0.0\r\n"
           "a=ice-ufrag:kOrv\r\n"
           "a=ice-pwd:korvelkorvelkorvelkorvel\r\n"
           "a=fingerprint:sha-256 "
           "0F:1E:2D:3C:4B:5A:69:78:87:96:A5:B4:C3:D2:E1:F0:0F:1E:2D:3C:4B:5A:69:78:87:96:A5:B4:C3:D2:E1:F0\r\n"
           "a=setup:actpass\r\n"
           "a=mid:0\r\n"
           "a=sendonly\r\n"
           "a=rtcp-mux\r\n"
           "a=rtpmap:111 opus/48000/2\r\n"
           "a=fmtp:111 " + kConsoleOpus + "\r\n";
}

// A copy of what the tests need from a reply, so the QNetworkReply can be released before the
// checks run.
struct Answer
{
    // Stays 0 when no HTTP status arrived, as after a refused connection or a timeout, so a
    // comparison with a real status fails.
    int status = 0;
    QByteArray contentType;
    QByteArray location;
    // Kept apart from location because rawHeader() returns an empty array both for a missing
    // header and for an empty one.
    bool hasLocation = false;
    QByteArray body;
};

// Turns an asynchronous reply into a plain value by running a nested event loop for up to 20
// seconds. It takes over the reply and schedules its deletion, so a caller must not touch the
// pointer afterwards.
Answer wait(QNetworkReply *reply)
{
    // A reply that has already finished will not emit finished again, and without this check the
    // loop would run until the timeout.
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // With the loop as context object, a timer still pending when the reply comes in is
        // dropped together with the loop.
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    Answer a;
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    a.hasLocation = reply->hasRawHeader("Location");
    a.location = reply->rawHeader("Location");
    a.body = reply->readAll();
    reply->deleteLater();
    return a;
}

// A value of another type, null included, gives an empty string, where get<std::string>() would
// throw. The comparison in the test then fails with readable output.
QString text(const Json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// A publisher like the console's: a live stereo tone, Opus in payload type 111,
// one send-only transceiver, all candidates in the offer.
class Sender
{
public:
    Sender()
    {
        GError *error = nullptr;
        // The name "send" is how webrtcbin is found below, and pt=111 has to agree with the codec
        // preferences and with the fmtp line that makeOffer() rewrites.
        m_pipeline = gst_parse_launch(
            "audiotestsrc is-live=true wave=sine freq=440 volume=0.5 ! audioconvert ! audioresample"
            " ! audio/x-raw,rate=48000,channels=2 ! opusenc ! rtpopuspay pt=111"
            " ! webrtcbin name=send bundle-policy=max-bundle",
            &error);
        // gst_parse_launch can report an error and still return a pipeline, so the error and the
        // null pointer are checked separately.
        if (error) {
            qWarning("Sender: %s", error->message);
            g_clear_error(&error);
        }
        if (!m_pipeline)
            return;
        // This returns a reference of its own, which the destructor gives back.
        m_webrtc = gst_bin_get_by_name(GST_BIN(m_pipeline), "send");
        GstWebRTCRTPTransceiver *transceiver = nullptr;
        // Linking the payloader to webrtcbin has already created the transceiver, so index 0
        // exists before any offer is made.
        g_signal_emit_by_name(m_webrtc, "get-transceiver", 0, &transceiver);
        if (transceiver) {
            GstCaps *caps = gst_caps_from_string("application/x-rtp,media=audio,encoding-name=OPUS,"
                                                 "clock-rate=48000,payload=111,encoding-params=(string)2");
            // Set before the offer is created, because direction and codec are written into its
            // media section. Left alone, the transceiver would offer to receive as well.
            g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                         "codec-preferences", caps, nullptr);
            gst_caps_unref(caps);
            gst_object_unref(transceiver);
        }
        GObject *ice = nullptr;
        // g_object_get hands out new references, so both the ICE object and the NiceAgent inside
        // it are released below.
        g_object_get(m_webrtc, "ice-agent", &ice, nullptr);
        NiceAgent *agent = nullptr;
        if (ice)
            g_object_get(ice, "agent", &agent, nullptr);
        if (agent) {
            g_object_set(agent, "upnp", FALSE, nullptr);
            if (qEnvironmentVariableIntValue("KORVEL_ICE_LOOPBACK") == 1) {
                NiceAddress address;
                nice_address_init(&address);
                nice_address_set_from_string(&address, "127.0.0.1");
                nice_agent_add_local_address(agent, &address);
            }
            g_object_unref(agent);
        }
        if (ice)
            g_object_unref(ice);
        // Started last, so the transceiver and the agent are fully configured before webrtcbin
        // begins to work.
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    }

    ~Sender()
    {
        if (m_pipeline) {
            // An element must be back in the NULL state before its last reference goes, and this
            // also stops the streaming threads.
            gst_element_set_state(m_pipeline, GST_STATE_NULL);
            gst_object_unref(m_webrtc);
            gst_object_unref(m_pipeline);
        }
    }

    // False when the pipeline could not be built. Check it before the other methods, which use
    // m_webrtc without testing it.
    bool isValid() const { return m_webrtc != nullptr; }

    // Creates the offer, puts the console's Opus parameters in, sets it as the local
    // description and starts gathering.
    bool makeOffer()
    {
        // The promise makes the asynchronous signal synchronous: gst_promise_wait blocks until
        // webrtcbin replies from its own thread.
        GstPromise *promise = gst_promise_new();
        g_signal_emit_by_name(m_webrtc, "create-offer", nullptr, promise);
        GstWebRTCSessionDescription *offer = nullptr;
        if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED)
            gst_structure_get(gst_promise_get_reply(promise), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer,
                              nullptr);
        // The reply structure belongs to the promise, but gst_structure_get made a copy of the
        // offer, which therefore outlives it and is freed separately.
        gst_promise_unref(promise);
        if (!offer)
            return false;
        gchar *created = gst_sdp_message_as_text(offer->sdp);
        QString sdp = QString::fromUtf8(created);
        g_free(created);
        gst_webrtc_session_description_free(offer);

        // The pattern stops before CR or LF, so replacing "a=fmtp:111 x=1" leaves the line end in
        // place.
        static const QRegularExpression fmtp(QStringLiteral("a=fmtp:111 [^\r\n]*"));
        // An existing fmtp line is replaced whole. If there is none, one is inserted directly
        // after the rtpmap line of the same payload type.
        if (sdp.contains(fmtp))
            sdp.replace(fmtp, QStringLiteral("a=fmtp:111 ") + QString::fromLatin1(kConsoleOpus));
        else
            sdp.replace(QStringLiteral("a=rtpmap:111 OPUS/48000/2\r\n"),
                        QStringLiteral("a=rtpmap:111 OPUS/48000/2\r\na=fmtp:111 ") + QString::fromLatin1(kConsoleOpus)
                            + QStringLiteral("\r\n"));
        // Success means only that the description was accepted. Candidates come in later, so poll
        // gathered() before reading localSdp().
        return setDescription("set-local-description", GST_WEBRTC_SDP_TYPE_OFFER, sdp.toUtf8());
    }

    bool gathered() const
    {
        GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
        g_object_get(m_webrtc, "ice-gathering-state", &state, nullptr);
        return state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE;
    }

    // Reads the description back from webrtcbin instead of keeping the text from makeOffer(),
    // because the candidates are added there during gathering. Empty if no local description is
    // set.
    QByteArray localSdp() const
    {
        GstWebRTCSessionDescription *local = nullptr;
        g_object_get(m_webrtc, "local-description", &local, nullptr);
        if (!local)
            return {};
        gchar *sdp = gst_sdp_message_as_text(local->sdp);
        const QByteArray result(sdp);
        g_free(sdp);
        gst_webrtc_session_description_free(local);
        return result;
    }

    // Valid only after makeOffer(), since an answer needs a pending local offer.
    bool acceptAnswer(const QByteArray &sdp)
    {
        return setDescription("set-remote-description", GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
    }

private:
    // Shared by both directions: the signal name picks the local or remote side. It blocks until
    // webrtcbin has replied.
    bool setDescription(const char *signal, GstWebRTCSDPType type, const QByteArray &sdp)
    {
        GstSDPMessage *message = nullptr;
        if (gst_sdp_message_new_from_text(sdp.constData(), &message) != GST_SDP_OK)
            return false;
        // The description takes ownership of the message, so freeing the description at the end
        // frees both.
        GstWebRTCSessionDescription *description = gst_webrtc_session_description_new(type, message);
        GstPromise *promise = gst_promise_new();
        g_signal_emit_by_name(m_webrtc, signal, description, promise);
        const bool replied = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED;
        const GstStructure *reply = replied ? gst_promise_get_reply(promise) : nullptr;
        // A reply without a structure counts as success, because a refused description is reported
        // through an "error" field. An interrupted or expired promise counts as failure.
        const bool ok = replied && !(reply && gst_structure_has_field(reply, "error"));
        gst_promise_unref(promise);
        gst_webrtc_session_description_free(description);
        return ok;
    }

    GstElement *m_pipeline = nullptr;
    GstElement *m_webrtc = nullptr;
};

} // namespace

// One service instance serves all the tests and is reset before each, so a test can take
// whipSessions()[0] as its own session.
class TestWhipIngest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DevService> m_service;
    QNetworkAccessManager m_network;

    QString whipUrl(const QString &stream = kSundayUuid) const
    {
        return m_service->origin() + QStringLiteral("/whip/") + stream;
    }

    // The caller owns the returned reply; passing it to wait() releases it.
    QNetworkReply *postOffer(const QString &url, const QByteArray &sdp)
    {
        QNetworkRequest r{QUrl(url)};
        r.setRawHeader("Content-Type", "application/sdp");
        r.setRawHeader("Accept", "application/sdp");
        return m_network.post(r, sdp);
    }

private slots:
    void initTestCase()
    {
        // GStreamer must be initialised before a Sender is built. The check variant reports
        // failure here instead of ending the process.
        QVERIFY(gst_init_check(nullptr, nullptr, nullptr));
        m_service = std::make_unique<DevService>();
        QVERIFY(m_service->isRunning());
    }

    // Qt Test also calls this before every data row, so each row starts without the sessions of
    // the one before.
    void init() { m_service->reset(); }

    // This resets the unique_ptr and so destroys the service, unlike m_service->reset() in init(),
    // which keeps it running.
    void cleanupTestCase() { m_service.reset(); }

    void refusedOffersLeaveNoSession_data()
    {
        // A faultStatus of 0 means that no fault is set and the ingest itself has to refuse the
        // offer.
        QTest::addColumn<QString>("stream");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<int>("status");
        QTest::newRow("unknown stream") << "no-such-stream" << cannedOffer() << 0 << 404;
        QTest::newRow("json body") << kSundayUuid << QByteArray(R"({"sdp":"v=0"})") << 0 << 400;
        QTest::newRow("sdp without media")
            << kSundayUuid << QByteArray("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n") << 0 << 400;
        // Stream and offer are both good here, so the 403 can come only from the fault.
        QTest::newRow("status fault") << kSundayUuid << cannedOffer() << 403 << 403;
    }

    void refusedOffersLeaveNoSession()
    {
        QFETCH(QString, stream);
        QFETCH(QByteArray, body);
        QFETCH(int, faultStatus);
        QFETCH(int, status);
        if (faultStatus) {
            DevService::Fault fault;
            fault.method = QStringLiteral("POST");
            fault.path = QStringLiteral("/whip/") + stream;
            fault.status = faultStatus;
            m_service->setFault(fault);
        }
        const Answer a = wait(postOffer(whipUrl(stream), body));
        QCOMPARE(a.status, status);
        QVERIFY(!a.hasLocation);
        QCOMPARE(m_service->whipSessions().size(), std::size_t(0));
    }

    void noLocationFaultAnswersWithoutResource()
    {
        DevService::Fault fault;
        fault.method = QStringLiteral("POST");
        fault.path = QStringLiteral("/whip/") + kSundayUuid;
        fault.noLocation = true;
        m_service->setFault(fault);

        // The fault withholds just the header: the offer is still answered with 201 and a session
        // is still recorded.
        const Answer a = wait(postOffer(whipUrl(), cannedOffer()));
        QCOMPARE(a.status, 201);
        QCOMPARE(a.contentType, QByteArray("application/sdp"));
        QVERIFY(a.body.startsWith("v=0"));
        QVERIFY(a.body.contains("m=audio"));
        QVERIFY(!a.hasLocation);

        const Json sessions = m_service->whipSessions();
        QCOMPARE(sessions.size(), std::size_t(1));
        QCOMPARE(text(sessions[0]["stream"]), kSundayUuid);
        QCOMPARE(text(sessions[0]["offer_fmtp"]).toLatin1(), kConsoleOpus);

        // A reset ends the session and forgets it.
        m_service->reset();
        QCOMPARE(m_service->whipSessions().size(), std::size_t(0));
    }

    void publishIsDecodedAndRecorded()
    {
        // The whole publishing path in order: go live, offer, answer, media, delete, then the
        // recorded file. Each stage uses what the one before returned.
        const QString token = m_service->loginDemo();
        QNetworkRequest goLive{QUrl(m_service->apiRoot() + "/streams/" + kSundayUuid + "/go-live")};
        goLive.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        goLive.setRawHeader("Accept", "application/json");
        goLive.setRawHeader("Content-Type", "application/json");
        const Answer live = wait(m_network.post(goLive, QByteArray("{}")));
        QCOMPARE(live.status, 200);
        const Json publish = Json::parse(live.body.constBegin(), live.body.constEnd(), nullptr, false)["publish"];
        const QString whip = text(publish["whip_url"]);
        QCOMPARE(whip, whipUrl());

        Sender sender;
        QVERIFY(sender.isValid());
        QVERIFY(sender.makeOffer());
        // The offer is posted once and no candidate is sent afterwards, so gathering must be
        // complete first.
        QTRY_VERIFY_WITH_TIMEOUT(sender.gathered(), 5000);
        const QByteArray offer = sender.localSdp();
        QVERIFY(offer.contains("a=candidate"));

        QElapsedTimer clock;
        clock.start();
        const Answer a = wait(postOffer(whip, offer));
        qInfo("answer after %lld ms", clock.elapsed());
        QCOMPARE(a.status, 201);
        QCOMPARE(a.contentType, QByteArray("application/sdp"));
        // The answer goes out once gathering is over, candidates included.
        QVERIFY(a.body.contains("a=candidate"));
        // The Location must be an absolute path with exactly one non-empty segment after the
        // stream, which is compared with the session id further down.
        QVERIFY(QRegularExpression(QStringLiteral("^/whip/%1/[^/]+$").arg(kSundayUuid)).match(a.location).hasMatch());
        QVERIFY(sender.acceptAnswer(a.body));

        Json session;
        // Each poll refreshes session, so the checks below look at the snapshot in which at least
        // one second had been decoded.
        const auto decoded = [&] {
            session = m_service->whipSessions()[0];
            return session["decoded_seconds"].get<double>() >= 1.0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(decoded(), 20000);
        qInfo("decoded %.2f s in %llu packets", session["decoded_seconds"].get<double>(),
              session["packets"].get<quint64>());
        QCOMPARE(a.location, "/whip/" + kSundayUuid.toLatin1() + "/" + text(session["id"]).toLatin1());
        QCOMPARE(text(session["state"]), QStringLiteral("live"));
        QCOMPARE(text(session["offer_fmtp"]).toLatin1(), kConsoleOpus);
        QCOMPARE(session["decoded_channels"].get<int>(), 2);
        QCOMPARE(session["decoded_rate"].get<int>(), 48000);
        // One second of audio in 20 ms frames is 1.0 / 0.02 = 50 packets.
        QVERIFY(session["packets"].get<quint64>() >= 50);   // 20 ms frames
        // Checked first, because get<double>() throws on a null value.
        QVERIFY(session["peak_db"].is_number());
        // Volume 0.5 peaks at 20 * log10(0.5), about -6 dB, which leaves some 14 dB of margin
        // above the limit.
        QVERIFY(session["peak_db"].get<double>() > -20.0);   // a tone at half scale, not silence
        QVERIFY(!session["deleted"].get<bool>());

        // The Location has no host, so it is resolved against the WHIP URL, which supplies scheme,
        // host and port.
        const QUrl resource = QUrl(whip).resolved(QUrl(QString::fromLatin1(a.location)));
        QCOMPARE(wait(m_network.sendCustomRequest(QNetworkRequest(resource), "DELETE")).status, 200);
        // Polled because the session may reach "ended" only after the DELETE has been answered.
        QTRY_COMPARE_WITH_TIMEOUT(text(m_service->whipSessions()[0]["state"]), QStringLiteral("ended"), 5000);
        // Fetched again, as the earlier snapshot still says that the session is not deleted.
        session = m_service->whipSessions()[0];
        QVERIFY(session["deleted"].get<bool>());
        // The resource is gone after the first DELETE, although the session stays listed with its
        // final figures.
        QCOMPARE(wait(m_network.sendCustomRequest(QNetworkRequest(resource), "DELETE")).status, 404);

        // Read only after the session has ended, since the end-of-stream check below needs a
        // finished file.
        QFile file(text(session["file"]));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const QByteArray ogg = file.readAll();
        QVERIFY(ogg.startsWith("OggS"));
        QVERIFY(ogg.contains("OpusHead"));
        // The last page carries the end-of-stream flag (header type 0x04): the muxer was finished.
        const qsizetype lastPage = ogg.lastIndexOf("OggS");
        // Every Ogg page begins with "OggS", so a last match beyond offset 0 proves that another
        // page follows the first.
        QVERIFY(lastPage > 0);
        // In a page header, bytes 0 to 3 are "OggS", byte 4 is the version and byte 5 the header
        // type. A value of 0x04 passes and 0x00 fails.
        QVERIFY(quint8(ogg.at(lastPage + 5)) & 0x04);
    }
};

KORVEL_TEST_CORE_MAIN(TestWhipIngest)
#include "tst_whip_ingest.moc"
