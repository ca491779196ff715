#pragma once

#include "models/account.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "services/api_client.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

namespace korvel {

// The session holder: one per run. Owns the service client, restores the stored session,
// signs in and out, and reacts when the service says the session has expired.
class AuthState : public QObject
{
    Q_OBJECT
public:
    static inline const QString tokenKey = QStringLiteral("korvel_studio_token");
    static inline const QString streamUuidKey = QStringLiteral("korvel_studio_stream_uuid");

    explicit AuthState(QString serviceOrigin = {}, QObject *parent = nullptr);
    ~AuthState() override;

    ApiClient &client() const { return *m_client; }
    const std::optional<AppUser> &user() const { return m_user; }
    bool ready() const { return m_ready; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QString> &rememberedStreamUuid() const { return m_rememberedStreamUuid; }
    // A word for the operator that is not an error (the keychain could not keep the
    // session); returned once, then cleared.
    std::optional<QString> takeNotice() { return std::exchange(m_notice, std::nullopt); }
    // A stored session that could not be checked (the service was out of reach) is
    // checked again this often while nobody is signed in.
    std::chrono::milliseconds sessionRetryInterval = std::chrono::seconds(5);

    QCoro::Task<> bootstrap();
    QCoro::Task<> login(QString email, QString password);
    QCoro::Task<> logout();
    QCoro::Task<> _handleUnauthorized();
    void rememberStreamUuid(const QString &uuid);

    SecureStore &secureStore() { return m_secureStore; }
    Preferences &preferences() { return m_preferences; }

signals:
    void changed();
    void _sessionCheckFinished();

private:
    QCoro::Task<std::optional<QString>> readStoredToken();
    QCoro::Task<> removeStoredToken();
    QCoro::Task<> _recheckSession();

    std::unique_ptr<ApiClient> m_client;
    std::optional<AppUser> m_user;
    bool m_ready = false;
    std::optional<QString> m_error;
    std::optional<QString> m_rememberedStreamUuid;
    std::optional<QString> m_notice;
    QTimer m_sessionRetry;
    bool m_checkingSession = false;
    bool m_signingIn = false;
    Preferences m_preferences;
    SecureStore m_secureStore;
};

} // namespace korvel
