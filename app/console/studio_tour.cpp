/*
 * Supplies the guided tour of the studio as fixed data: an ordered list of steps and the names of
 * the controls they point at. A step carries its words, the workspace it belongs to, an anchor and
 * a placement. StudioTourTargets::of turns the anchor into a name, or into nothing for a step
 * without a control. The two halves meet only in the anchor values, so a new anchor needs both a
 * step that uses it and a case in the switch.
 */
#include "console/studio_tour.h"

#include "platform/system_texts.h"

namespace korvel {

// List order is tour order. The first seven steps belong to the live workspace, the next three to
// advance, and the last returns to live, so the workspace changes only twice. A step moved out of
// its group would add more changes.
const QList<StudioTourStep> &studioTourSteps()
{
    using enum StudioWorkspace;
    using Anchor = StudioTourAnchor;
    using Placement = StudioTourPlacement;
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid and later calls cost nothing. The sentence from allowMicTourSentence is therefore
    // fetched once and stays fixed for the run. Entries are filled by position: title, text, icon
    // name, workspace, anchor, placement. The texts quote buttons and shortcut keys word for word,
    // so a control that is renamed or a key that is moved needs its sentence here changed too.
    static const QList<StudioTourStep> steps{
        {QStringLiteral("Welcome to Studio"),
         QStringLiteral("This tour names every control so a first-time operator can mix, go live, and cue the "
                        "Listen page without guessing."),
         QStringLiteral("waving_hand"), live, Anchor::none, Placement::center},
        {QStringLiteral("Live and AI & Advance"),
         QStringLiteral("These two cards switch the whole studio. Live is the mixer and broadcast. AI & Advance is "
                        "scripture, song slides, and the service gallery."),
         QStringLiteral("dashboard"), live, Anchor::liveAdvance, Placement::below},
        {QStringLiteral("Go live, Pause, End"),
         QStringLiteral("Go live starts publishing to the Listen page. Pause keeps the event open without sending "
                        "audio. End closes the event. The link on the right is what listeners open — tap the chain "
                        "icon to copy or share it."),
         QStringLiteral("podcasts"), live, Anchor::broadcast, Placement::below},
        {QStringLiteral("Mic strip"),
         QStringLiteral("Mic is your voice. Choose SOURCE, then raise the fader until the meter moves. CUE hears the "
                        "mic in headphones without changing what is on air. M mutes the mic for listeners. LOW CUT, "
                        "HUM, NOISE and LEVEL clean and steady your voice: rumble, the building's hum and fan noise "
                        "go, loud and quiet moments even out. When the mic hears music, MUSIC lights and NOISE and "
                        "LEVEL step aside so hymns come through whole; tap it to hold speech or music. ")
             + allowMicTourSentence(),
         QStringLiteral("mic"), live, Anchor::mic, Placement::right},
        {QStringLiteral("Playlist strip"),
         QStringLiteral("Playlist is your queued library tracks. Queue a file, press Play, then mix it with this "
                        "fader. CUE previews in headphones (use headphones to avoid feedback). M mutes songs on air. "
                        "Master still controls how loud they are on Listen."),
         QStringLiteral("queue_music"), live, Anchor::playlist, Placement::right},
        {QStringLiteral("Master strip"),
         QStringLiteral("Master is the final loudness for everyone on Listen. The 0 mark is unity, not off — all the "
                        "way down is silence. MONO or STEREO is the Listen layout. HEADPHONES is your local monitor "
                        "output. REC records what listeners hear to your Music folder, even while the link is down. LIMIT "
                        "keeps sudden peaks from distorting (PEAK lights when it works), NOW and AVG show how loud "
                        "listeners hear you — about −16 suits speech — and AUTO rides the master slowly to get there."),
         QStringLiteral("tune"), live, Anchor::master, Placement::left},
        {QStringLiteral("Library"),
         QStringLiteral("Library is on the right. Upload adds an audio file. Queue loads it into Playlist. Play, "
                        "Pause, and Restart control the current cue. Remove takes it off the console without "
                        "deleting the file from the library."),
         QStringLiteral("library_music"), live, Anchor::library, Placement::left},
        {QStringLiteral("AI & Advance · Scripture"),
         QStringLiteral("Open the AI & Advance card. Scripture puts a Bible verse on the Listen page. Type a "
                        "reference, or tap Listen for scripture and speak one (for example “John 3 16”). Prev and "
                        "Next step verses. Clear removes it from Listen."),
         QStringLiteral("menu_book"), advance, Anchor::scripture, Placement::right},
        {QStringLiteral("AI & Advance · Songs"),
         QStringLiteral("Songs are lyric and announcement slides for Listen. Add a song, then cue a slide so the room "
                        "can follow. This does not play audio — use Playlist on Live for that."),
         QStringLiteral("lyrics"), advance, Anchor::songs, Placement::right},
        {QStringLiteral("AI & Advance · Gallery"),
         QStringLiteral("Service Gallery posts photos, video reels, and a background image to the Listen page. Go "
                        "live first, then use Photo, Reel, or Background. Listeners tap items to open them."),
         QStringLiteral("photo_library"), advance, Anchor::gallery, Placement::left},
        {QStringLiteral("You are ready"),
         QStringLiteral("Arm the mic, queue a track if you need music, then Go live. Use AI & Advance whenever the "
                        "service needs verses, slides, or photos. Replay this tour anytime with Studio tour in the "
                        "top bar. Keys: M mutes the mic and P the playlist (with Shift they cue), R records, Ctrl+L "
                        "goes live or resumes, Ctrl+P pauses."),
         QStringLiteral("check_circle"), live, Anchor::tourButton, Placement::below},
    };
    return steps;
}

// The switch has no default, so a compiler that checks enum switches can point out an enumerator
// added without a name. The returned strings act as identifiers, not as text for the operator:
// they must stay the same as the names given to the controls and should not be translated.
std::optional<QString> StudioTourTargets::of(StudioTourAnchor anchor)
{
    switch (anchor) {
    // Used by the welcome step, which is placed in the center because it speaks of the whole
    // studio and has no control to stand beside.
    case StudioTourAnchor::none:
        return std::nullopt;
    case StudioTourAnchor::liveAdvance:
        return QStringLiteral("tour-liveAdvance");
    case StudioTourAnchor::broadcast:
        return QStringLiteral("tour-broadcast");
    case StudioTourAnchor::mic:
        return QStringLiteral("tour-mic");
    case StudioTourAnchor::playlist:
        return QStringLiteral("tour-playlist");
    case StudioTourAnchor::master:
        return QStringLiteral("tour-master");
    case StudioTourAnchor::library:
        return QStringLiteral("tour-library");
    case StudioTourAnchor::scripture:
        return QStringLiteral("tour-scripture");
    case StudioTourAnchor::songs:
        return QStringLiteral("tour-songs");
    case StudioTourAnchor::gallery:
        return QStringLiteral("tour-gallery");
    // This name does not follow the pattern of the others, where “tour-” is followed by the
    // enumerator's own spelling. Names therefore cannot be built from the enumerators and have to
    // be looked up here.
    case StudioTourAnchor::tourButton:
        return QStringLiteral("tour-button");
    }
    // Reached only by a value outside the cases above, such as a number cast to the enum. It is
    // answered like “none”, so the caller has a single empty case to handle.
    return std::nullopt;
}

} // namespace korvel
