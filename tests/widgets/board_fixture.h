/*
 * Gives widget tests a signed-in client of a DevService together with a speech recogniser driven
 * by hand. BoardFixture logs in first, because the stream uuid it keeps comes from an API call
 * made with that token; its two queries then read the service's own state and request log, so a
 * test can check what really arrived there. FedRecognizer turns on one listening flag: listen()
 * raises it, and stop(), cancel() or a final hear() lowers it through endUtterance(), with each
 * change announced by the status signal.
 */
#pragma once
// The church board's panels against the local service, and a recogniser the test speaks
// through.

#include "await.h"
#include "dev_service.h"
#include "signed_in.h"

#include "broadcast/mixer_bridge.h"
#include "media/speech_recognizer.h"
#include "platform/preferences.h"
#include "services/api_client.h"
#include "services/live_board_sync.h"

#include <QPushButton>
#include <QtTest>

#include <memory>

namespace korvel::test {

// Stands in for the platform recogniser: the test decides what it hears and when.
class FedRecognizer : public SpeechRecognizer
{
    Q_OBJECT
public:
    bool available = true;
    bool failToLoad = false;
    bool refuseToListen = false; // listen() returns without listening
    int listens = 0;
    int stops = 0;
    int cancels = 0;
    int reloads = 0; // of the speech model

    void setAudioSource(SpeechAudioSource *) override {}
    QCoro::Task<bool> initialize() override
    {
        // Inside a coroutine the throw is kept in the task and reaches whoever awaits it, unlike
        // the plain false that comes from available = false.
        if (failToLoad)
            throw std::runtime_error("model missing");
        co_return available;
    }
    QCoro::Task<> setVoice(QString adaptation) override
    {
        m_voice = adaptation;
        co_return;
    }
    QString voice() const override { return m_voice; }
    QCoro::Task<> reloadModel() override
    {
        ++reloads;
        co_return;
    }
    QCoro::Task<> listen(SpeechListenOptions) override
    {
        ++listens;
        if (refuseToListen)
            co_return;
        m_listening = true;
        emit status(QStringLiteral("listening"));
    }
    bool isListening() const override { return m_listening; }
    QCoro::Task<> stop() override
    {
        ++stops;
        endUtterance(QStringLiteral("notListening"));
        co_return;
    }
    QCoro::Task<> cancel() override
    {
        ++cancels;
        endUtterance(QStringLiteral("notListening"));
        co_return;
    }

    // What a recogniser does after a spoken sentence: the words, then "done".
    void hear(const QString &words, bool final = true)
    {
        emit result(words, final);
        if (final)
            endUtterance(QStringLiteral("done"));
    }
    void fail(const QString &message, bool permanent)
    {
        // The listening flag and the status stay as they were; lowering them is left to stop(),
        // cancel() or a final hear().
        emit error(message, permanent);
    }

private:
    void endUtterance(const QString &statusText)
    {
        // A stop() after a final hear() is still counted, but sends no second status.
        if (!m_listening)
            return;
        m_listening = false;
        emit status(statusText);
    }
    bool m_listening = false;
    QString m_voice;
};

// One signed-in client of the local service, the demo stream and a board notifier.
struct BoardFixture {
    DevService &service;
    ApiClient api;
    QString uuid;
    LiveBoardSync sync;
    Preferences preferences;
    // Built from preferences, so it must stay declared after it.
    MixerBridge mixer{preferences};

    explicit BoardFixture(DevService &s)
        : service(s)
        , api(s.origin())
    {
        api.token = s.loginDemo();
        uuid = wait(api.creatorHome()).stream->uuid;
    }

    nlohmann::ordered_json demoStream() const
    {
        const nlohmann::ordered_json state = service.state();
        for (const auto &stream : state.at("streams")) {
            if (QString::fromStdString(stream.at("uuid").get<std::string>()) == uuid)
                return stream;
        }
        // Becomes a JSON null, which a caller can tell with is_null().
        return nullptr;
    }

    int requestsTo(const QString &method, const QString &pathEnd) const
    {
        int n = 0;
        const nlohmann::ordered_json requests = service.requests();
        for (const auto &r : requests) {
            // Matching on the end lets a test leave out the front of the path.
            if (QString::fromStdString(r.at("method").get<std::string>()) == method
                && QString::fromStdString(r.at("path").get<std::string>()).endsWith(pathEnd))
                ++n;
        }
        return n;
    }
};

template <typename W>
QPushButton *button(W &panel, const char *name)
{
    auto *b = panel.template findChild<QPushButton *>(QLatin1String(name));
    if (!b)
        qFatal("no button %s", name);
    return b;
}

} // namespace korvel::test
