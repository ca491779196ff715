#include "platform/secure_store.h"

#include <qt6keychain/keychain.h>

#include "core/signal_wait.h"

#include <QCoreApplication>
#include <QThread>

namespace korvel {
namespace {

// The jobs run on a thread of their own: the Secret Service's handshake (a bus connection
// of its own, a key exchange, several round trips) then goes on while the window is built
// and painted, not after. Every job runs there, so QtKeychain and libsecret only ever
// see that one thread.
QThread *keychainThread()
{
    static QThread *const thread = [] {
        auto *t = new QThread;
        t->setObjectName(QStringLiteral("keychain"));
        t->start();
        // A job that never answered is left behind with it.
        qAddPostRoutine([] {
            thread->quit();
            thread->wait(std::chrono::seconds(1));
        });
        return t;
    }();
    return thread;
}

struct Outcome
{
    QKeychain::Error error = QKeychain::NoError;
    QString text;
};

// Runs a job and waits for it within the limit. The job deletes itself when it finishes,
// so a job that never answers is simply left behind, not destroyed under the backend.
QCoro::Task<std::optional<Outcome>> run(QKeychain::Job *job, std::chrono::milliseconds limit)
{
    auto outcome = std::make_shared<Outcome>();
    // Read on the job's thread as it finishes: the job may be gone by the time this wait resumes.
    QObject::connect(job, &QKeychain::Job::finished, job, [outcome, job] {
        outcome->error = job->error();
        if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(job); read && job->error() == QKeychain::NoError)
            outcome->text = read->textData();
    });
    job->setAutoDelete(true);
    job->moveToThread(keychainThread());
    // Waiting before it starts: the other thread may finish it at once.
    auto finished = waitForSignalFromThread(job, &QKeychain::Job::finished, limit);
    job->start();
    if (!co_await std::move(finished))
        co_return std::nullopt;
    co_return *outcome;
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
    const auto outcome = co_await run(job, m_limit);
    if (!outcome || backendMissing(outcome->error)) {
        m_available = false;
        co_return std::nullopt;
    }
    if (outcome->error != QKeychain::NoError)
        co_return std::nullopt;
    co_return outcome->text;
}

QCoro::Task<bool> SecureStore::write(QString key, QString value)
{
    if (!m_available)
        co_return false;
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(value);
    const auto outcome = co_await run(job, m_limit);
    if (!outcome || backendMissing(outcome->error))
        m_available = false;
    co_return outcome && outcome->error == QKeychain::NoError;
}

QCoro::Task<bool> SecureStore::remove(QString key)
{
    if (!m_available)
        co_return false;
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    const auto outcome = co_await run(job, m_limit);
    if (!outcome || backendMissing(outcome->error))
        m_available = false;
    co_return outcome && (outcome->error == QKeychain::NoError || outcome->error == QKeychain::EntryNotFound);
}

} // namespace korvel
