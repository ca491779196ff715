/*
 * Starts a service process for a test, or attaches to one already running, and speaks HTTP to it.
 * Construction spawns the binary and learns the address, then the account, from its first two
 * lines of output. Requests pass through send(), which blocks in a local event loop; control()
 * adds the status check and JSON parsing that the "/__dev" calls rely on. Failures are logged and
 * come back as empty values, and an empty m_origin marks a service that never came up, so tests
 * check isRunning() first.
 */
#include "dev_service.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <QtDebug>

#include <csignal>
#include <sys/prctl.h>

namespace korvel::test {

namespace {

// Spent twice at start: up to 20 s for the process to start, then a fresh 20 s shared by both
// announced lines.
constexpr int kStartTimeoutMs = 20000;
constexpr int kControlTimeoutMs = 15000;

// Reads one line of the service's stdout, waiting for it to appear.
QByteArray readLine(QProcess &process, QDeadlineTimer deadline)
{
    // Only a complete line counts, so partial output keeps waiting. An exited process or a passed
    // deadline gives an empty array.
    while (!process.canReadLine()) {
        if (process.state() != QProcess::Running || deadline.hasExpired())
            return {};
        // Sleeps at most 200 ms before looking at the process and deadline again: 5000 ms left
        // waits 200, 50 left waits 50. The floor of 1 keeps out -1, which would wait without
        // limit.
        process.waitForReadyRead(int(qMax<qint64>(1, qMin<qint64>(deadline.remainingTime(), 200))));
    }
    return process.readLine().trimmed();
}

// Fills both paths even on failure, so they count only when this returns true.
bool makeCertificate(const QString &folder, QString *certPath, QString *keyPath)
{
    *certPath = folder + QStringLiteral("/cert.pem");
    *keyPath = folder + QStringLiteral("/key.pem");
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // The key stays unencrypted (-nodes) so nothing prompts for a passphrase. The subjectAltName
    // must cover the host in the origin, since the client checks it against the certificate.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-nodes"),
                   QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                   QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"),
                   QStringLiteral("-keyout"), *keyPath, QStringLiteral("-out"), *certPath});
    // An openssl that could not be started also ends up here, and the exit code means something
    // only after a normal exit.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        qWarning("DevService: openssl failed: %s", openssl.readAll().constData());
        return false;
    }
    return true;
}

} // namespace

DevService::DevService()
    : DevService(Options{})
{
}

DevService::DevService(Options options)
    : DevService(std::move(options), QString())
{
}

DevService::DevService(Options options, const QString &runningAt)
    : m_options(std::move(options))
    , m_dir(std::make_unique<QTemporaryDir>())
    , m_process(std::make_unique<QProcess>())
{
    // The process object stays unstarted here, so the destructor and kill() leave the other
    // process alone.
    if (!runningAt.isEmpty()) {
        m_attached = true;
        m_origin = runningAt;
        m_port = quint16(QUrl(runningAt).port());
        return;
    }
    // This and the later early returns leave m_origin empty, which makes isRunning() false.
    if (!m_dir->isValid()) {
        qWarning("DevService: no temporary folder");
        return;
    }
    QStringList arguments = {QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                             QStringLiteral("--port"), QString::number(m_options.port)};
    // The default data folder lives in the temporary folder and goes with this object; a given
    // state folder stays for the next service.
    if (m_options.stateDir.isEmpty())
        arguments << QStringLiteral("--data") << m_dir->filePath(QStringLiteral("data"));
    else
        arguments << QStringLiteral("--state-dir") << m_options.stateDir;
    if (!m_options.seedFile.isEmpty())
        arguments << QStringLiteral("--seed") << m_options.seedFile;
    if (m_options.tls) {
        QString cert, key;
        if (!makeCertificate(m_dir->path(), &cert, &key))
            return;
        m_certPath = cert;
        arguments << QStringLiteral("--tls-cert") << cert << QStringLiteral("--tls-key") << key;
    }

    // The service's complaints belong in the test log.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Should this process crash, the service must not live on (holding its pipes open).
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Channel mode and child modifier must be set before this call. On Linux the death signal
    // follows the thread that starts the child, so that thread must outlive the service.
    m_process->start(QStringLiteral(KORVEL_DEVSERVICE_BIN), arguments);
    if (!m_process->waitForStarted(kStartTimeoutMs)) {
        qWarning("DevService: cannot start %s: %s", KORVEL_DEVSERVICE_BIN, qPrintable(m_process->errorString()));
        return;
    }

    const QDeadlineTimer deadline(kStartTimeoutMs);
    const QByteArray banner = readLine(*m_process, deadline);
    static const QByteArray prefix = "Korvel devservice listening on ";
    if (!banner.startsWith(prefix)) {
        qWarning("DevService: unexpected first line \"%s\"", banner.constData());
        return;
    }
    const QUrl url(QString::fromUtf8(banner.mid(prefix.size())));
    m_origin = url.toString(QUrl::RemovePath | QUrl::StripTrailingSlash);
    m_port = quint16(url.port());

    const QByteArray account = readLine(*m_process, deadline);
    static const QByteArray accountPrefix = "Demo account: ";
    const qsizetype separator = account.indexOf(" / ");
    // For "Demo account: a@b / pw" the prefix is 14 long and the separator stands at 17, giving 3
    // characters of email and the password from 20. Without this line the service still counts as
    // running, and loginDemo() uses the default account.
    if (account.startsWith(accountPrefix) && separator > 0) {
        m_email = QString::fromUtf8(account.mid(accountPrefix.size(), separator - accountPrefix.size()));
        m_password = QString::fromUtf8(account.mid(separator + 3));
    }
}

std::unique_ptr<DevService> DevService::attach(const QString &origin)
{
    // The constructor is private, out of reach of std::make_unique.
    return std::unique_ptr<DevService>(new DevService(Options{}, origin));
}

DevService::~DevService()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        // Asks politely first and kills after 5 s. The process is gone before the members, and
        // with them its temporary folder, are destroyed.
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
}

void DevService::kill()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        // Waits for the exit so that isRunning() is already false on return; the origin and port
        // stay readable.
        m_process->waitForFinished(5000);
    }
}

std::unique_ptr<DevService> DevService::forPublishing(bool testTone)
{
    if (testTone)
        qputenv("KORVEL_AUDIO_SOURCE", "test");
    // The environment must be set before the service starts to be inherited, and it stays set in
    // this process afterwards.
    qputenv("KORVEL_STUN_URL", "none");
    return std::make_unique<DevService>();
}

bool DevService::isRunning() const
{
    // With no process of its own to ask, an attached service counts as running once it has an
    // origin.
    if (m_attached)
        return !m_origin.isEmpty();
    return m_process && m_process->state() == QProcess::Running && !m_origin.isEmpty();
}

qint64 DevService::pid() const
{
    return m_attached ? 0 : m_process->processId();
}

QString DevService::origin() const
{
    return m_origin;
}

quint16 DevService::port() const
{
    return m_port;
}

QString DevService::caCertificatePath() const
{
    return m_certPath;
}

QString DevService::demoEmail()
{
    return QStringLiteral("demo@korvel.local");
}

QString DevService::demoPassword()
{
    return qEnvironmentVariable("KORVEL_DEMO_PASSWORD", QStringLiteral("korvel-demo"));
}

QSslConfiguration DevService::sslConfiguration() const
{
    // Extends a copy; the process-wide default stays as it was.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (!m_certPath.isEmpty())
        config.addCaCertificates(QSslCertificate::fromPath(m_certPath));
    return config;
}

DevService::Reply DevService::send(const QByteArray &method, const QString &path, const QByteArray &body,
                                   const QList<QPair<QByteArray, QByteArray>> &headers) const
{
    Reply result;
    if (!isRunning())
        return result;
    // Made on first use and tied to that thread, so later requests must come from the same one.
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();

    QNetworkRequest request(QUrl(m_origin + path));
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Applied after the content type, so a caller's own header replaces it.
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    if (m_options.tls)
        request.setSslConfiguration(sslConfiguration());

    QNetworkReply *reply = m_network->sendCustomRequest(request, method, body);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // Whichever comes first, the answer or the timeout, ends the loop; isFinished() then tells
    // them apart.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(kControlTimeoutMs);
    loop.exec();
    if (!reply->isFinished()) {
        qWarning("DevService: %s %s did not answer", method.constData(), qPrintable(path));
        reply->abort();
    }
    // Stays 0 when no HTTP answer came, while an error such as 404 keeps its status and body.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    reply->deleteLater();
    return result;
}

nlohmann::ordered_json DevService::control(const QByteArray &method, const QString &path, const QByteArray &body) const
{
    const Reply reply = send(method, path, body);
    // Parses without exceptions: malformed or empty bodies become a discarded value, so even a
    // DELETE must be answered with 200 and JSON to pass.
    auto parsed = nlohmann::ordered_json::parse(reply.body.constBegin(), reply.body.constEnd(), nullptr, false);
    if (reply.status != 200 || parsed.is_discarded()) {
        qWarning("DevService: %s %s answered %d: %s", method.constData(), qPrintable(path), reply.status,
                 reply.body.left(300).constData());
        return {};
    }
    return parsed;
}

nlohmann::ordered_json DevService::requests() const
{
    const auto answer = control("GET", QStringLiteral("/__dev/requests"));
    // Falls back to an empty array, so callers can loop or call empty() without checking for
    // failure.
    return answer.is_object() && answer.contains("requests") ? answer["requests"] : nlohmann::ordered_json::array();
}

nlohmann::ordered_json DevService::lastRequest() const
{
    const auto all = requests();
    return all.empty() ? nlohmann::ordered_json() : all.back();
}

void DevService::clearRequests()
{
    control("DELETE", QStringLiteral("/__dev/requests"));
}

void DevService::setFault(const Fault &fault)
{
    // Sends the default fields too. Each inner pair starts with a string, which makes nlohmann
    // build an object.
    const nlohmann::ordered_json body = {
        {"method", fault.method.toStdString()},
        {"path", fault.path.toStdString()},
        {"delay_ms", fault.delayMs},
        {"status", fault.status},
        {"body", fault.body.toStdString()},
        {"content_type", fault.contentType.toStdString()},
        {"drop", fault.drop},
        {"no_location", fault.noLocation},
        {"cut_body", fault.cutBody},
        {"dead_peer", fault.deadPeer},
    };
    control("POST", QStringLiteral("/__dev/faults"), QByteArray::fromStdString(body.dump()));
}

void DevService::clearFaults()
{
    control("DELETE", QStringLiteral("/__dev/faults"));
}

void DevService::reset()
{
    control("POST", QStringLiteral("/__dev/reset"));
}

nlohmann::ordered_json DevService::state() const
{
    return control("GET", QStringLiteral("/__dev/state"));
}

void DevService::putMedia(const QString &path, const QByteArray &data)
{
    control("PUT", QStringLiteral("/__dev/media/") + path, data);
}

nlohmann::ordered_json DevService::whipSessions() const
{
    const auto answer = control("GET", QStringLiteral("/__dev/whip"));
    return answer.is_object() && answer.contains("sessions") ? answer["sessions"] : nlohmann::ordered_json::array();
}

QString DevService::loginDemo()
{
    // Both fields test m_email, so an announced address is never paired with the default password.
    const nlohmann::ordered_json body = {
        {"email", (m_email.isEmpty() ? demoEmail() : m_email).toStdString()},
        {"password", (m_email.isEmpty() ? demoPassword() : m_password).toStdString()},
        {"device_name", "korvel-tests"},
    };
    const Reply reply = send("POST", QStringLiteral("/api/v1/auth/login"), QByteArray::fromStdString(body.dump()),
                             {{"Accept", "application/json"}});
    const auto parsed = nlohmann::ordered_json::parse(reply.body.constBegin(), reply.body.constEnd(), nullptr, false);
    // The type checks come first because get() would throw on a token that is no string.
    if (reply.status != 200 || !parsed.is_object() || !parsed.contains("token") || !parsed["token"].is_string()) {
        qWarning("DevService: demo sign-in answered %d: %s", reply.status, reply.body.left(300).constData());
        return {};
    }
    return QString::fromStdString(parsed["token"].get<std::string>());
}

} // namespace korvel::test
