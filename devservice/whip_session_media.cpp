// What a WHIP session receives: the decoder behind webrtcbin and the figures of what arrived.

#include "whip_session.h"

#pragma push_macro("signals")
#undef signals
#include <gst/rtp/rtp.h>
#pragma pop_macro("signals")

#include <algorithm>
#include <cmath>

namespace korvel::dev {

namespace {

// Arrival lags are kept for the first minute of media; the onset figures need far less.
constexpr size_t kMaxLagSamples = 3000;
// Media from this second on counts as steady when the onset is compared with it.
constexpr double kSteadyFromSeconds = 3.0;
// The longest arrival gap is kept per second for the first hour of a session.
constexpr size_t kMaxGapSeconds = 3600;

// Takes the largest of the per-channel peaks, in decibels: -12.0 and -7.5 give -7.5. A missing
// field or an empty list leaves minus infinity, which noteLevels drops.
double loudestPeak(const GstStructure *levels)
{
    double loudest = -INFINITY;
    const GValue *peaks = gst_structure_get_value(levels, "peak");
    if (!peaks)
        return loudest;
    if (GST_VALUE_HOLDS_ARRAY(peaks)) {
        for (guint i = 0; i < gst_value_array_get_size(peaks); ++i)
            loudest = std::max(loudest, g_value_get_double(gst_value_array_get_value(peaks, i)));
        return loudest;
    }
    // The level element posts its values as a GValueArray, a type GLib has deprecated, so the
    // warnings are silenced for this branch.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (G_VALUE_TYPE(peaks) == g_value_array_get_type()) {
        const auto *list = static_cast<const GValueArray *>(g_value_get_boxed(peaks));
        for (guint i = 0; list && i < list->n_values; ++i)
            loudest = std::max(loudest, g_value_get_double(&list->values[i]));
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    return loudest;
}

} // namespace

// Streaming thread. Linking has to happen before pad-added returns: the first
// packet follows at once, and an unlinked pad stops webrtcbin's jitter buffer.
bool WhipSession::linkDecoder(GstPad *pad)
{
    // Held for the whole call, so two pads that appear on different threads cannot both find
    // m_depaySink empty and each build a decoder.
    std::lock_guard lock(m_mediaMutex);
    GstBin *bin = GST_BIN(m_pipeline);
    // Ends a pad in a sink that drops buffers at once (no sync) and does not make the running
    // pipeline wait for a first buffer (no async). It is running before the pad is linked, so the
    // first packet finds it ready.
    const auto discard = [&] {
        GstElement *sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(bin, sink);
        gst_element_sync_state_with_parent(sink);
        GstPad *sinkPad = gst_element_get_static_pad(sink, "sink");
        gst_pad_link(pad, sinkPad);
        gst_object_unref(sinkPad);
    };

    // A pad counts as audio unless its caps name another medium: without caps, or without a media
    // field, it still goes to the decoder.
    bool audio = true;
    if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
        if (!gst_caps_is_empty(caps)) {
            const gchar *media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
            audio = !media || g_str_equal(media, "audio");
        }
        gst_caps_unref(caps);
    }
    // A second stream, or one that comes while closing, is swallowed without failing the session.
    if (m_closing || m_depaySink || !audio) {
        discard();
        return true;
    }

    // After the tee, one branch writes the Opus packets to an Ogg file without decoding them and
    // the other decodes them to measure level and timing. The queues give each branch its own
    // thread; without them one branch's wait would hold up the other.
    GstElement *depay = gst_element_factory_make("rtpopusdepay", nullptr);
    GstElement *parse = gst_element_factory_make("opusparse", nullptr);
    GstElement *tee = gst_element_factory_make("tee", nullptr);
    GstElement *fileQueue = gst_element_factory_make("queue", nullptr);
    GstElement *mux = gst_element_factory_make("oggmux", nullptr);
    GstElement *file = gst_element_factory_make("filesink", kFileSinkName);
    GstElement *decodeQueue = gst_element_factory_make("queue", nullptr);
    GstElement *decoder = gst_element_factory_make("opusdec", nullptr);
    GstElement *convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement *level = gst_element_factory_make("level", nullptr);
    GstElement *sink = gst_element_factory_make("fakesink", nullptr);
    GstElement *const all[] = {depay, parse, tee, fileQueue, mux, file, decodeQueue, decoder, convert, level, sink};
    if (std::any_of(std::begin(all), std::end(all), [](GstElement *e) { return !e; })) {
        // Nothing has been added to the bin yet, so the elements that were made still carry
        // floating references. Each is sunk and then released here.
        for (GstElement *e : all) {
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        }
        complain(QStringLiteral("WHIP session %1: GStreamer lacks an element of the Opus decoder").arg(m_id));
        discard();
        return false;
    }

    // Both sinks join a pipeline that may already be running; with async on, their state change
    // would wait for a first buffer. Without sync, decoded audio is taken as soon as it is ready
    // instead of at its playback time.
    g_object_set(file, "location", m_filePath.toUtf8().constData(), "async", FALSE, nullptr);
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    for (GstElement *e : all)
        gst_bin_add(bin, e);
    const bool linked = gst_element_link_many(depay, parse, tee, nullptr)
                        && gst_element_link_many(tee, fileQueue, mux, file, nullptr)
                        && gst_element_link_many(tee, decodeQueue, decoder, convert, level, sink, nullptr);
    // Downstream first, so nothing pushes into an element that is not running yet.
    for (auto it = std::rbegin(all); it != std::rend(all); ++it)
        gst_element_sync_state_with_parent(*it);

    GstPad *depaySink = gst_element_get_static_pad(depay, "sink");
    GstPad *decoded = gst_element_get_static_pad(decoder, "src");
    // The probes go in before the incoming pad is linked, so the first packet is counted too.
    gst_pad_add_probe(depaySink, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      countPackets, this, nullptr);
    // Events are watched as well as buffers, because the caps event that precedes the samples
    // tells countDecoded how to read them.
    gst_pad_add_probe(decoded, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      countDecoded, this, nullptr);
    gst_object_unref(decoded);
    if (!linked || gst_pad_link(pad, depaySink) != GST_PAD_LINK_OK) {
        gst_object_unref(depaySink);
        complain(QStringLiteral("WHIP session %1: the Opus decoder does not link").arg(m_id));
        return false;
    }
    // The session holds a reference of its own to the pad and keeps the one that came with
    // depaySink. A set m_depaySink also marks the decoder as built, which sends later pads to
    // discard.
    m_mediaPad = GST_PAD(gst_object_ref(pad));
    m_depaySink = depaySink;
    return true;
}

void WhipSession::onPadAdded(GstElement *, GstPad *pad, gpointer data)
{
    auto *self = static_cast<WhipSession *>(data);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    if (!self->linkDecoder(pad))
        self->post([self] { self->fail(QStringLiteral("the received media cannot be decoded")); });
}

void WhipSession::onElementAdded(GstBin *, GstBin *, GstElement *element, gpointer data)
{
    // Elements are recognised by their factory, since names of instances are generated and differ
    // from run to run.
    GstElementFactory *factory = gst_element_get_factory(element);
    if (factory && g_str_equal(GST_OBJECT_NAME(factory), "rtpsession")) {
        // A receiver report each second: publishers watch them to notice a lost link
        // within seconds.
        g_object_set(element, "rtcp-min-interval", guint64(GST_SECOND), nullptr);
        return;
    }
    if (!factory || !g_str_equal(GST_OBJECT_NAME(factory), "nicesrc"))
        return;
    if (GstPad *src = gst_element_get_static_pad(element, "src")) {
        gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER,
                          [](GstPad *, GstPadProbeInfo *info, gpointer self) {
                              static_cast<WhipSession *>(self)->noteArrival(GST_PAD_PROBE_INFO_BUFFER(info));
                              return GST_PAD_PROBE_OK;
                          },
                          data, nullptr);
        gst_object_unref(src);
    }
}

GstPadProbeReturn WhipSession::countPackets(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *self = static_cast<WhipSession *>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        // One probe call can carry many packets: a list of five adds five to m_packets, and each
        // is checked for sequence gaps in order.
        GstBufferList *list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        self->m_packets += gst_buffer_list_length(list);
        for (guint i = 0; i < gst_buffer_list_length(list); ++i)
            self->notePacket(gst_buffer_list_get(list, i));
    } else {
        self->m_packets += 1;
        self->notePacket(GST_PAD_PROBE_INFO_BUFFER(info));
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn WhipSession::countDecoded(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *self = static_cast<WhipSession *>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        qint64 unset = 0;
        // The exchange succeeds only while the value is still 0, so the time of the first decoded
        // buffer stays. This is wall-clock time, unlike the monotonic times in noteArrival; the
        // two cannot be subtracted.
        self->m_firstDecodedAtMs.compare_exchange_strong(unset, g_get_real_time() / 1000);
        self->noteClicks(buffer);
        if (GST_BUFFER_DURATION_IS_VALID(buffer)) {
            self->m_decodedNs += GST_BUFFER_DURATION(buffer);
        } else if (const int frameBytes = self->m_sampleBytes * self->m_channels; frameBytes > 0 && self->m_rate > 0) {
            // Without a duration the length comes from the size: 3840 bytes of 16-bit stereo are
            // 960 frames of 4 bytes, which at 48000 Hz make 20 ms.
            const quint64 frames = gst_buffer_get_size(buffer) / quint64(frameBytes);
            self->m_decodedNs += gst_util_uint64_scale(frames, GST_SECOND, quint64(self->m_rate.load()));
        }
        return GST_PAD_PROBE_OK;
    }
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
        return GST_PAD_PROBE_OK;
    GstCaps *caps = nullptr;
    gst_event_parse_caps(event, &caps);
    if (caps && !gst_caps_is_empty(caps)) {
        const GstStructure *s = gst_caps_get_structure(caps, 0);
        // A field missing from the caps leaves 0 here, and the checks in the buffer branch and in
        // noteClicks then skip the calculation.
        int channels = 0;
        int rate = 0;
        gst_structure_get_int(s, "channels", &channels);
        gst_structure_get_int(s, "rate", &rate);
        const gchar *format = gst_structure_get_string(s, "format");
        self->m_channels = channels;
        self->m_rate = rate;
        self->m_sampleBytes = format && g_str_has_prefix(format, "F32") ? 4 : 2;
    }
    return GST_PAD_PROBE_OK;
}

// Streaming thread: a decrypted RTP packet on its way to the decoder.
void WhipSession::notePacket(GstBuffer *buffer)
{
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp))
        return;
    m_ssrc = gst_rtp_buffer_get_ssrc(&rtp);
    const guint16 seq = gst_rtp_buffer_get_seq(&rtp);
    gst_rtp_buffer_unmap(&rtp);
    if (m_lastSeq) {
        // The arithmetic wraps at 16 bits as sequence numbers do: after 65534, packet 1 gives 2
        // missing (65535 and 0). A repeat of the last packet gives 65535 and returns below,
        // leaving m_lastSeq where it was, so the next packet is not taken for a gap.
        const guint16 missing = guint16(seq - *m_lastSeq - 1);
        if (missing >= 0x8000) // behind the last one: a late duplicate is no loss
            return;
        m_lostPackets += missing;
    }
    m_lastSeq = seq;
}

// Streaming thread: a datagram as it arrives from the network, before the receiver's
// jitter buffer (whose own start-up hold would hide what the publisher sent). SRTP
// leaves the RTP header readable; DTLS and RTCP datagrams are told apart by it.
void WhipSession::noteArrival(GstBuffer *buffer)
{
    guint8 header[8];
    if (gst_buffer_extract(buffer, 0, header, sizeof header) != sizeof header)
        return;
    // The top bit of this byte is the RTP marker and is masked off. An RTCP sender report, type
    // 200, becomes 72 and falls in the excluded range 64 to 95; a DTLS record starts with a byte
    // below 64, so its version bits are 0, not 2.
    const int type = header[1] & 0x7f;
    const bool rtp = (header[0] >> 6) == 2 && (type < 64 || type > 95);
    if (!rtp)
        return;
    const guint32 timestamp = GST_READ_UINT32_BE(header + 4);
    const double arrivalMs = double(g_get_monotonic_time()) / 1000.0;
    qint64 unset = 0;
    m_firstPacketAtMs.compare_exchange_strong(unset, qint64(arrivalMs));
    m_lastPacketAtMs = qint64(arrivalMs);
    std::lock_guard lock(m_lagMutex);
    if (m_previousArrivalMs > 0) {
        // A gap is booked to the second in which it ends: with the first packet at 10000 ms, a
        // packet at 12350 after one at 12100 records 250 ms in second 2. Seconds skipped by a long
        // gap are filled with 0.
        const auto second = size_t((arrivalMs - double(m_firstPacketAtMs.load())) / 1000.0);
        if (second < kMaxGapSeconds) {
            if (m_gapsBySecond.size() <= second)
                m_gapsBySecond.resize(second + 1, 0.0);
            m_gapsBySecond[second] = std::max(m_gapsBySecond[second], arrivalMs - m_previousArrivalMs);
        }
    }
    m_previousArrivalMs = arrivalMs;
    // Must be read before the next call, which overwrites the unset marker. Extending the 32-bit
    // timestamp to 64 bits keeps media time growing when it wraps, which can happen early because
    // RTP streams start at a random value.
    const bool first = m_extTimestamp == GST_CLOCK_TIME_NONE;
    const guint64 extended = gst_rtp_buffer_ext_timestamp(&m_extTimestamp, timestamp);
    if (first)
        m_firstTimestamp = extended;
    // A packet older than the first one would make the unsigned subtraction below wrap to a huge
    // media time.
    if (m_lags.size() >= kMaxLagSamples || extended < m_firstTimestamp)
        return;
    const double mediaSeconds = double(extended - m_firstTimestamp) / 48000.0; // Opus's RTP clock
    // The lag contains an arbitrary clock offset, so a single value means nothing; only
    // differences between lags do, and onsetJson uses just those.
    m_lags.push_back({mediaSeconds, arrivalMs - mediaSeconds * 1000.0});
}

// Counts a click where a loud frame follows at least 50 ms of quiet, judged on the first channel
// alone. At 48000 Hz that is 2400 frames; loud means an absolute value of 6553 or more.
void WhipSession::noteClicks(GstBuffer *buffer)
{
    const int channels = m_channels;
    if (m_sampleBytes != 2 || channels <= 0 || m_rate <= 0)
        return;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return;
    // Taken once per buffer, so a click carries the time its buffer left the decoder, not its
    // position inside the buffer.
    const qint64 now = g_get_monotonic_time();
    const auto *samples = reinterpret_cast<const qint16 *>(map.data);
    const gsize frames = map.size / (2 * gsize(channels));
    const int quietNeeded = m_rate / 20;
    for (gsize i = 0; i < frames; ++i) {
        const bool loud = std::abs(int(samples[i * gsize(channels)])) >= 32768 / 5;
        if (loud && m_quietFrames >= quietNeeded) {
            std::lock_guard lock(m_clickMutex);
            if (m_clickArrivals.size() < 1000)
                m_clickArrivals.push_back(now);
        }
        // The count runs on across buffers. The short dips below the threshold within a click
        // reset nothing else and stay far under quietNeeded, so one click is not counted
        // repeatedly.
        m_quietFrames = loud ? 0 : m_quietFrames + 1;
    }
    gst_buffer_unmap(buffer, &map);
}

// {"excess_max_ms", "excess_mean_ms"}: how much later than steady the first second of
// media arrived; null until there are a few seconds of media to compare with.
Json WhipSession::onsetJson() const
{
    std::vector<double> steady;
    double firstMax = -INFINITY;
    double firstSum = 0;
    int firstCount = 0;
    {
        // Held only while the lags are sorted out; finding the median happens after it is
        // released, so noteArrival is not kept waiting for that.
        std::lock_guard lock(m_lagMutex);
        for (const Lag &lag : m_lags) {
            if (lag.mediaSeconds < 1.0) {
                firstMax = std::max(firstMax, lag.lagMs);
                firstSum += lag.lagMs;
                ++firstCount;
            } else if (lag.mediaSeconds >= kSteadyFromSeconds) {
                steady.push_back(lag.lagMs);
            }
        }
    }
    if (steady.empty() || firstCount == 0)
        return nullptr;
    // The median serves as the steady lag because a few late packets hardly move it. With a median
    // of 6000 and first-second lags of 6080 and 6040, the result is a maximum of 80 and a mean of
    // 60; a first second that came earlier than steady gives negative figures.
    std::nth_element(steady.begin(), steady.begin() + steady.size() / 2, steady.end());
    const double median = steady[steady.size() / 2];
    return Json{{"excess_max_ms", firstMax - median}, {"excess_mean_ms", firstSum / firstCount - median}};
}

// Streaming thread: a level message on the bus.
void WhipSession::noteLevels(const GstStructure *levels)
{
    const double peak = loudestPeak(levels);
    if (!std::isfinite(peak))
        return;
    // Only the number is captured, since the structure belongs to the message and may be gone when
    // the posted function runs.
    post([this, peak] {
        if (!m_peakDb || peak > *m_peakDb)
            m_peakDb = peak;
    });
}

} // namespace korvel::dev
