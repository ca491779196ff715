#include "platform/secure_store.h"

#include <qt6keychain/keychain.h>

#include "core/signal_wait.h"

namespace korvel {
namespace {

// Runs a job and waits for it within the limit. The job deletes itself when it finishes,
// so a job that never answers is simply left behind, not destroyed under the backend.
QCoro::Task<std::optional<QKeychain::Error>> run(QKeychain::Job *job, std::chrono::milliseconds limit)
{
    auto error = std::make_shared<std::optional<QKeychain::Error>>();
    QObject::connect(job, &QKeychain::Job::finished, job, [error, job] { *error = job->error(); });
    job->setAutoDelete(true);
    job->start(); // answers later, from the event loop
    if (!co_await waitForSignal(job, &QKeychain::Job::finished, limit))
        co_return std::nullopt;
    co_return *error;
}

bool backendMissing(QKeychain::Error error)
{
    return error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented
        || error == QKeychain::AccessDeniedByUser || error == QKeychain::AccessDenied;
}

} // namespace

SecureStore::SecureStore(QString service, std::chrono::milliseconds limit)
    : m_service(std::move(service))
    , m_limit(limit)
{
}

QCoro::Task<std::optional<QString>> SecureStore::read(QString key)
{
    if (!m_available)
        co_return std::nullopt;
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    QString value;
    QObject guard; // cuts the connection if this wait gives up before the job answers
    QObject::connect(job, &QKeychain::Job::finished, &guard, [job, &value] {
        if (job->error() == QKeychain::NoError)
            value = job->textData();
    });
    const auto error = co_await run(job, m_limit);
    if (!error || backendMissing(*error)) {
        m_available = false;
        co_return std::nullopt;
    }
    if (*error != QKeychain::NoError)
        co_return std::nullopt;
    co_return value;
}

QCoro::Task<bool> SecureStore::write(QString key, QString value)
{
    if (!m_available)
        co_return false;
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(value);
    const auto error = co_await run(job, m_limit);
    if (!error || backendMissing(*error))
        m_available = false;
    co_return error && *error == QKeychain::NoError;
}

QCoro::Task<bool> SecureStore::remove(QString key)
{
    if (!m_available)
        co_return false;
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    const auto error = co_await run(job, m_limit);
    if (!error || backendMissing(*error))
        m_available = false;
    co_return error && (*error == QKeychain::NoError || *error == QKeychain::EntryNotFound);
}

} // namespace korvel
