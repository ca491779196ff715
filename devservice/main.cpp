// korvel-devservice: a local stand-in for the Korvel web service, for tests and demos.
#include "dev_server.h"
#include "media.h"
#include "service_state.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Joins the signal handler to the event loop: onSignal writes to the second socket and the
// notifier watches the first.
int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe calls are allowed in a handler. write is one of them, but quitting
    // through Qt is not, so the handler does no more than wake the loop.
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop, so held answers are dropped and the
// temporary data folder is removed.
void quitOnSignals(QCoreApplication &app)
{
    // The pair must exist before the handlers are installed. If it can't be made, both signals
    // keep their default action and end the process at once.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    // A signal that arrives before app.exec() is not lost, because its byte stays readable until
    // the loop starts and the notifier fires.
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

int fail(const QString &message)
{
    korvel::dev::complain(message);
    return 1;
}

} // namespace

// The scratch folder is declared before the media store, the server and the state, so it is
// destroyed after them and its files last as long as they do. Keep that order when moving
// declarations.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvel-devservice"));
    quitOnSignals(app);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local Korvel service for tests and demos."));
    parser.addHelpOption();
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Address to listen on."),
                                        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port; 0 picks a free one."),
                                        QStringLiteral("port"), QStringLiteral("8787"));
    const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("JSON file overriding the seed."),
                                        QStringLiteral("file"));
    const QCommandLineOption dataOption(QStringLiteral("data"), QStringLiteral("Folder for uploaded files."),
                                        QStringLiteral("dir"));
    const QCommandLineOption stateOption(QStringLiteral("state-dir"),
                                         QStringLiteral("Folder that keeps the whole state, uploads included, across runs."),
                                         QStringLiteral("dir"));
    const QCommandLineOption certOption(QStringLiteral("tls-cert"), QStringLiteral("PEM certificate; serves https."),
                                        QStringLiteral("file"));
    const QCommandLineOption keyOption(QStringLiteral("tls-key"), QStringLiteral("PEM private key."),
                                       QStringLiteral("file"));
    parser.addOptions({hostOption, portOption, seedOption, dataOption, stateOption, certOption, keyOption});
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    // The upper bound keeps the later cast to quint16 exact; 70000 would otherwise wrap to 4464.
    if (!portOk || port > 65535)
        return fail(QStringLiteral("invalid port %1").arg(parser.value(portOption)));

    const QString host = parser.value(hostOption);
    // QHostAddress parses numeric addresses and looks no names up, so "localhost" is mapped by
    // hand to the IPv4 loopback. Any other host name ends up null and is refused below.
    const QHostAddress address = host == "localhost" ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(host);
    if (address.isNull())
        return fail(QStringLiteral("invalid host %1").arg(host));

    korvel::dev::Json seed = korvel::dev::Json::object();
    if (parser.isSet(seedOption)) {
        QFile file(parser.value(seedOption));
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read seed file %1").arg(file.fileName()));
        const QByteArray bytes = file.readAll();
        seed = korvel::dev::Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
        // A seed file that can't be used stops the start instead of silently giving the demo
        // content. Without the option the seed stays an empty object, which leaves every default
        // in force.
        if (seed.is_discarded() || !seed.is_object())
            return fail(QStringLiteral("seed file %1 is not a JSON object").arg(file.fileName()));
    }

    QString stateDir;
    if (parser.isSet(stateOption)) {
        stateDir = QDir(parser.value(stateOption)).absolutePath();
        if (!QDir().mkpath(stateDir))
            return fail(QStringLiteral("cannot create the state folder %1").arg(stateDir));
        if (parser.isSet(dataOption))
            korvel::dev::complain(QStringLiteral("uploads go to the state folder; --data is ignored"));
    }

    std::unique_ptr<QTemporaryDir> scratch;
    // The state folder wins over --data, and a temporary folder is made only when neither names a
    // place. QTemporaryDir deletes its folder when main returns.
    QString dataDir = stateDir.isEmpty() ? parser.value(dataOption) : stateDir;
    if (dataDir.isEmpty()) {
        scratch = std::make_unique<QTemporaryDir>();
        if (!scratch->isValid())
            return fail(QStringLiteral("cannot create a temporary data folder"));
        dataDir = scratch->path();
    }

    korvel::dev::MediaStore media;
    // The server starts without a state because the state needs the origin, and the origin's port
    // is known only after listen.
    korvel::dev::DevServer server(media);

    // Either option alone switches TLS on, so that a forgotten partner ends in an error and not in
    // plain http.
    const bool tls = parser.isSet(certOption) || parser.isSet(keyOption);
    if (tls) {
        if (!parser.isSet(certOption) || !parser.isSet(keyOption))
            return fail(QStringLiteral("--tls-cert and --tls-key go together"));
        const auto certificates = QSslCertificate::fromPath(parser.value(certOption));
        QFile keyFile(parser.value(keyOption));
        if (certificates.isEmpty())
            return fail(QStringLiteral("no certificate in %1").arg(parser.value(certOption)));
        if (!keyFile.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read %1").arg(keyFile.fileName()));
        const QByteArray pem = keyFile.readAll();
        // QSslKey has to be told the algorithm and is null when the data doesn't fit it, so RSA is
        // tried first and elliptic curve second.
        QSslKey key(pem, QSsl::Rsa);
        if (key.isNull())
            key = QSslKey(pem, QSsl::Ec);
        if (key.isNull())
            return fail(QStringLiteral("no usable private key in %1").arg(keyFile.fileName()));
        // Must come before listen, which is where the certificate and key take effect. Only the
        // first certificate in the file is used.
        server.sslSetup(certificates.first(), key);
    }

    // Returns the port really opened, or 0 on failure. With --port 0 the system chooses, so the
    // origin has to be built from bound and not from port.
    const quint16 bound = server.listen(address, quint16(port));
    if (bound == 0)
        return fail(QStringLiteral("cannot listen on %1:%2").arg(host).arg(port));

    // An IPv6 literal contains colons itself, so a URL needs brackets around it to set the port
    // apart.
    const QString shownHost = address.protocol() == QAbstractSocket::IPv6Protocol && host != "localhost"
                                  ? QStringLiteral("[%1]").arg(host)
                                  : host;
    const QString origin = QStringLiteral("%1://%2:%3").arg(tls ? "https" : "http", shownHost).arg(bound);
    // The port is already open here, but requests are handled by the event loop, so the state is
    // attached before the first one is served.
    korvel::dev::ServiceState state(origin, dataDir, seed, media, stateDir);
    server.attach(&state);

    std::printf("Korvel devservice listening on %s\n", qPrintable(origin));
    std::printf("Demo account: %s / %s\n", qPrintable(state.account.email), qPrintable(state.account.password));
    // Output to a pipe is buffered, so without the flush a parent process could wait forever for
    // the line that tells it the port.
    std::fflush(stdout);
    return app.exec();
}
