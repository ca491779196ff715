#pragma once

#include <QString>
#include <QStringView>

namespace korvel {

// Written text ("Turn to Psalm 119:105-112.", "the 3rd chapter of John, verse 16") as the
// words a reader says ("turn to psalm one hundred nineteen one hundred five through one
// hundred twelve", "john chapter three verse sixteen"), lower case and without
// punctuation, for parseSpokenReference. Recognisers that write numbers, as whisper does,
// then meet the same spoken rules as those that hear words. Words pass unchanged.
QString spokenFromWritten(QStringView text);

} // namespace korvel
