/*
 * Draws the mixing desk and passes on what the operator does, without deciding anything itself.
 * State enters through setInputs, which compares it with the last snapshot and updates the strips,
 * footers and pads; meter readings enter separately through showMeters, which combines them with
 * the mutes, cues and hold of that snapshot. Actions leave through the owner's callbacks, and a
 * control settles on a new state only when the owner answers with setInputs. The constructor
 * builds the footers before the strips that adopt them, and its first setInputs comes last because
 * it reaches into every one of these widgets.
 */
#include "widgets/console_chassis.h"

#include "console/studio_tour.h"
#include "theme/studio_theme.h"
#include "widgets/desk_footers.h"
#include "widgets/level_meter.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMenu>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvel {

using desk::sizedFont;
using desk::withAlpha;

namespace {

// The permission button, painted so that it stays compact inside the desk's header.
class FilledButton : public QPushButton
{
public:
    using QPushButton::QPushButton;

    // The width is measured from "Allow mic" whatever the button says at the moment, so the change
    // to "Arming…" and back does not move the header around it.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(labelFont());
        return {metrics.horizontalAdvance(QStringLiteral("Allow mic")) + 32, 30};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // The states are tried in order of weight: a disabled button is faded even under the pointer,
    // and a pressed one is darkened even though the pointer is also over it.
    void paintEvent(QPaintEvent *) override
    {
        const StudioTheme &theme = StudioTheme::dark();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor fill = theme.accent;
        if (!isEnabled())
            fill.setAlphaF(0.35f);
        else if (isDown())
            fill = fill.darker(115);
        else if (underMouse())
            fill = fill.lighter(110);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(r, 10, 10);
        p.setFont(labelFont());
        p.setPen(isEnabled() ? theme.onAccent : withAlpha(theme.onAccent, 0.7));
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    // Shared by the size hint and the painting, so the text is drawn in the font it was measured
    // with.
    QFont labelFont() const { return sizedFont(font(), 13, QFont::Bold); }
};

} // namespace

// ----- DeskStrip -----

DeskStrip::DeskStrip(const QString &label, bool showCue, bool showM, bool master, Callbacks callbacks, QWidget *footer,
               QWidget *parent)
    : QWidget(parent)
    , m_master(master)
    , m_footer(footer)
{
    // CUE, M, REC and the loudness gauge are made only when asked for. Their pointers stay null
    // otherwise, so whoever uses an accessor must know the strip or test the pointer first.
    const StudioTheme &theme = StudioTheme::dark();
    m_label = new DeskText(label, 15, QFont::DemiBold, master ? theme.accent : theme.text, this);

    // The header has no widget of its own yet. When headerBox takes it as its layout further down,
    // the label and pads created with this strip as parent become children of headerBox.
    auto *header = m_header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(0);
    // The stretch gives the label the spare width and pushes the pads to the right edge. The label
    // must stay the first item, because addLight counts on it.
    header->addWidget(m_label, 1);
    if (showCue) {
        m_cue = new Pad(QStringLiteral("CUE"), theme.accent, std::move(callbacks.onCue), this);
        header->addWidget(m_cue);
    }
    if (showCue && showM)
        header->addSpacing(6);
    if (showM) {
        m_mute = new Pad(QStringLiteral("M"), theme.error, std::move(callbacks.onMute), this);
        header->addWidget(m_mute);
    }
    // The test comes before the callback is moved into the pad. An empty callback means no REC pad
    // at all, which is how the Mic and Playlist strips go without one.
    if (callbacks.onRecord) {
        // Records what listeners hear, whatever the link does.
        m_record = new Pad(QStringLiteral("REC"), theme.error, std::move(callbacks.onRecord), this);
        m_record->setSolid(true);
        m_record->setToolTip(QStringLiteral("Record the program to your Music folder"));
        header->addWidget(m_record);
    }

    m_fader = new DbFader(std::move(callbacks.onGain), this);
    m_vu = new VerticalVu(this);
    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(8);
    body->addWidget(m_fader, 1);
    body->addWidget(m_vu);
    if (master) {
        m_loudness = new LoudnessGauge(this);
        body->addWidget(m_loudness);
    }

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 14);
    column->setSpacing(12);
    // Every header is as tall as a pad, so the faders of all strips line up.
    auto *headerBox = new QWidget(this);
    headerBox->setFixedHeight(Pad::padHeight);
    headerBox->setLayout(header);
    column->addWidget(headerBox);
    column->addLayout(body, 1);
    // A strip without a footer is allowed. A given footer becomes the strip's child and is deleted
    // with it, so the caller must not delete it as well.
    if (footer) {
        footer->setParent(this);
        column->addWidget(footer);
    }
}

// Position 1 is right behind the label, and the spacer at 2 parts the light from the pads. Label,
// CUE, gap, M becomes label, light, gap, CUE, gap, M. The strip's widgets take over ownership of
// the light.
void DeskStrip::addLight(Pad *light)
{
    light->setParent(this);
    m_header->insertWidget(1, light);
    m_header->insertSpacing(2, 6);
}

void DeskStrip::setLevel(double level, bool dimmed)
{
    m_vu->setDimmed(dimmed);
    m_vu->setLevel(level);
}

void DeskStrip::setGain(double gain)
{
    m_fader->setGain(gain);
}

// Does nothing on a strip without a REC pad. The clock is free text that is appended as it comes,
// so the caller may add the remaining room to it.
void DeskStrip::setRecording(bool recording, bool available, const QString &clock)
{
    if (!m_record)
        return;
    m_record->setActive(recording);
    // Recording reads as recording, never as another lit pad: a dot and its time.
    const QString text = recording ? QStringLiteral("● REC %1").arg(clock).trimmed() : QStringLiteral("REC");
    // The pad's width follows its text, so the layout must be told when the text changes.
    // Comparing first spares a new layout on calls that change nothing. With an empty clock,
    // trimmed() removes the space left behind "● REC".
    if (m_record->text() != text) {
        m_record->setText(text);
        m_record->updateGeometry();
    }
    // Stopping is always possible; starting needs a running program.
    m_record->setEnabled(recording || available);
}

// The Master strip has neither an M nor a CUE pad, so this call and setCued simply pass over it.
void DeskStrip::setMuted(bool muted)
{
    if (m_mute)
        m_mute->setActive(muted);
}

void DeskStrip::setCued(bool cued)
{
    if (m_cue)
        m_cue->setActive(cued);
}

void DeskStrip::paintEvent(QPaintEvent *)
{
    const StudioTheme &theme = StudioTheme::dark();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on the outline it draws. Moving the outline in by half a pixel keeps the
    // border inside the widget instead of cutting off its outer half.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_master) {
        QLinearGradient wash(r.topLeft(), r.bottomLeft());
        // The accent tint is strongest at the top edge and gone halfway down; below the last stop
        // the gradient keeps the plain strip colour.
        wash.setColorAt(0, blendColour(theme.deskStrip, theme.accent, 0.08));
        wash.setColorAt(0.5, theme.deskStrip);
        p.setBrush(wash);
        p.setPen(QPen(withAlpha(theme.accent, 0.8), 1.2));
    } else {
        p.setBrush(theme.deskStrip);
        p.setPen(QPen(theme.hairline, 1));
    }
    p.drawRoundedRect(r, 14, 14);
}

// ----- ConsoleChassis -----

ConsoleChassis::ConsoleChassis(ChassisCallbacks callbacks, QWidget *parent)
    : QWidget(parent)
    , m_callbacks(std::move(callbacks))
    , m_feed(this, [this](const MeterReadings &readings) { showMeters(readings); })
{
    setObjectName(QStringLiteral("console-chassis"));
    const StudioTheme &theme = StudioTheme::dark();

    auto *title = new DeskText(QStringLiteral("Console"), 17, QFont::Bold, theme.text, this);
    // A DeskText may otherwise stretch sideways. Fixed here, it leaves the spare width of the
    // header to the meter.
    title->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_meter = new LevelMeter(28, 18, this);
    m_meter->setObjectName(QStringLiteral("meter-mic"));
    m_allowMic = new FilledButton(QStringLiteral("Allow mic"), this);
    m_allowMic->setObjectName(QStringLiteral("allow-mic"));
    m_allowMic->setCursor(Qt::PointingHandCursor);

    // Turns a member of ChassisCallbacks into a callable for a child widget. The member is looked
    // up at the moment of the call, and an empty one is skipped. For example,
    // forward(&ChassisCallbacks::onMicGain) called with 0.5 runs m_callbacks.onMicGain(0.5). The
    // result keeps a pointer to this desk, so it must not be handed to anything that outlives it.
    const auto forward = [this](auto member) {
        return [this, member](auto... args) {
            if (const auto &callback = m_callbacks.*member)
                callback(args...);
        };
    };
    // The clicked signal carries a bool that onEnableMic does not take; the lambda without
    // parameters drops it.
    connect(m_allowMic, &QPushButton::clicked, this, [enable = forward(&ChassisCallbacks::onEnableMic)] { enable(); });
    m_micFooter = new MicSourceFooter(forward(&ChassisCallbacks::onSelectMic),
                                       forward(&ChassisCallbacks::onReloadDevices),
                                       forward(&ChassisCallbacks::onEnableMic));
    // The Mic strip's footer: its filters over SOURCE, as MONO and STEREO stand over HEADPHONES.
    auto *micFooter = new QWidget;
    const QColor accent = StudioTheme::dark().accent;
    m_lowCut = new Pad(QStringLiteral("LOW CUT"), accent, forward(&ChassisCallbacks::onMicLowCut), micFooter);
    m_lowCut->setObjectName(QStringLiteral("pad-mic-low-cut"));
    m_lowCut->setToolTip(QStringLiteral("Removes the rumble below a voice: feet, stands, handling noise"));
    m_hum = new Pad(QStringLiteral("HUM"), accent, forward(&ChassisCallbacks::onMicHum), micFooter);
    m_hum->setObjectName(QStringLiteral("pad-mic-hum"));
    m_hum->setToolTip(QStringLiteral("Removes the hum of the building's power"));
    m_noise = new Pad(QStringLiteral("NOISE"), accent, forward(&ChassisCallbacks::onMicNoise), micFooter);
    m_noise->setObjectName(QStringLiteral("pad-mic-noise"));
    m_noise->setToolTip(QStringLiteral("Quietens steady noise around the voice: fans, air conditioning, a projector"));
    m_leveler = new Pad(QStringLiteral("LEVEL"), accent, forward(&ChassisCallbacks::onMicLeveler), micFooter);
    m_leveler->setObjectName(QStringLiteral("pad-mic-level"));
    m_leveler->setToolTip(QStringLiteral("Evens out the voice: loud moments come down, quiet ones up a little"));
    // The footer must have its content before the heights are compared below: a plain QWidget
    // without a layout has no size hint to offer.
    layPadsOver(micFooter, {{m_lowCut, m_hum}, {m_noise, m_leveler}}, m_micFooter);
    // Lit while the mic hears music and its noise suppression and leveler step aside; a tap
    // holds speech or music, or leaves it to the sound again.
    m_music = new Pad(QStringLiteral("MUSIC"), theme.meterAmber, [this] { showHoldMenu(); });
    // The light is created without a parent and belongs to nobody until addLight puts it into the
    // Mic strip.
    m_music->setObjectName(QStringLiteral("pad-mic-music"));
    m_queueFooter = new StaticFooter(QStringLiteral("QUEUE"));
    m_masterFooter =
        new MasterFooter(forward(&ChassisCallbacks::onMonoChanged), forward(&ChassisCallbacks::onSelectOutput),
                         forward(&ChassisCallbacks::onLimiter), forward(&ChassisCallbacks::onAutoLevel));
    // Equal footers keep the faders of all three strips the same length.
    const int footerHeight = std::max({micFooter->sizeHint().height(), m_queueFooter->sizeHint().height(),
                                       m_masterFooter->sizeHint().height()});
    // The footers are of different classes, and the casts give the braced list the single element
    // type it needs.
    for (QWidget *footer : {micFooter, static_cast<QWidget *>(m_queueFooter), static_cast<QWidget *>(m_masterFooter)})
        footer->setFixedHeight(footerHeight);

    // The callbacks are filled in by position: gain, mute, cue, record. Mute and cue have the same
    // type, so swapping them would still compile and cross the two pads.
    m_mic = new DeskStrip(QStringLiteral("Mic"), true, true, false,
                       {forward(&ChassisCallbacks::onMicGain), forward(&ChassisCallbacks::onMicMute),
                        forward(&ChassisCallbacks::onMicCue), {}},
                       micFooter, this);
    m_playlist = new DeskStrip(QStringLiteral("Playlist"), true, true, false,
                            {forward(&ChassisCallbacks::onPlaylistGain), forward(&ChassisCallbacks::onPlaylistMute),
                             forward(&ChassisCallbacks::onPlaylistCue), {}},
                            m_queueFooter, this);
    // What forward returns is never an empty function, so the Master strip gets its REC pad even
    // when the owner set no onRecord; a tap then does nothing.
    m_master = new DeskStrip(QStringLiteral("Master"), false, false, true,
                          {forward(&ChassisCallbacks::onMasterGain), {}, {}, forward(&ChassisCallbacks::onRecord)},
                          m_masterFooter, this);

    // Gives the parts of a strip names built from one key: "mic" yields "fader-mic", "vu-mic" and
    // "pad-mic-cue". The strip itself takes the name the tour looks for, and falls back to
    // "strip-mic" if the tour has none. Pads that a strip lacks are left out.
    const auto name = [](DeskStrip *strip, StudioTourAnchor anchor, const QString &key) {
        strip->setObjectName(StudioTourTargets::of(anchor).value_or(QStringLiteral("strip-") + key));
        strip->fader()->setObjectName(QStringLiteral("fader-") + key);
        strip->vu()->setObjectName(QStringLiteral("vu-") + key);
        if (strip->cuePad())
            strip->cuePad()->setObjectName(QStringLiteral("pad-%1-cue").arg(key));
        if (strip->mutePad())
            strip->mutePad()->setObjectName(QStringLiteral("pad-%1-mute").arg(key));
        if (strip->recordPad())
            strip->recordPad()->setObjectName(QStringLiteral("pad-%1-record").arg(key));
        strip->fader()->setAccessibleName(strip->label()->text() + QStringLiteral(" fader"));
    };
    name(m_mic, StudioTourAnchor::mic, QStringLiteral("mic"));
    name(m_playlist, StudioTourAnchor::playlist, QStringLiteral("playlist"));
    name(m_master, StudioTourAnchor::master, QStringLiteral("master"));
    m_mic->addLight(m_music);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(4, 0, 0, 0);
    header->setSpacing(14);
    header->addWidget(title);
    // Names what the header's meter shows.
    auto *meterName = new DeskText(QStringLiteral("MIC"), 10, QFont::Bold, theme.muted, this);
    meterName->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    header->addWidget(meterName);
    header->addSpacing(-8);
    header->addWidget(m_meter, 1);
    header->addWidget(m_allowMic);

    auto *strips = new QHBoxLayout;
    strips->setContentsMargins(0, 0, 0, 0);
    strips->setSpacing(12);
    for (DeskStrip *strip : {m_mic, m_playlist, m_master})
        strips->addWidget(strip, 1);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(10);
    column->addLayout(header);
    column->addLayout(strips, 1);

    // Shows the default state at once. The argument is the member itself, a case that setInputs
    // allows for.
    setInputs(m_inputs);
}

// The gains, mutes, cues and filters are handed on every time, since the fader and the pads ignore
// a value they already have. The footers, the permission button and REC are compared here first,
// and updated only when something they show has changed.
void ConsoleChassis::setInputs(const ChassisInputs &in)
{
    // On the first call nothing has been shown yet, so everything is pushed even where it equals
    // the defaults; a comparison alone would leave those widgets unset.
    const bool all = !m_shown;
    // This is a reference and not a copy, so m_inputs may be replaced only after the last
    // comparison.
    const ChassisInputs &was = m_inputs;

    m_mic->setGain(in.micGain);
    m_playlist->setGain(in.playlistGain);
    m_master->setGain(in.masterGain);
    m_mic->setMuted(in.micMuted);
    if (Pad *mute = m_mic->mutePad())
        mute->setBlinking(in.micSpeechMuted);
    m_mic->setCued(in.micCued);
    m_lowCut->setActive(in.micLowCut);
    m_hum->setActive(in.micHumRemoval);
    m_noise->setActive(in.micNoise);
    m_leveler->setActive(in.micLeveler);
    m_playlist->setMuted(in.playlistMuted);
    m_playlist->setCued(in.playlistCued);

    if (all || in.showAllowMic != was.showAllowMic || in.busy != was.busy) {
        m_allowMic->setVisible(in.showAllowMic);
        m_allowMic->setText(in.busy ? QStringLiteral("Arming…") : QStringLiteral("Allow mic"));
        m_allowMic->setEnabled(!in.busy);
    }
    // The footer takes its whole state at once. A field added to setState must also join this
    // condition, or a change in it alone would not reach the footer.
    if (all || in.selectedInputId != was.selectedInputId || in.inputs != was.inputs ||
        in.showAllowMic != was.showAllowMic || in.busy != was.busy)
        m_micFooter->setState({in.selectedInputId, in.inputs, in.showAllowMic, in.busy});
    if (all || in.queuedCount != was.queuedCount)
        m_queueFooter->setText(_queueText(in.queuedCount));
    if (all || in.masterMono != was.masterMono || in.limiter != was.limiter || in.autoLevel != was.autoLevel
        || in.outputs != was.outputs || in.selectedOutputId != was.selectedOutputId || in.micArmed != was.micArmed)
        m_masterFooter->setState({in.masterMono, in.limiter, in.autoLevel, in.outputs, in.selectedOutputId, in.micArmed});
    // The clock and the room are joined into one text, such as "02:15 · 9 h left"; without a room
    // the clock stands alone.
    if (all || in.recording != was.recording || in.recordAvailable != was.recordAvailable
        || in.recordingClock != was.recordingClock)
        m_master->setRecording(in.recording, in.recordAvailable,
                               in.recordingRoom.isEmpty() ? in.recordingClock
                                                          : QStringLiteral("%1 · %2").arg(in.recordingClock, in.recordingRoom));

    // The constructor passes m_inputs itself, and then there is nothing to copy. The snapshot must
    // be stored before showMeters runs, because that reads the mutes, cues and hold from it.
    if (&in != &m_inputs)
        m_inputs = in;
    m_shown = true;
    // Mutes, cues, the hold and the aim change what the meters show.
    showMeters(m_readings);
}

// Runs for new readings and again after each setInputs, which passes the stored readings back in.
// The argument may therefore be m_readings itself, and assigning it to itself changes nothing.
void ConsoleChassis::showMeters(const MeterReadings &r)
{
    m_readings = r;
    const ChassisInputs &in = m_inputs;
    // Levels only set targets; the shared clock repaints the bars that move.
    const auto shown = [](double after, double before, bool muted, bool cued) {
        // Take 0.6 before the fader and 0 after it. Muted gives 0.6 dimmed, cued gives 0.6 at full
        // strength whether muted or not, and a strip that is neither shows the 0 that passes its
        // fader.
        return std::pair{cued || muted ? before : after, muted && !cued};
    };
    const auto [mic, micDimmed] = shown(r.mic, r.micPre, in.micMuted, in.micCued);
    const auto [playlist, playlistDimmed] = shown(r.playlist, r.playlistPre, in.playlistMuted, in.playlistCued);
    // The meter in the header repeats the Mic strip's level and dimming, so the two cannot
    // disagree.
    m_meter->setLevel(mic, mic);
    m_meter->setDimmed(micDimmed);
    m_mic->setLevel(mic, micDimmed);
    m_playlist->setLevel(playlist, playlistDimmed);
    m_master->setLevel(r.master);
    // Readings may come many times a second, so the light's text and tooltip are touched only when
    // the hold or the music heard differs from what was shown last. The remembered pair starts
    // empty, which makes the first call set everything.
    const std::pair music{in.micHold, r.micMusic};
    if (music != m_musicShown) {
        // Lit as heard; filled when the operator holds it.
        m_music->setText(in.micHold == VoiceHold::speech ? QStringLiteral("SPEECH") : QStringLiteral("MUSIC"));
        // With automatic hold the light says MUSIC and is lit only while music is heard. Held at
        // speech it says SPEECH and is lit and solid, even if the mic hears music.
        m_music->setActive(in.micHold != VoiceHold::automatic || r.micMusic);
        m_music->setSolid(in.micHold != VoiceHold::automatic);
        m_music->setToolTip(musicLightTip(in.micHold, r.micMusic));
        m_musicShown = music;
    }
    // Only a strip built as master has a loudness gauge, so the pointer is used here without a
    // test.
    m_master->loudness()->setLoudness(r.shortTermLoudness, r.integratedLoudness, r.atCeiling, in.loudnessTarget);
}

// Wakes the feed as the desk comes into view, so the bars do not wait for the next wake from the
// engine.
void ConsoleChassis::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_feed.wake();
}

// The two holds return their own text whatever is heard; what the mic hears matters only for the
// automatic one.
QString ConsoleChassis::musicLightTip(VoiceHold hold, bool music)
{
    switch (hold) {
    case VoiceHold::speech:
        return QStringLiteral("Held at speech: the mic's filters stay on, even for music. Click to change.");
    case VoiceHold::music:
        return QStringLiteral("Held at music: noise suppression and the leveler stay out of the way. Click to change.");
    case VoiceHold::automatic:
        break;
    }
    return music ? QStringLiteral("Hearing music: noise suppression and the leveler step aside until speech returns. "
                                  "Click to hold speech or music.")
                 : QStringLiteral("Hearing speech: lights when the mic hears music, and the filters step aside for it. "
                                  "Click to hold speech or music.");
}

// Only asks for a hold. The light changes when the owner sends the new hold through setInputs, and
// the tick is read from those inputs each time the menu is built.
void ConsoleChassis::showHoldMenu()
{
    QMenu menu(this);
    const std::pair<VoiceHold, QString> choices[] = {
        {VoiceHold::automatic, QStringLiteral("Auto: tell speech from music")},
        {VoiceHold::speech, QStringLiteral("Speech: filters always on")},
        {VoiceHold::music, QStringLiteral("Music: noise suppression and leveler aside")}};
    for (const auto &[hold, text] : choices) {
        QAction *action = menu.addAction(text);
        action->setCheckable(true);
        action->setChecked(m_inputs.micHold == hold);
        // The named capture makes a copy of the loop's value. Choosing the entry that is already
        // ticked triggers it too, so the owner may be told the same hold again.
        connect(action, &QAction::triggered, this, [this, hold = hold] {
            if (m_callbacks.onMicHold)
                m_callbacks.onMicHold(hold);
        });
    }
    // Opens under the light with the left edges in line. The call returns only once the menu is
    // closed, so the menu can live on the stack.
    menu.exec(m_music->mapToGlobal(QPoint(0, m_music->height())));
}

void ConsoleChassis::paintEvent(QPaintEvent *)
{
    const StudioTheme &theme = StudioTheme::dark();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(theme.surface);
    p.setPen(QPen(theme.hairline, 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
}

} // namespace korvel
