#include "services/auth_state.h"

#include "services/async.h"
#include "core/signal_wait.h"

#include <QPointer>

namespace korvel {

namespace {
const QString kNotRemembered = QStringLiteral(
    "Signed in — this computer's keychain is not available, so you will need to sign in again next time.");

// Only the service refusing the token ends a stored session; a network blip or a
// failing server must not cost the operator their sign-in.
bool refusesSession(const ApiException &failure)
{
    return failure.statusCode == 401 || failure.statusCode == 403;
}
} // namespace

AuthState::AuthState(QString serviceOrigin, QObject *parent)
    : QObject(parent)
    , m_client(std::make_unique<ApiClient>(std::move(serviceOrigin)))
{
    m_client->onUnauthorized = [this]() { return _handleUnauthorized(); };
    m_sessionRetry.setSingleShot(true);
    connect(&m_sessionRetry, &QTimer::timeout, this, [this] { spawn(_recheckSession()); });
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
    bool keepToken = false;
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
        if (self) {
            m_error = e.statusCode == 401 ? kSessionExpiredText : e.message;
            keepToken = !refusesSession(e);
        }
    } catch (...) {
        // Any other failure leaves the error line as it was; the session is cleared below.
    }
    if (!self)
        co_return;
    if (!m_user && m_client->token && !keepToken) {
        m_client->token.reset();
        co_await removeStoredToken();
        if (!self)
            co_return;
    }
    m_ready = true;
    if (!m_user && keepToken)
        m_sessionRetry.start(sessionRetryInterval);
    emit changed();
}

QCoro::Task<> AuthState::_recheckSession()
{
    if (m_user || m_signingIn || !m_client->token)
        co_return;
    QPointer<AuthState> self(this);
    m_checkingSession = true;
    std::optional<AppUser> user;
    std::optional<ApiException> failure;
    try {
        user = co_await m_client->me();
    } catch (const ApiException &e) {
        failure = e;
    } catch (...) {
    }
    if (!self)
        co_return;
    m_checkingSession = false;
    emit _sessionCheckFinished();
    if (m_user || m_signingIn)
        co_return; // a sign-in has taken over
    if (user) {
        m_user = user;
        m_error.reset();
        emit changed();
        co_return;
    }
    if (failure && refusesSession(*failure)) {
        m_error = failure->statusCode == 401 ? kSessionExpiredText : failure->message;
        m_client->token.reset();
        co_await removeStoredToken();
        if (self)
            emit changed();
        co_return;
    }
    if (failure && m_error != failure->message) {
        m_error = failure->message;
        emit changed();
    }
    m_sessionRetry.start(sessionRetryInterval);
}

QCoro::Task<> AuthState::login(QString email, QString password)
{
    QPointer<AuthState> self(this);
    m_error.reset();
    m_signingIn = true;
    m_sessionRetry.stop();
    emit changed();
    // A session check still under way could answer 401 for the old token after this
    // sign-in has stored its new one; let it end first.
    if (m_checkingSession)
        co_await waitForSignal(this, &AuthState::_sessionCheckFinished, m_client->requestTimeout + std::chrono::seconds(5));
    try {
        if (!self)
            co_return;
        const LoginResult result = co_await m_client->login(email, password);
        const bool remembered = co_await m_secureStore.write(tokenKey, result.token);
        if (!self)
            co_return;
        // Signing in goes on without the keychain; the operator only learns why the next
        // start asks again.
        if (!remembered)
            m_notice = kNotRemembered;
        m_signingIn = false;
        m_user = result.user;
        emit changed();
    } catch (const ApiException &e) {
        if (self) {
            m_signingIn = false;
            m_error = e.message;
            if (m_client->token)
                m_sessionRetry.start(sessionRetryInterval);
            emit changed();
        }
        throw;
    } catch (...) {
        if (self) {
            m_signingIn = false;
            if (m_client->token)
                m_sessionRetry.start(sessionRetryInterval);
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
        m_error = kSessionExpiredText;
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
