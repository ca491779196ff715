/*
 * Arms the microphone and switches input and output devices through the mixer, reporting the
 * outcome on the console's message lines. Each operation catches its own failures and turns them
 * into operator text, so a caller waiting on one sees it finish normally. Choosing an output and
 * reloading the lists share changeDevices, told apart by whether an id is given.
 */
#include "console/console_controller.h"

#include "platform/system_texts.h"
#include "services/async.h"


namespace korvel {

QCoro::Task<> ConsoleController::_enableMic()
{
    const Lifeline life(this);
    m_busy = true;
    errorText.reset();
    statusText = QStringLiteral("Arming microphone…");
    notify({});
    try {
        // A refusal is thrown so that it skips the arming and lands on the error line like a
        // device failure.
        if (!co_await life(mixer.ensureMicAccess(true)))
            throw std::runtime_error(micAccessDeniedText().toStdString());
        co_await life(armSavedOrDefault());
        co_await life(mixer.listDevices());
        co_await life(mixer.listOutputs());
        errorText.reset();
        statusText = QStringLiteral("Standby — mixer armed. Queue tracks, then go live.");
    } catch (const std::exception &) {
        errorText = operatorText(std::current_exception());
    }
    // Lowered after the catch, so that success and failure both release the screen.
    m_busy = false;
    notify({});
}

QCoro::Task<> ConsoleController::_selectMic(std::optional<QString> deviceId)
{
    if (!deviceId)
        co_return;
    const Lifeline life(this);
    try {
        // "none" needs no access to a microphone, so it can be chosen even when permission was
        // denied.
        if (*deviceId != QLatin1String("none")) {
            // The system is asked to prompt only while the operator has not yet decided.
            const bool prompt = mixer.micPermission == QLatin1String("notDetermined");
            if (!co_await life(mixer.ensureMicAccess(prompt)))
                throw std::runtime_error(micAccessDeniedText().toStdString());
        }
        // An earlier error is cleared only once the device has been taken. On air or with a resume
        // pending, a real device leaves the status line as it was.
        co_await life(mixer.setInputDevice(*deviceId));
        errorText.reset();
        // Go live greys out: the line says why rather than keeping an older status.
        if (*deviceId == QLatin1String("none"))
            statusText = QStringLiteral("No microphone: choose one in SOURCE to go live.");
        else if (!onAir() && !m_resumePending)
            statusText = QStringLiteral("Standby — mixer armed. Queue tracks, then go live.");
    } catch (const std::exception &) {
        // A device's platform failure shows as its message alone.
        errorText = operatorText(std::current_exception());
    }
    notify({});
}

QCoro::Task<> ConsoleController::_reloadDevices()
{
    const Lifeline life(this);
    co_await life(changeDevices(std::nullopt));
}

QCoro::Task<> ConsoleController::_selectOutput(QString deviceId)
{
    const Lifeline life(this);
    co_await life(changeDevices(std::move(deviceId)));
}

// Chooses the output device, or with none reloads both device lists.
QCoro::Task<> ConsoleController::changeDevices(std::optional<QString> outputId)
{
    const Lifeline life(this);
    try {
        if (outputId)
            co_await life(mixer.setOutputDevice(*outputId));
        else
            co_await life(mixer.reloadDevices());
        errorText.reset();
    } catch (const std::exception &) {
        errorText = operatorText(std::current_exception());
    }
    notify({});
}

} // namespace korvel
