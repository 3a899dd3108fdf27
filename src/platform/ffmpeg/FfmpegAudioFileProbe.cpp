/*
 * Measures an audio file's length by decoding its best audio stream to the end and counting the
 * samples, instead of reading a duration from the container. measure() opens the file, decodes
 * every packet of that stream and returns the sample count with the decoder's rate.
 * probeAudioSeconds() turns that into seconds. finishLeftoverAudioFile() measures a file left
 * behind, rewrites it in place as a plain M4A when it is still a fragmented MP4, and then measures
 * the result again.
 */
#include "platform/ffmpeg/FfmpegAudioFileProbe.h"

#include <memory>

#include "platform/ffmpeg/FfmpegAudioFileWriter.h"
#include "platform/ffmpeg/FfmpegError.h"
#include "platform/ffmpeg/FfmpegLog.h"
#include "platform/ffmpeg/Mp4Remux.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// Deleters that let unique_ptr release the FFmpeg objects on every early return of measure(); each
// takes its pointer by value, so the FFmpeg free call clears only that copy.
struct InputCloser
{
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer
{
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFreer
{
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer
{
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

} // namespace

namespace {

// Sample count and rate of a decoded stream. seconds() needs a positive rate, which measure()
// checks before returning one; for example, 96000 samples at 48000 Hz give 2.0 seconds.
struct Measured
{
    qint64 samples = 0;
    int sampleRate = 0;

    double seconds() const { return double(samples) / sampleRate; }
};

Result<Measured, QString> measure(const QString& path)
{
    const auto failed = [&](const QString& what, int code) {
        return QStringLiteral("Cannot read audio file %1: %2 (%3)").arg(path, what, ffmpegErrorText(code));
    };
    keepFfmpegLogToWarnings();

    AVFormatContext* rawInput = nullptr;
    int rc = avformat_open_input(&rawInput, ffmpegFileUrl(path).constData(), nullptr, nullptr);
    if (rc < 0)
        return failed(QStringLiteral("opening it failed"), rc);
    const std::unique_ptr<AVFormatContext, InputCloser> input(rawInput);
    if ((rc = avformat_find_stream_info(input.get(), nullptr)) < 0)
        return failed(QStringLiteral("reading its streams failed"), rc);
    const AVCodec* decoder = nullptr;
    // A stream found without a usable decoder is reported as decoder-not-found rather than with
    // the stream's index.
    const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder)
        return failed(QStringLiteral("it has no audio stream"), stream < 0 ? stream : AVERROR_DECODER_NOT_FOUND);

    const std::unique_ptr<AVCodecContext, CodecFreer> codec(avcodec_alloc_context3(decoder));
    const std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    const std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    if (!codec || !packet || !frame)
        return failed(QStringLiteral("allocating the decoder failed"), AVERROR(ENOMEM));
    if ((rc = avcodec_parameters_to_context(codec.get(), input->streams[stream]->codecpar)) < 0
        || (rc = avcodec_open2(codec.get(), decoder, nullptr)) < 0)
        return failed(QStringLiteral("opening the decoder failed"), rc);

    qint64 samples = 0;
    // Collects every frame the decoder has ready after a send, stopping when it wants more input
    // or has ended; each frame is unreferenced so the one frame object can be reused.
    const auto drain = [&] {
        while (avcodec_receive_frame(codec.get(), frame.get()) >= 0) {
            samples += frame->nb_samples;
            av_frame_unref(frame.get());
        }
    };
    // A file cut short ends in a read error: what came before it counts. A
    // packet the decoder rejects (torn by the cut) adds nothing.
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(codec.get(), packet.get()) >= 0)
            drain();
        av_packet_unref(packet.get());
    }
    // A null packet puts the decoder into draining mode, so the frames it still holds back are
    // counted by the final drain().
    avcodec_send_packet(codec.get(), nullptr);
    drain();
    // A file whose packets all failed to decode gives zero samples and is reported as holding no
    // audio, not as zero seconds.
    if (samples == 0 || codec->sample_rate <= 0)
        return QStringLiteral("Cannot read audio file %1: it holds no audio").arg(path);
    return Measured{samples, codec->sample_rate};
}

} // namespace

Result<double, QString> probeAudioSeconds(const QString& path)
{
    const Result<Measured, QString> measured = measure(path);
    if (!measured.ok())
        return measured.error();
    return measured.value().seconds();
}

// Only a fragmented MP4 is rewritten. The priming passed along is what a fresh AAC encoder reports
// for the measured rate, and the last argument lets the remux stop at a packet torn by a crash.
// After a successful rewrite the new plain file is measured again.
Result<double, QString> finishLeftoverAudioFile(const QString& path)
{
    const Result<Measured, QString> measured = measure(path);
    if (!measured.ok())
        return measured.error();
    if (!isFragmentedMp4(path))
        return measured.value().seconds();
    QString error;
    // A file that cannot be rewritten still plays as it is.
    if (!rewriteAsPlainM4a(path, FfmpegAudioFileWriter::encoderDelay(measured.value().sampleRate), &error,
                           true))
        return measured.value().seconds();
    return probeAudioSeconds(path);
}
