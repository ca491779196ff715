/*
 * Keeps text settings in a per-user INI file through QSettings and syncs after each change, so
 * that it reaches the disk without waiting for the event loop or for shutdown.
 */
#include "platform/preferences.h"

#include <QSettings>

namespace korvel {

// These names decide the file's path; changing either would leave existing settings behind.
Preferences::Preferences()
    : m_settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                             QStringLiteral("Korvel"), QStringLiteral("Korvel Studio")))
{
}

// Defined here because unique_ptr needs the complete QSettings to delete it, and the header only
// declares it.
Preferences::~Preferences() = default;

std::optional<QString> Preferences::text(const QString &key) const
{
    const QVariant value = m_settings->value(key);
    // Invalid means the key is absent; a stored empty text is still returned.
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

void Preferences::setText(const QString &key, const QString &value)
{
    m_settings->setValue(key, value);
    m_settings->sync();
}

void Preferences::remove(const QString &key)
{
    // QSettings also removes the keys below this one: removing "a" takes "a/b" with it.
    m_settings->remove(key);
    m_settings->sync();
}

bool Preferences::contains(const QString &key) const
{
    return m_settings->contains(key);
}

QString Preferences::fileName() const
{
    return m_settings->fileName();
}

} // namespace korvel
