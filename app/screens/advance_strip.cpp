/*
 * A one-row status strip with the mic mute, two level meters, the loudness, the broadcast buttons,
 * a clock and a message. State comes in through setInputs() and meter readings through m_feed to
 * showMeters(); the last of each is kept, because the mic meter depends on both. Clicks only go
 * out through the callbacks, each of which may be unset. The strip does not change its own state
 * on a click: the buttons and the clock follow the next setInputs().
 */
#include "screens/advance_strip.h"

#include "screens/broadcast_bar.h"
#include "theme/studio_theme.h"
#include "widgets/desk_controls.h"
#include "widgets/desk_meters.h"
#include "widgets/elided_label.h"
#include "widgets/level_meter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace korvel {

AdvanceStrip::AdvanceStrip(AdvanceStripCallbacks callbacks, QWidget *parent)
    : QWidget(parent)
    , m_callbacks(std::move(callbacks))
    , m_feed(this, [this](const MeterReadings &readings) { showMeters(readings); })
{
    const StudioTheme &theme = StudioTheme::dark();
    setObjectName(QStringLiteral("advance-status"));
    m_mute = new Pad(QStringLiteral("M"), theme.error, [this] {
        if (m_callbacks.onMicMute)
            m_callbacks.onMicMute();
    }, this);
    m_mute->setObjectName(QStringLiteral("advance-mic-mute"));
    m_mute->setToolTip(QStringLiteral("Mute the mic for listeners (M)"));
    const auto caption = [this](const QString &text) {
        auto *label = new QLabel(text, this);
        label->setProperty("role", "muted");
        return label;
    };
    m_mic = new LevelMeter(12, 10, this);
    m_mic->setObjectName(QStringLiteral("advance-mic-meter"));
    m_mic->setToolTip(QStringLiteral("The mic"));
    m_mic->setFixedWidth(120);
    m_program = new LevelMeter(20, 10, this);
    m_program->setObjectName(QStringLiteral("advance-program-meter"));
    m_program->setToolTip(QStringLiteral("Program level: what listeners hear"));
    m_program->setFixedWidth(180);
    m_loudness = new MeterFigure(QStringLiteral("−60.0 LUFS"), this);
    m_loudness->setObjectName(QStringLiteral("advance-loudness"));
    m_loudness->setToolTip(QStringLiteral("How loud listeners hear the stream over the last 3 seconds"));
    m_main = new QPushButton(QStringLiteral("Pause"), this);
    m_main->setObjectName(QStringLiteral("advance-pause"));
    m_main->setProperty("kind", "ghost");
    m_end = new QPushButton(QStringLiteral("End"), this);
    m_end->setObjectName(QStringLiteral("advance-end"));
    m_end->setProperty("kind", "danger");
    for (QPushButton *b : {m_main, m_end}) {
        b->setCursor(Qt::PointingHandCursor);
        // Both buttons have room for "Resuming…", so the row does not shift when the main button's
        // text changes between that and "Pause".
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(QStringLiteral("Resuming…")) + 28);
    }
    m_clock = new QLabel(this);
    m_clock->setObjectName(QStringLiteral("advance-clock"));
    // Fixed both ways, as the loudness figure is: the time ticking each second lays out nothing.
    m_clock->ensurePolished(); // measured in the theme's font
    m_clock->setText(QStringLiteral("● ON AIR 00:00:00"));
    m_clock->setFixedSize(m_clock->sizeHint() + QSize(8, 0));
    m_clock->clear();
    m_message = new ElidedLabel(1, this);
    m_message->setObjectName(QStringLiteral("advance-message"));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 8);
    row->setSpacing(10);
    row->addWidget(m_mute);
    row->addWidget(caption(QStringLiteral("MIC")));
    row->addWidget(m_mic, 0, Qt::AlignVCenter);
    row->addSpacing(6);
    row->addWidget(caption(QStringLiteral("PROGRAM")));
    row->addWidget(m_program, 0, Qt::AlignVCenter);
    row->addWidget(m_loudness);
    row->addSpacing(6);
    row->addWidget(m_main);
    row->addWidget(m_end);
    row->addWidget(m_clock);
    // Only the message stretches: it takes the width left over, and the controls before it keep
    // theirs.
    row->addWidget(m_message, 1);

    connect(m_main, &QPushButton::clicked, this, [this] {
        // Decided at the click from the last inputs, the same ones that gave the button its text.
        // Off air it calls onGoLive, also when a paused broadcast is to be resumed.
        const auto &action = m_inputs.onAir ? m_callbacks.onPause : m_callbacks.onGoLive;
        if (action)
            action();
    });
    connect(m_end, &QPushButton::clicked, this, [this] {
        if (m_callbacks.onEnd)
            m_callbacks.onEnd();
    });
    // Comes last because it touches every widget made above; it gives them their first texts and
    // enabled states.
    setInputs(m_inputs);
}

void AdvanceStrip::setInputs(const AdvanceStripInputs &in)
{
    m_mute->setActive(in.micMuted);
    m_mute->setBlinking(in.micSpeechMuted);

    const BroadcastBarState state = broadcastBarState(in.busy, in.onAir, in.resumePending, in.goLiveBlocker.isEmpty());
    // On air the button is always "Pause", and only whether it can be pressed comes from the
    // shared bar state. Off air that state gives both the text and the enabling.
    m_main->setText(in.onAir ? QStringLiteral("Pause") : state.mainText);
    m_main->setEnabled(in.onAir ? state.pauseEnabled : state.mainEnabled);
    // Says why going live is blocked, so it is empty on air and while busy, when the blocker is
    // not what matters.
    m_main->setToolTip(in.onAir || in.busy ? QString() : in.goLiveBlocker);
    m_end->setEnabled(state.endEnabled);
    // On air wins over a pending resume; with neither, the clock is blank but keeps its fixed
    // size.
    m_clock->setText(in.onAir ? QStringLiteral("● ON AIR %1").arg(in.clock)
                     : in.resumePending ? QStringLiteral("● PAUSED") : QString());
    setThemeProperty(m_clock, "role", in.onAir ? "error" : "muted");
    m_message->setText(in.message);
    setThemeProperty(m_message, "role", in.error ? "error" : "muted");
    // Stored before the meters are drawn, since showMeters() reads micMuted from m_inputs. The
    // other way round, a mute would show on the mic meter only with the next reading.
    m_inputs = in;
    showMeters(m_readings);
}

void AdvanceStrip::showMeters(const MeterReadings &r)
{
    // Kept so that setInputs() can redraw the meters without waiting for a new reading.
    m_readings = r;
    // Muted, the mic's meter shows faintly what it hears, so a live mic is seen.
    m_mic->setLevel(m_inputs.micMuted ? r.micPre : r.mic);
    m_mic->setDimmed(m_inputs.micMuted);
    m_program->setLevel(r.master);
    m_loudness->setText(LoudnessGauge::figureText(r.shortTermLoudness) + QStringLiteral(" LUFS"));
}

void AdvanceStrip::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_feed.wake();
}

} // namespace korvel
