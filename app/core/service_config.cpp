/*
 * Settles the service origin and STUN address from several sources. applyCommandLine() fills two
 * globals that origin() and stunUrl() consult on each call, so it must run before them for the
 * flags to count.
 */
#include "core/service_config.h"

#include <QHostAddress>
#include <QSettings>
#include <QUrl>

#include <optional>

namespace korvel {
namespace {

QString g_originFlag;
QString g_stunFlag;

// No name lookup is made: besides "localhost" in any letter case, only a literal loopback address
// passes.
bool isLoopbackHost(const QString &host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// An empty value counts as unset and passes the choice on. QSettings() relies on the application's
// organisation and name being set beforehand.
QString firstSet(const QString &flag, const char *env, const char *settingsKey)
{
    if (!flag.isEmpty())
        return flag;
    const QString fromEnv = qEnvironmentVariable(env);
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QSettings().value(QLatin1String(settingsKey)).toString();
}

} // namespace

QString ServiceConfig::normalizedOrigin(const QString &candidate)
{
    const QUrl url(candidate.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery()
        || url.hasFragment() || (url.path() != QString() && url.path() != QStringLiteral("/")))
        return {};
    const QString scheme = url.scheme().toLower();
    if (scheme != QStringLiteral("https") && !(scheme == QStringLiteral("http") && isLoopbackHost(url.host())))
        return {};
    // A port is kept and a lone trailing slash is dropped, so paths can be appended directly.
    return url.toString(QUrl::RemovePath | QUrl::StripTrailingSlash);
}

QString ServiceConfig::origin()
{
    // Only the first source that is set gets checked. If it is refused, the default is used, not
    // the next source.
    const QString chosen = normalizedOrigin(firstSet(g_originFlag, "KORVEL_SERVICE_ORIGIN", "service/origin"));
    return chosen.isEmpty() ? defaultOrigin : chosen;
}

QString ServiceConfig::stunUrl()
{
    const QString chosen = firstSet(g_stunFlag, "KORVEL_STUN_URL", "service/stun_url");
    return chosen.isEmpty() ? defaultStunUrl : chosen;
}

QStringList ServiceConfig::applyCommandLine(const QStringList &arguments)
{
    QStringList refused;
    // Takes the index by reference, because the two-word form also consumes the next argument. A
    // flag standing last without a value is ignored.
    const auto valueOf = [&](qsizetype &i, const QString &flag) -> std::optional<QString> {
        const QString arg = arguments.at(i);
        if (arg.startsWith(flag + QLatin1Char('=')))
            return arg.mid(flag.size() + 1);
        if (arg == flag && i + 1 < arguments.size())
            return arguments.at(++i);
        return std::nullopt;
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (auto origin = valueOf(i, QStringLiteral("--service-origin"))) {
            // A refused value leaves the flag empty, so the environment and the sources after it
            // decide.
            g_originFlag = normalizedOrigin(*origin);
            if (g_originFlag.isEmpty())
                refused << QStringLiteral("Ignored service origin \"%1\": it must be an https address "
                                          "(http only for this computer).").arg(*origin);
        } else if (auto stun = valueOf(i, QStringLiteral("--stun-url"))) {
            g_stunFlag = *stun;
        }
    }
    return refused;
}

} // namespace korvel
