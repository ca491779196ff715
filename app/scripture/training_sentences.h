#pragma once

#include <QString>
#include <QStringList>

namespace korvel {

// What a speaker reads aloud so that the recogniser can learn a voice: short sentences
// that name passages the way a preacher does, every book and the numbers that are
// easily confused (fifteen and fifty) among them, written out in words as they are said.
const QStringList &voiceTrainingSentences();

// A sentence as the adaptation tools align it: lower-case words of the recogniser's
// dictionary, with a pause ("<sil>") where the text has a comma.
QString trainingTranscript(const QString &sentence);

} // namespace korvel
