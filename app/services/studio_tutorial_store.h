#pragma once

#include <QString>

#include <QCoroTask>

namespace korvel {

class Preferences;

// Remembers whether the operator has finished the guided studio tour.
class StudioTutorialStore
{
public:
    static inline const QString completedKey = QStringLiteral("studio_tutorial_v1_completed");

    explicit StudioTutorialStore(Preferences &preferences);

    // True only for a stored true; nothing stored is false. Throws std::runtime_error
    // when the stored value is not a boolean.
    QCoro::Task<bool> isCompleted();
    QCoro::Task<> markCompleted();

private:
    Preferences &m_preferences;
};

} // namespace korvel
