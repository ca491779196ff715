#include "console/console_controller.h"

#include "services/async.h"

#include <QPointer>

namespace korvel {

namespace {

const char *const kAccessDenied =
    "Microphone access is denied. Enable it in System Settings → Privacy & Security → Microphone.";

} // namespace

QCoro::Task<> ConsoleController::_enableMic()
{
    QPointer<ConsoleController> self(this);
    busy = true;
    errorText.reset();
    statusText = QStringLiteral("Arming microphone…");
    notify();
    try {
        if (!co_await mixer.ensureMicAccess(true))
            throw std::runtime_error(kAccessDenied);
        co_await armSavedOrDefault();
        co_await mixer.listDevices();
        co_await mixer.listOutputs();
        if (!self)
            co_return;
        errorText.reset();
        statusText = QStringLiteral("Standby — mixer armed. Queue tracks, then go live.");
    } catch (...) {
        if (!self)
            co_return;
        errorText = operatorText(std::current_exception());
    }
    if (!self)
        co_return;
    busy = false;
    notify();
}

QCoro::Task<> ConsoleController::_selectMic(std::optional<QString> deviceId)
{
    if (!deviceId)
        co_return;
    QPointer<ConsoleController> self(this);
    try {
        if (*deviceId != QLatin1String("none")) {
            const bool prompt = mixer.micPermission == QLatin1String("notDetermined");
            if (!co_await mixer.ensureMicAccess(prompt))
                throw std::runtime_error(kAccessDenied);
        }
        co_await mixer.setInputDevice(*deviceId);
        if (!self)
            co_return;
        errorText.reset();
    } catch (...) {
        if (!self)
            co_return;
        // A device's platform failure shows as its message alone.
        errorText = operatorText(std::current_exception());
    }
    notify();
}

QCoro::Task<> ConsoleController::_reloadDevices()
{
    co_await changeDevices(std::nullopt);
}

QCoro::Task<> ConsoleController::_selectOutput(QString deviceId)
{
    co_await changeDevices(std::move(deviceId));
}

// Chooses the output device, or with none reloads both device lists.
QCoro::Task<> ConsoleController::changeDevices(std::optional<QString> outputId)
{
    QPointer<ConsoleController> self(this);
    try {
        if (outputId)
            co_await mixer.setOutputDevice(*outputId);
        else
            co_await mixer.reloadDevices();
        if (!self)
            co_return;
        errorText.reset();
    } catch (...) {
        if (!self)
            co_return;
        errorText = operatorText(std::current_exception());
    }
    notify();
}

} // namespace korvel
