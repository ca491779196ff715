/*
 * Downloads one model at a time over HTTP into a ".part" file, hashing the bytes as they are
 * written. start() opens the file and sends the request, take() handles each arriving block, and
 * finish() checks the result and renames the file. Failures after the request go through fail(),
 * which cleans up before it reports. A non-null m_reply is what marks a download as running, so
 * each ending clears it before emitting its signal.
 */
#include "media/speech_model_download.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>

namespace korvel {

namespace {

const QString kNoConnection = QStringLiteral(
    "The speech model could not be downloaded: the model site could not be reached. Check the internet "
    "connection and try again.");
const QString kBroken = QStringLiteral(
    "The speech model download broke off before it was complete. Try again.");
const QString kDamaged = QStringLiteral(
    "The downloaded speech model was damaged, so it was not kept. Try again.");
// %1 is filled with the model's size text when the message is sent.
const QString kNotSaved = QStringLiteral(
    "The speech model could not be saved on this computer. Check that the disk has %1 free and try again.");

QString refusalText(int status)
{
    return QStringLiteral("The model site did not send the speech model (error %1). Try again later.")
        .arg(status);
}

} // namespace

SpeechModelDownload::SpeechModelDownload(std::optional<QString> base, QObject *parent)
    : QObject(parent)
    , m_base(std::move(base))
{
}

SpeechModelDownload &SpeechModelDownload::shared()
{
    // The QPointer turns null when the application object deletes its child, so a later call makes
    // a new instance instead of returning a dangling one.
    static QPointer<SpeechModelDownload> instance;
    if (!instance)
        instance = new SpeechModelDownload(std::nullopt, QCoreApplication::instance());
    return *instance;
}

SpeechModelDownload::~SpeechModelDownload()
{
    cancel();
}

void SpeechModelDownload::start(const SpeechModelKind &kind)
{
    // Closes and removes an earlier partial file before m_part is given its new name.
    cancel();
    m_kind = kind;
    m_received = 0;
    m_total = kind.bytes;
    m_hash.reset();
    const QString target = SpeechModel::cachedFile(kind);
    QDir().mkpath(QFileInfo(target).path());
    m_part.setFileName(target + QStringLiteral(".part"));
    if (!m_part.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // Reported once the caller has had a chance to connect, as every other outcome is.
        QMetaObject::invokeMethod(this, [this] { emit failed(kNotSaved.arg(m_kind.sizeText())); },
                                  Qt::QueuedConnection);
        return;
    }
    // The base and the file name are joined as they are, so a base has to bring its own trailing
    // slash. An empty one means the hub's address.
    const QString base = m_base.value_or(qEnvironmentVariable("KORVEL_SPEECH_MODEL_HUB"));
    QNetworkRequest request(QUrl(base.isEmpty() ? kind.hubUrl : base + kind.fileName));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    m_reply = m_network.get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, &SpeechModelDownload::take);
    connect(m_reply, &QNetworkReply::finished, this, &SpeechModelDownload::finish);
    emit progress(0, m_total);
}

void SpeechModelDownload::cancel()
{
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        // Cleared and disconnected before abort(), which emits finished() at once and would
        // otherwise run finish() for a cancelled download.
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    discard();
}

void SpeechModelDownload::take()
{
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300)
        return; // an error page: finish() reports it
    const QByteArray block = m_reply->readAll();
    // A short write, as on a full disk, ends the download here; fail() has then cleared m_reply.
    if (m_part.write(block) != block.size()) {
        fail(kNotSaved.arg(m_kind.sizeText()));
        return;
    }
    m_hash.addData(block);
    m_received += block.size();
    const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    // Without an announced length the listed size stays as the total.
    if (announced > 0)
        m_total = announced;
    emit progress(m_received, m_total);
}

void SpeechModelDownload::finish()
{
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = m_reply->error();
    // Tested before the network error, because Qt reports an HTTP refusal such as 404 as an error
    // as well, and the status says more. It is 0 when no response came.
    if (status >= 300) {
        fail(refusalText(status));
        return;
    }
    if (error != QNetworkReply::NoError) {
        // Reached and then cut off, or never reached at all.
        fail(m_received > 0 || status > 0 ? kBroken : kNoConnection);
        return;
    }
    take(); // whatever came with the end
    // take() may have failed on the last block and already reported it.
    if (!m_reply)
        return;
    const QString target = SpeechModel::cachedFile(m_kind);
    // Buffered bytes can still fail to reach the disk, so this comes before the file is accepted.
    if (!m_part.flush()) {
        fail(kNotSaved.arg(m_kind.sizeText()));
        return;
    }
    m_part.close();
    if (QString::fromLatin1(m_hash.result().toHex()) != m_kind.sha1.toLower()) {
        fail(kDamaged);
        return;
    }
    // QFile::rename() does not overwrite. An older model is removed only now, once the new one's
    // hash has matched.
    QFile::remove(target);
    if (!m_part.rename(target)) {
        fail(kNotSaved.arg(m_kind.sizeText()));
        return;
    }
    m_reply->deleteLater();
    m_reply = nullptr;
    emit finished(target);
}

void SpeechModelDownload::fail(const QString &operatorText)
{
    // Cleaning up first lets a slot connected to failed() call start() again without its new
    // download being cancelled.
    cancel();
    emit failed(operatorText);
}

void SpeechModelDownload::discard()
{
    if (m_part.isOpen())
        m_part.close();
    // After a successful rename m_part carries the model's final name, so the suffix test keeps a
    // later cancel() or the destructor from deleting the finished model.
    if (!m_part.fileName().isEmpty() && m_part.fileName().endsWith(QStringLiteral(".part")))
        m_part.remove();
}

} // namespace korvel
