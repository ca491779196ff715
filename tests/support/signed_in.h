#pragma once
// The console's tests start where the operator stands after signing in.

#include "await.h"
#include "dev_service.h"
#include "plain_sound.h"

#include "broadcast/mixer_bridge.h"
#include "console/console_controller.h"
#include "services/api_client.h"
#include "services/auth_state.h"
#include "services/studio_tutorial_store.h"

#include <memory>

namespace korvel::test {

// What the console says once the engine is up and the microphone armed, not live.
inline const QString kStandby = QStringLiteral("Standby — mixer armed. Queue tracks, then go live.");

// The demo operator signed in to `service`: no saved microphone, faders at unity, the
// program's filters and dynamics off, no remembered stream, and the tour already seen.
inline std::unique_ptr<AuthState> signedInOperator(const DevService &service)
{
    auto auth = std::make_unique<AuthState>(service.origin());
    auth->preferences().remove(MixerBridge::micDeviceKey);
    plainSound(auth->preferences());
    for (const QString &fader :
         {MixerBridge::micGainKey, MixerBridge::playlistGainKey, MixerBridge::masterGainKey})
        auth->preferences().remove(fader);
    auth->rememberStreamUuid(QString());
    auth->preferences().setText(StudioTutorialStore::completedKey, QStringLiteral("true"));
    wait(auth->login(DevService::demoEmail(), DevService::demoPassword()));
    return auth;
}

// The demo operator's stream as the service's creator home names it: where the engine's
// tests publish to ("/whip/" and this).
inline QString demoStreamUuid(DevService &service)
{
    ApiClient client(service.origin());
    client.token = service.loginDemo();
    return wait(client.creatorHome()).stream->uuid;
}

// Stand-ins for the desktop's dialogs answer at once.
template <typename T>
QCoro::Task<T> answered(T value)
{
    co_return value;
}

inline QCoro::Task<> answered()
{
    co_return;
}

// A desktop whose every question of the broadcast is answered yes: nobody sits at the test.
inline ConsolePlatform answeringYes()
{
    ConsolePlatform platform;
    platform.confirmStop = [](QString, QString, QString, QString) { return answered(true); };
    platform.confirmRemoval = [](QString, QString) { return answered(true); };
    return platform;
}

} // namespace korvel::test
