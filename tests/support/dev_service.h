#pragma once

#include <QList>
#include <QPair>
#include <QProcess>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <memory>

class QNetworkAccessManager;

namespace korvel::test {

// Starts korvel-devservice on an ephemeral loopback port for one test and talks
// to its control routes ("/__dev/..."). The process is stopped in the destructor.
class DevService
{
public:
    struct Options {
        bool tls = false;          // serve https with a freshly made self-signed certificate
        QString seedFile;          // optional --seed FILE
        // Optional --state-dir DIR: the state outlives the process. Initialised, so that
        // brace-initialised Options that leave it out compile without warnings.
        QString stateDir = {};
        quint16 port = 0; // 0 picks a free one; a restarted service takes its old port
    };

    DevService();
    explicit DevService(Options options);
    // Talks to a service that is already running at `origin` (started by another process).
    static std::unique_ptr<DevService> attach(const QString &origin);
    // For tests that go live: sets the engine's test tone as the microphone (unless
    // `testTone` is false: the test picks its own) and no STUN server (the tests run on
    // loopback), before anything reads them, then starts the service.
    static std::unique_ptr<DevService> forPublishing(bool testTone = true);
    ~DevService();

    DevService(const DevService &) = delete;
    DevService &operator=(const DevService &) = delete;

    bool isRunning() const;
    // Ends the service at once, as a crash or a power cut would.
    void kill();
    qint64 pid() const;                     // 0 when talking to an existing service
    QString origin() const;                 // e.g. "http://127.0.0.1:41234"
    QString apiRoot() const { return origin() + QStringLiteral("/api/v1"); }
    // The ingest's route for `stream`, and its address.
    static QString whipPath(const QString &stream) { return QStringLiteral("/whip/") + stream; }
    QString whipUrl(const QString &stream) const { return origin() + whipPath(stream); }
    quint16 port() const;
    QString caCertificatePath() const;      // the self-signed certificate (tls only)
    // The default configuration plus the self-signed certificate as a trusted authority.
    QSslConfiguration sslConfiguration() const;

    static QString demoEmail();
    static QString demoPassword();

    // Every API request received since start or the last clearRequests(), oldest first:
    // [{"method","path","query","headers":{lower-case name: value},"body"}]
    nlohmann::ordered_json requests() const;
    nlohmann::ordered_json lastRequest() const;
    void clearRequests();

    // A fault for one route (method + path without query, e.g. "GET", "/api/v1/me").
    struct Fault {
        QString method;
        QString path;
        int delayMs = 0;           // hold the answer this long
        int status = 0;            // 0: answer normally
        QByteArray body = {};      // with status: the body sent
        QByteArray contentType = "application/json";
        bool drop = false;         // close the connection without an answer
        bool noLocation = false;   // answer normally but leave out the "Location" header
        bool cutBody = false;      // answer normally but send only half the body, then close
        bool deadPeer = false;     // answer a WHIP offer, then stop the receiver: ICE never succeeds
    };
    void setFault(const Fault &fault);
    void clearFaults();
    void reset();                  // seed state again, clear requests and faults; signs everyone out

    // The whole service state (streams with their events, library, gallery, songs and
    // listen page), for checking what a client's calls did.
    nlohmann::ordered_json state() const;

    // Serves `data` at origin() + "/media/" + `path` until the next reset.
    void putMedia(const QString &path, const QByteArray &data);

    // The WHIP sessions the ingest has taken, oldest first, with what each received:
    // [{"id","stream","offer_fmtp","packets","decoded_channels","decoded_rate",
    //   "decoded_seconds","peak_db","deleted","file","state","ssrc","first_decoded_at_ms",
    //   "first_packet_at_ms","last_packet_at_ms" (CLOCK_MONOTONIC ms),
    //   "onset":{"excess_max_ms","excess_mean_ms"} or null, "click_arrivals_us",
    //   "arrival_gap_ms_by_second": the longest wait for an RTP packet in each second
    //   counted from first_packet_at_ms}]
    nlohmann::ordered_json whipSessions() const;

    // A valid bearer token for the demo account, obtained through the real login route.
    QString loginDemo();

private:
    DevService(Options options, const QString &runningAt);

    struct Reply
    {
        int status = 0;
        QByteArray body;
    };
    Reply send(const QByteArray &method, const QString &path, const QByteArray &body = {},
               const QList<QPair<QByteArray, QByteArray>> &headers = {}) const;
    nlohmann::ordered_json control(const QByteArray &method, const QString &path,
                                   const QByteArray &body = {}) const;

    Options m_options;
    bool m_attached = false;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    mutable std::unique_ptr<QNetworkAccessManager> m_network;
    QString m_origin;
    quint16 m_port = 0;
    QString m_certPath;
    QString m_email;       // the account the service announced at start
    QString m_password;
};

} // namespace korvel::test
