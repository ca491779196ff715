#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace korvel {

// A voice the recogniser has learned on this computer.
struct LearnedVoice {
    QString id;   // its folder's name, never the operator's text
    QString name; // as the operator gave it
    QDateTime learned;
    int sentences = 0;
    QString adaptation; // its folder, holding the model's means and variances as learned
};

// The voices learned on this computer, each in a folder of its own under the data folder.
class LearnedVoices
{
public:
    explicit LearnedVoices(QString folder = defaultFolder());
    static QString defaultFolder();

    // By name; a folder that lost its transform or its description is left out.
    QList<LearnedVoice> all() const;
    std::optional<LearnedVoice> find(const QString &id) const;
    // Why `name` cannot name a new voice, or empty.
    QString nameProblem(const QString &name) const;
    // A folder for a voice about to be learned: adaptToVoice() writes into `adaptation`.
    LearnedVoice prepare(const QString &name) const;
    // Keeps a prepared voice whose model files have been written. False when it cannot be.
    bool keep(LearnedVoice &voice, int sentences) const;
    bool remove(const QString &id) const;

private:
    QString m_folder;
};

} // namespace korvel
