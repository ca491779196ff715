/*
 * Keeps learned voices on disk, one folder each, holding only the root path in memory, so lookups
 * read the disk afresh. A new voice passes through prepare(), which picks an id and path, then has
 * its model files written there, and keep() adds the description last. Until then find() does not
 * see it, and neither do all(), nameProblem() and remove(), which rest on find().
 */
#include "media/learned_voices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>

namespace korvel {

namespace {

const QString kDescription = QStringLiteral("voice.json");

// SpeechDecoder throws on a voice folder that lacks either file.
bool holdsModelFiles(const QDir &dir)
{
    return QFileInfo::exists(dir.filePath(QStringLiteral("means")))
           && QFileInfo::exists(dir.filePath(QStringLiteral("variances")));
}
constexpr qsizetype kLongestName = 60;

} // namespace

LearnedVoices::LearnedVoices(QString folder)
    : m_folder(std::move(folder))
{
}

QString LearnedVoices::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/KorvelStudio/voices");
}

std::optional<LearnedVoice> LearnedVoices::find(const QString &id) const
{
    // Ids come back from preferences: only a plain folder name inside ours is one.
    if (id.isEmpty() || id.contains(u'/') || id.contains(u'\\') || id.startsWith(u'.'))
        return std::nullopt;
    const QDir dir(QDir(m_folder).filePath(id));
    QFile description(dir.filePath(kDescription));
    if (!description.open(QIODevice::ReadOnly) || !holdsModelFiles(dir))
        return std::nullopt;
    // Broken JSON yields an empty object, so it ends at the empty name check below.
    const QJsonObject o = QJsonDocument::fromJson(description.readAll()).object();
    const QString name = o.value(QStringLiteral("name")).toString().trimmed();
    if (name.isEmpty())
        return std::nullopt;
    // Only the name is required: a missing date comes back invalid and a missing count as 0.
    return LearnedVoice{id, name,
                        QDateTime::fromString(o.value(QStringLiteral("learned")).toString(), Qt::ISODate),
                        o.value(QStringLiteral("sentences")).toInt(), dir.path()};
}

QList<LearnedVoice> LearnedVoices::all() const
{
    QList<LearnedVoice> out;
    const QStringList ids = QDir(m_folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &id : ids)
        if (auto voice = find(id))
            out << *voice;
    std::sort(out.begin(), out.end(), [](const LearnedVoice &a, const LearnedVoice &b) {
        return QString::localeAwareCompare(a.name, b.name) < 0;
    });
    return out;
}

QString LearnedVoices::nameProblem(const QString &name) const
{
    const QString n = name.trimmed();
    if (n.isEmpty())
        return QStringLiteral("Give the voice a name, such as the preacher’s.");
    if (n.size() > kLongestName)
        return QStringLiteral("Keep the name under %1 characters.").arg(kLongestName);
    // Case is ignored, so "anna" clashes with a kept "Anna", and the message shows the kept
    // spelling.
    for (const LearnedVoice &v : all())
        if (v.name.compare(n, Qt::CaseInsensitive) == 0)
            return QStringLiteral("A voice named “%1” is already kept on this computer.").arg(v.name);
    return {};
}

LearnedVoice LearnedVoices::prepare(const QString &name) const
{
    // Hex digits and hyphens only, which find() accepts as a folder name. Nothing is created on
    // disk here.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return LearnedVoice{id, name.trimmed(), {}, 0, QDir(m_folder).filePath(id)};
}

bool LearnedVoices::keep(LearnedVoice &voice, int sentences) const
{
    const QDir dir(voice.adaptation);
    if (!holdsModelFiles(dir))
        return false;
    voice.learned = QDateTime::currentDateTime();
    voice.sentences = sentences;
    const QJsonObject o{{QStringLiteral("name"), voice.name},
                        {QStringLiteral("learned"), voice.learned.toString(Qt::ISODate)},
                        {QStringLiteral("sentences"), sentences}};
    // QSaveFile replaces the description only on commit(), so a failed write leaves no
    // half-written one for find() to read.
    QSaveFile f(dir.filePath(kDescription));
    return f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(o).toJson()) >= 0 && f.commit();
}

bool LearnedVoices::remove(const QString &id) const
{
    // Without this check an empty id would resolve to the root folder and delete every voice.
    if (!find(id))
        return false;
    return QDir(QDir(m_folder).filePath(id)).removeRecursively();
}

} // namespace korvel
