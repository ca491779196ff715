#include "services/auth_state.h"

#include <QPointer>

namespace korvel {

namespace {
const QString kSessionExpired = QStringLiteral("Session expired. Sign in again.");
}

AuthState::AuthState(QString serviceOrigin, QObject *parent)
    : QObject(parent)
    , m_client(std::make_unique<ApiClient>(std::move(serviceOrigin)))
{
    m_client->onUnauthorized = [this]() { return _handleUnauthorized(); };
}

AuthState::~AuthState() = default;

QCoro::Task<std::optional<QString>> AuthState::readStoredToken()
{
    if (auto token = co_await m_secureStore.read(tokenKey))
        co_return token;
    // An earlier version kept the token in the preferences file in clear text: take it
    // over into the keychain, and erase it from the file once the keychain holds it.
    const auto legacy = m_preferences.text(tokenKey);
    if (legacy && !legacy->isEmpty() && co_await m_secureStore.write(tokenKey, *legacy))
        m_preferences.remove(tokenKey);
    co_return legacy;
}

QCoro::Task<> AuthState::removeStoredToken()
{
    m_preferences.remove(tokenKey);
    co_await m_secureStore.remove(tokenKey);
}

QCoro::Task<> AuthState::bootstrap()
{
    QPointer<AuthState> self(this);
    try {
        m_rememberedStreamUuid = m_preferences.text(streamUuidKey);
        const auto token = co_await readStoredToken();
        if (self && token && !token->isEmpty()) {
            m_client->token = *token;
            const AppUser user = co_await m_client->me();
            if (self)
                m_user = user;
        }
    } catch (const ApiException &e) {
        if (self)
            m_error = e.statusCode == 401 ? kSessionExpired : e.message;
    } catch (...) {
        // Any other failure leaves the error line as it was; the session is cleared below.
    }
    if (!self)
        co_return;
    if (!m_user && m_client->token) {
        m_client->token.reset();
        co_await removeStoredToken();
        if (!self)
            co_return;
    }
    m_ready = true;
    emit changed();
}

QCoro::Task<> AuthState::login(QString email, QString password)
{
    QPointer<AuthState> self(this);
    m_error.reset();
    emit changed();
    try {
        const LoginResult result = co_await m_client->login(email, password);
        // A keychain that cannot be reached only means the session is not remembered.
        co_await m_secureStore.write(tokenKey, result.token);
        if (!self)
            co_return;
        m_user = result.user;
        emit changed();
    } catch (const ApiException &e) {
        if (self) {
            m_error = e.message;
            emit changed();
        }
        throw;
    }
}

QCoro::Task<> AuthState::logout()
{
    QPointer<AuthState> self(this);
    co_await m_client->logout();
    if (!self)
        co_return;
    co_await removeStoredToken();
    if (!self)
        co_return;
    m_user.reset();
    m_error.reset();
    emit changed();
}

QCoro::Task<> AuthState::_handleUnauthorized()
{
    QPointer<AuthState> self(this);
    co_await removeStoredToken();
    if (!self)
        co_return;
    m_client->token.reset();
    if (m_user) {
        m_user.reset();
        m_error = kSessionExpired;
        emit changed();
    }
}

void AuthState::rememberStreamUuid(const QString &uuid)
{
    m_rememberedStreamUuid = uuid;
    if (!uuid.isEmpty())
        m_preferences.setText(streamUuidKey, uuid);
    else
        m_preferences.remove(streamUuidKey);
}

} // namespace korvel
