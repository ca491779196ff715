/*
 * Stores the tour's completion as the text "true" under one fixed preferences key.
 */
#include "services/studio_tutorial_store.h"

#include "platform/preferences.h"

#include <stdexcept>

namespace korvel {

StudioTutorialStore::StudioTutorialStore(Preferences &preferences)
    : m_preferences(preferences)
{
}

QCoro::Task<bool> StudioTutorialStore::isCompleted()
{
    const std::optional<QString> stored = m_preferences.text(completedKey);
    if (!stored || *stored == QLatin1String("false"))
        co_return false;
    if (*stored == QLatin1String("true"))
        co_return true;
    // Thrown inside the coroutine, so the caller meets it when awaiting the task. Missing and
    // "false" have both been answered by now.
    throw std::runtime_error("The stored studio tour state is not true or false: \"" + stored->toStdString() + "\"");
}

QCoro::Task<> StudioTutorialStore::markCompleted()
{
    m_preferences.setText(completedKey, QStringLiteral("true"));
    co_return;
}

} // namespace korvel
