#pragma once

#include <QString>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace korvel {

// The platform's protected credential storage (Secret Service through QtKeychain).
// A keychain that does not answer in time counts as unavailable: reads find nothing and
// writes report false, so that nothing waits on it forever.
class SecureStore
{
public:
    explicit SecureStore(QString service = QStringLiteral("Korvel Studio"),
                         std::chrono::milliseconds limit = std::chrono::seconds(4));

    QCoro::Task<std::optional<QString>> read(QString key);
    QCoro::Task<bool> write(QString key, QString value);
    QCoro::Task<bool> remove(QString key);

    // False once a job has timed out or the backend reported itself missing.
    bool available() const { return m_available; }

private:
    QString m_service;
    std::chrono::milliseconds m_limit;
    bool m_available = true;
};

} // namespace korvel
