#pragma once

#include <QProcess>
#include <QStringList>

namespace korvel::test {

// Takes the loopback link of the test's own network namespace (in-netns) down or up: the
// ingest on it stops hearing us, as on a lost network.
inline bool setLoopback(bool up)
{
    return QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                                                    up ? QStringLiteral("up") : QStringLiteral("down")})
        == 0;
}

} // namespace korvel::test
