#pragma once

#include <QString>
#include <QStringList>

namespace korvel {

// Where the console finds the service and the STUN server. Each setting is taken from
// the command line, then the environment, then the preferences file, then the default.
class ServiceConfig
{
public:
    static inline const QString defaultOrigin = QStringLiteral("https://korvel.app");
    static inline const QString defaultStunUrl = QStringLiteral("stun:stun.l.google.com:19302");

    static QString origin();
    static QString stunUrl();

    // Reads "--service-origin=URL" / "--service-origin URL" and "--stun-url" from argv.
    // Returns an operator text for each value that was refused.
    static QStringList applyCommandLine(const QStringList &arguments);

    // "https://host[:port]", or "http://" for loopback hosts only (the local service).
    // Gives the origin without a trailing slash, or an empty text when it is refused.
    static QString normalizedOrigin(const QString &candidate);
};

} // namespace korvel
