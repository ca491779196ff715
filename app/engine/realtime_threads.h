#pragma once

#include <QString>

namespace korvel::realtime {

// Puts the calling thread (an audio streaming thread) ahead of ordinary programs: real-time
// round-robin scheduling where the process may set it, else through the desktop's
// RealtimeKit service, else a raised nice level. Where none is allowed the thread stays as
// it was; the log says once which of these the audio threads got.
void raiseCurrentThread();

// Puts the calling thread back to normal scheduling, as a thread leaving audio work for the
// shared pool must be.
void restoreCurrentThread();

// What the audio threads got so far: "" before the first, then "real-time",
// "real-time (RealtimeKit)", "raised" or "normal".
QString grantedPriority();

} // namespace korvel::realtime
