#include "services/async.h"

#include "core/lifeline.h"
#include "models/json_reading.h"
#include "platform/platform_error.h"
#include "services/api_client.h"

namespace korvel {

std::optional<QString> failureText(std::exception_ptr failure)
{
    if (!failure)
        return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &e) {
        return e.message;
    } catch (const PlatformError &e) {
        return e.message;
    } catch (const std::exception &e) {
        QString text = QString::fromUtf8(e.what());
        const qsizetype at = text.indexOf(QStringLiteral("Exception: "));
        if (at >= 0)
            text.remove(at, 11);
        return text;
    } catch (...) {
        return std::nullopt;
    }
}

QString operatorText(std::exception_ptr failure)
{
    return failureText(failure).value_or(QStringLiteral("Something went wrong."));
}

namespace {
QCoro::Task<> guarded(QCoro::Task<> task, std::function<void(const QString &)> onFailure)
{
    try {
        co_await std::move(task);
    } catch (const Discarded &) {
        // Its owner is gone: there is nobody left to tell.
    } catch (...) {
        if (onFailure)
            onFailure(operatorText(std::current_exception()));
    }
}
} // namespace

void spawn(QCoro::Task<> task, std::function<void(const QString &)> onFailure)
{
    // QCoro tasks run eagerly and finish on their own once their handle is dropped.
    guarded(std::move(task), std::move(onFailure));
}

} // namespace korvel
