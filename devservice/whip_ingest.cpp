// Takes WHIP offers and keeps their sessions; GStreamer starts once, aside.

#include "whip_ingest.h"

#include "whip_session.h"

#include <QDir>
#include <QRegularExpression>
#include <QUuid>

namespace korvel::dev {

WhipIngest::WhipIngest(QString dataDir, QObject *parent)
    : QObject(parent)
    , m_dataDir(std::move(dataDir))
{
}

// Sessions go first, so replies still owed are sent and pipelines stopped while the rest of the
// object exists. The setup thread is joined here only if its queued completion has not run yet; a
// std::thread destroyed while joinable would terminate the program.
WhipIngest::~WhipIngest()
{
    m_sessions.clear();
    if (m_setupThread.joinable())
        m_setupThread.join();
}

// Runs the work at once when setup has finished, well or badly, and otherwise queues it. Of two
// offers that arrive before setup, the first starts the thread and both run in order once it is
// done. Work also runs after a failure, so it has to check m_setup itself, as publish does.
void WhipIngest::whenReady(std::function<void()> then)
{
    if (m_setup == Setup::Ready || m_setup == Setup::Failed) {
        then();
        return;
    }
    m_waiting.push_back(std::move(then));
    if (m_setup == Setup::Running)
        return;
    // Set before the thread starts, so a later caller only queues; assigning to m_setupThread
    // while it is joinable would terminate the program.
    m_setup = Setup::Running;
    m_setupThread = std::thread([this] {
        GError *error = nullptr;
        QString problem;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            problem = QStringLiteral("GStreamer does not start: %1")
                          .arg(QString::fromUtf8(error ? error->message : "unknown error"));
            g_clear_error(&error);
        } else {
            QStringList missing;
            for (const char *name : {"webrtcbin", "rtpopusdepay", "opusparse", "oggmux", "filesink", "opusdec",
                                     "audioconvert", "level", "tee", "queue", "fakesink"}) {
                if (GstElementFactory *factory = gst_element_factory_find(name))
                    gst_object_unref(factory);
                else
                    missing << QString::fromLatin1(name);
            }
            if (!missing.isEmpty())
                problem = QStringLiteral("GStreamer lacks %1").arg(missing.join(QStringLiteral(", ")));
        }
        // The result travels back through the event loop, so m_setup, m_setupError and m_waiting
        // are touched on this object's thread alone and need no lock.
        QMetaObject::invokeMethod(
            this,
            [this, problem] {
                m_setupThread.join();
                m_setup = problem.isEmpty() ? Setup::Ready : Setup::Failed;
                m_setupError = problem;
                if (!problem.isEmpty())
                    complain(problem);
                for (auto &work : std::exchange(m_waiting, {}))
                    work();
            },
            Qt::QueuedConnection);
    });
}

void WhipIngest::publish(const QString &stream, const QByteArray &offer, Reply reply)
{
    // Cheap first look, so that junk is turned away without waiting for GStreamer.
    if (!offer.trimmed().startsWith("v=0")) {
        reply(Response::message(400, "The body is not an SDP offer."));
        return;
    }
    // An offer queued at generation 0 finds 1 after one clear() and is refused with 503, instead
    // of opening a session after the reset.
    const quint64 generation = m_generation;
    whenReady([this, stream, offer, reply = std::move(reply), generation] {
        if (generation != m_generation) {
            reply(Response::message(503, "The service was reset while the offer waited."));
            return;
        }
        if (m_setup == Setup::Failed) {
            reply(Response::message(503, "WHIP ingest is unavailable: " + m_setupError.toStdString()));
            return;
        }
        GstSDPMessage *sdp = nullptr;
        if (gst_sdp_message_new_from_text(offer.constData(), &sdp) != GST_SDP_OK
            || gst_sdp_message_medias_len(sdp) == 0) {
            if (sdp)
                gst_sdp_message_free(sdp);
            reply(Response::message(400, "The body is not an SDP offer."));
            return;
        }
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString folder = m_dataDir + QStringLiteral("/whip");
        QDir().mkpath(folder);
        auto session = std::make_unique<WhipSession>(id, stream, folder + u'/' + id + QStringLiteral(".ogg"),
                                                     opusFormatParameters(offer));
        // The plain pointer is taken before the move empties session. The session is listed before
        // it starts, so one that fails during start still shows up in sessionsJson. From here on
        // start owns sdp and frees it, also when it fails.
        WhipSession *started = session.get();
        m_sessions.push_back(std::move(session));
        started->start(sdp, reply);
    });
}

// Ended and failed sessions are still found as long as they are not marked deleted. The pointer
// stays good until m_sessions is cleared.
WhipSession *WhipIngest::find(const QString &stream, const QString &id) const
{
    for (const auto &session : m_sessions) {
        if (session->id() == id && session->stream() == stream && !session->deleted())
            return session.get();
    }
    return nullptr;
}

bool WhipIngest::exists(const QString &stream, const QString &id) const
{
    return find(stream, id) != nullptr;
}

void WhipIngest::abandon(const QString &stream, const QString &id)
{
    // Later, so the answer that named the session is on its way first.
    QMetaObject::invokeMethod(
        this,
        [this, stream, id] {
            if (WhipSession *session = find(stream, id))
                session->end(false);
        },
        Qt::QueuedConnection);
}

bool WhipIngest::remove(const QString &stream, const QString &id)
{
    WhipSession *session = find(stream, id);
    if (!session)
        return false;
    // The session stays in the list, marked as deleted, so its figures remain readable while a
    // second removal returns false.
    session->end(true);
    return true;
}

void WhipIngest::clear()
{
    ++m_generation;
    m_sessions.clear();
}

Json WhipIngest::sessionsJson() const
{
    Json list = Json::array();
    for (const auto &session : m_sessions)
        list.push_back(session->json());
    return list;
}

// Finds the payload type first, then its format line: "a=rtpmap:111 opus/48000/2" gives 111, and
// "a=fmtp:111 minptime=10" then yields "minptime=10". The second search starts from the top again,
// so the order of the two lines does not matter.
QString WhipIngest::opusFormatParameters(const QByteArray &sdp)
{
    static const QRegularExpression rtpmap(QStringLiteral("^a=rtpmap:(\\d+) opus/"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QStringList lines = QString::fromUtf8(sdp).split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    QString payloadType;
    for (const QString &line : lines) {
        if (const auto match = rtpmap.match(line); match.hasMatch()) {
            payloadType = match.captured(1);
            break;
        }
    }
    if (payloadType.isEmpty())
        return {};
    // The trailing space keeps payload type 11 from matching a line meant for 111.
    const QString prefix = QStringLiteral("a=fmtp:") + payloadType + u' ';
    for (const QString &line : lines) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed();
    }
    return {};
}

} // namespace korvel::dev
