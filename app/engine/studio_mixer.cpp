#include "engine/studio_mixer.h"

#include "engine/capture_stream.h"
#include "engine/device_catalog.h"
#include "engine/mic_chain.h"
#include "engine/opus_sdp.h"
#include "engine/whip_publisher.h"
#include "platform/platform_error.h"
#include "services/service_config.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <QCoroNetworkReply>

namespace korvel {
namespace {

Json deviceEntry(const QString &id, const QString &label)
{
    Json entry = Json::object();
    entry["deviceId"] = id.toStdString();
    entry["label"] = label.toStdString();
    return entry;
}

Json optionalText(const std::optional<QString> &text)
{
    return text ? Json(text->toStdString()) : Json(nullptr);
}

bool loopbackIceWanted()
{
    return qEnvironmentVariable("KORVEL_ICE_LOOPBACK") == QLatin1String("1");
}

} // namespace

Json studioCleanAudioConstraints()
{
    Json constraints = Json::object();
    constraints["echoCancellation"] = false;
    constraints["noiseSuppression"] = false;
    constraints["autoGainControl"] = false;
    constraints["channelCount"] = Json{{"ideal", 2}};
    constraints["sampleRate"] = Json{{"ideal", 48000}};
    constraints["googEchoCancellation"] = false;
    constraints["googNoiseSuppression"] = false;
    constraints["googAutoGainControl"] = false;
    constraints["googHighpassFilter"] = false;
    return constraints;
}

StudioMixer::StudioMixer(Report onMessage, QObject *parent)
    : QObject(parent)
    , m_onMessage(std::move(onMessage))
    , m_http(std::make_shared<QNetworkAccessManager>())
{
    gst::ensureInitialized();
}

StudioMixer::~StudioMixer()
{
    // Branches and captures leave the chain before the chain goes.
    m_peerConnection.reset();
    m_micStream.reset();
    m_chain.reset();
}

void StudioMixer::report(Json message) const
{
    if (m_onMessage)
        m_onMessage(message);
}

DeviceCatalog &StudioMixer::devices()
{
    if (!m_devices)
        m_devices = std::make_unique<DeviceCatalog>();
    return *m_devices;
}

// ---- capture and devices --------------------------------------------------------------

QCoro::Task<> StudioMixer::start()
{
    // Paid now, not when the operator goes live.
    prepareDtlsCertificate();
    report(Json{{"type", "ready"}});
    report(Json{{"type", "status"}, {"message", "Windows mixer ready — enable microphone"}});
    co_await listDevices();
    co_await listOutputs();
}

Json StudioMixer::_audioConstraints(const std::optional<QString> &deviceId) const
{
    Json constraints = studioCleanAudioConstraints();
    if (deviceId && !deviceId->isEmpty() && *deviceId != QLatin1String("default"))
        constraints["deviceId"] = deviceId->toStdString();
    return constraints;
}

MicChain &StudioMixer::chain()
{
    if (!m_chain) {
        m_chain = std::make_unique<MicChain>();
        m_chain->onLevel = [this](double peak) {
            // Until the program mix exists, the master meter shows the microphone.
            report(Json{{"type", "levels"}, {"master", peak}, {"mic", peak}, {"playlist", 0}});
        };
        m_chain->onError = [this](const QString &message) {
            report(Json{{"type", "error"}, {"message", message.toStdString()}});
        };
    }
    return *m_chain;
}

std::unique_ptr<CaptureStream> StudioMixer::capture(const Json &constraints)
{
    return CaptureStream::open(constraints, devices(), chain());
}

QCoro::Task<> StudioMixer::armMic(std::optional<QString> deviceId)
{
    auto stream = capture(_audioConstraints(deviceId));
    co_await _replaceMicStream(std::move(stream));
    m_micPermission = QStringLiteral("authorized");
    m_inputDeviceId = deviceId ? deviceId : (m_inputDeviceId ? m_inputDeviceId : QStringLiteral("default"));
    report(Json{{"type", "devices"}, {"inputs", _inputPayload()}, {"selected", optionalText(m_inputDeviceId)}});
}

QCoro::Task<> StudioMixer::_replaceMicStream(std::unique_ptr<CaptureStream> stream)
{
    // A new capture is already running into the chain; the old one only has to stop.
    if (m_micStream)
        m_micStream->stop();
    m_micStream = std::move(stream);
    co_return;
}

QCoro::Task<bool> StudioMixer::requestMicAccess()
{
    try {
        co_await _replaceMicStream(capture(studioCleanAudioConstraints()));
        m_micPermission = QStringLiteral("authorized");
        report(Json{{"type", "status"}, {"message", "Standby — mixer armed. Queue tracks, then go live."}});
        co_await listDevices();
        co_return true;
    } catch (...) {
        m_micPermission = QStringLiteral("denied");
        co_return false;
    }
}

QCoro::Task<QString> StudioMixer::refreshMicPermission()
{
    co_return m_micPermission;
}

Json StudioMixer::_inputPayload()
{
    Json inputs = Json::array();
    inputs.push_back(deviceEntry(QStringLiteral("default"), QStringLiteral("System default microphone")));
    inputs.push_back(deviceEntry(QStringLiteral("none"), QStringLiteral("None")));
    for (const auto &device : devices().inputs())
        inputs.push_back(deviceEntry(device.id, device.label.isEmpty() ? QStringLiteral("Microphone") : device.label));
    return inputs;
}

QCoro::Task<> StudioMixer::listDevices()
{
    report(Json{{"type", "devices"}, {"inputs", _inputPayload()}, {"selected", optionalText(m_inputDeviceId)}});
    co_return;
}

QCoro::Task<> StudioMixer::listOutputs()
{
    Json outputs = Json::array();
    outputs.push_back(deviceEntry(QStringLiteral("default"), QStringLiteral("System default")));
    for (const auto &device : devices().outputs())
        outputs.push_back(deviceEntry(device.id, device.label.isEmpty() ? device.id : device.label));
    report(Json{{"type", "outputs"}, {"outputs", outputs}, {"selected", m_outputDeviceId.toStdString()}});
    co_return;
}

QCoro::Task<> StudioMixer::setInputDevice(QString deviceId)
{
    m_inputDeviceId = deviceId;
    if (deviceId == QLatin1String("none")) {
        co_await _replaceMicStream(nullptr);
        co_return;
    }
    // The publish branch hangs off the mic chain, not the capture: while live, the new
    // input goes out on the same connection with no switch to make.
    co_await armMic(deviceId);
}

QCoro::Task<> StudioMixer::setOutputDevice(QString deviceId)
{
    m_outputDeviceId = deviceId;
    Json outputs = Json::array();
    outputs.push_back(deviceEntry(QStringLiteral("default"), QStringLiteral("System default")));
    report(Json{{"type", "outputs"}, {"outputs", outputs}, {"selected", deviceId.toStdString()}});
    co_return;
}

QCoro::Task<> StudioMixer::reloadDevices()
{
    co_await listDevices();
    co_await listOutputs();
}

// ---- publishing -------------------------------------------------------------------------

QCoro::Task<> StudioMixer::goLive(QString whipUrl)
{
    QPointer<StudioMixer> self(this);
    co_await stopPublish();
    if (!m_micStream)
        co_await armMic(m_inputDeviceId);
    if (!m_micStream)
        throw std::runtime_error("Arm a microphone in SOURCE before going live.");
    report(Json{{"type", "publish"}, {"state", "connecting"}});

    m_peerConnection = std::make_unique<WhipPublisher>(
        chain(), WhipPublisher::Options{ServiceConfig::stunUrl(), loopbackIceWanted()});
    WhipPublisher *peer = m_peerConnection.get();
    QPointer<WhipPublisher> alive(peer);
    const QString offer = co_await peer->createOffer();
    if (!alive)
        throw std::runtime_error("Publishing was stopped.");
    co_await peer->setLocalDescription(preferHighQualityOpus(offer));
    if (!alive)
        throw std::runtime_error("Publishing was stopped.");
    co_await peer->waitForIce(std::chrono::seconds(2));
    if (!alive)
        throw std::runtime_error("Publishing was stopped.");
    const QString local = peer->localDescription();
    if (local.isEmpty())
        throw std::runtime_error("No local session description yet");

    const QUrl url(whipUrl);
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/sdp");
    request.setRawHeader("Accept", "application/sdp");
    request.setTransferTimeout(30000);
    const auto http = m_http; // the reply's manager outlives this wait
    QNetworkReply *reply = http->post(request, local.toUtf8());
    co_await qCoro(reply).waitForFinished();
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        throw std::runtime_error(reply->errorString().toStdString());
    if (status < 200 || status > 299)
        throw std::runtime_error(QStringLiteral("WHIP failed (%1)").arg(status).toStdString());
    const QByteArray answer = reply->readAll();
    if (!self)
        co_return;
    const QByteArray location = reply->rawHeader("Location");
    if (!location.isEmpty())
        m_whipResourceUrl = url.resolved(QUrl(QString::fromUtf8(location))).toString();
    if (!alive)
        throw std::runtime_error("Publishing was stopped.");
    co_await peer->setRemoteAnswer(QString::fromUtf8(answer));
    if (!self)
        co_return;
    m_linkState = QStringLiteral("connected");
    report(Json{{"type", "publish"}, {"state", "connected"}});
}

QCoro::Task<> StudioMixer::stopPublish()
{
    QPointer<StudioMixer> self(this);
    const std::optional<QString> resource = std::exchange(m_whipResourceUrl, std::nullopt);
    if (resource) {
        const QUrl url(*resource);
        if (url.isValid() && !url.scheme().isEmpty()) {
            QNetworkRequest request(url);
            request.setTransferTimeout(10000);
            const auto http = m_http;
            QNetworkReply *reply = http->deleteResource(request);
            co_await qCoro(reply).waitForFinished(); // any answer, or none, is fine
            reply->deleteLater();
            if (!self)
                co_return;
        }
    }
    if (m_peerConnection) {
        m_peerConnection->close();
        m_peerConnection.reset();
    }
    m_linkState = QStringLiteral("idle");
    report(Json{{"type", "publish"}, {"state", "idle"}});
}

QCoro::Task<> StudioMixer::dispose()
{
    QPointer<StudioMixer> self(this);
    co_await stopPublish();
    if (!self)
        co_return;
    co_await clearTracks();
    if (!self)
        co_return;
    co_await _replaceMicStream(nullptr);
}

QCoro::Task<> StudioMixer::clearTracks()
{
    co_return;
}

} // namespace korvel
