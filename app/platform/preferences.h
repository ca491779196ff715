#pragma once

#include <QString>

#include <memory>
#include <optional>

class QSettings;

namespace korvel {

// The operator's key-value preferences (an INI file in the XDG config folder).
class Preferences
{
public:
    Preferences();
    ~Preferences();

    std::optional<QString> text(const QString &key) const;
    void setText(const QString &key, const QString &value);
    void remove(const QString &key);
    bool contains(const QString &key) const;
    QString fileName() const;

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace korvel
