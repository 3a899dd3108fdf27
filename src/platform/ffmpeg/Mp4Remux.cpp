/*
 * Rewrites an MP4 audio file as a plain M4A by copying its audio packets without re-encoding.
 * copyPackets() opens the source, adds one output stream per audio stream, shifts every timestamp
 * back by the priming samples so the muxer writes an edit list that hides them, and writes the
 * target with its index in front. remuxToPlainM4a() removes a target that failed.
 * rewriteAsPlainM4a() remuxes into a hidden temporary file beside the source and renames it over
 * the source. isFragmentedMp4() scans the top-level boxes for a movie fragment.
 */
#include "platform/ffmpeg/Mp4Remux.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/PrivateFiles.h"
#include "platform/ffmpeg/FfmpegError.h"
#include "platform/ffmpeg/FfmpegLog.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

struct InputCloser
{
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

// Closes the target file if it was opened before freeing the muxer, so every early return of
// copyPackets() releases the file handle.
struct OutputCloser
{
    void operator()(AVFormatContext* context) const
    {
        if (context->pb)
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};

struct PacketFreer
{
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

using Input = std::unique_ptr<AVFormatContext, InputCloser>;
using Output = std::unique_ptr<AVFormatContext, OutputCloser>;

// With sourceMayBeCut, a torn packet or a read error ends the copy as if the file ended there, and
// the packets before it are kept.
bool copyPackets(const QString& source, const QString& target, int primingSamples, QString* error,
                 bool sourceMayBeCut)
{
    const auto failed = [&](const char* step, int code) {
        *error = QStringLiteral("Cannot remux %1 into %2: %3 failed (%4)")
                     .arg(source, target, QLatin1String(step), ffmpegErrorText(code));
        return false;
    };
    keepFfmpegLogToWarnings();

    AVFormatContext* rawInput = nullptr;
    int rc = avformat_open_input(&rawInput, ffmpegFileUrl(source).constData(), nullptr, nullptr);
    if (rc < 0)
        return failed("opening the source", rc);
    Input input(rawInput);
    if ((rc = avformat_find_stream_info(input.get(), nullptr)) < 0)
        return failed("reading the source's streams", rc);

    AVFormatContext* rawOutput = nullptr;
    const QByteArray targetUrl = ffmpegFileUrl(target);
    rc = avformat_alloc_output_context2(&rawOutput, nullptr, "ipod", targetUrl.constData());
    if (rc < 0)
        return failed("creating the muxer", rc);
    Output output(rawOutput);

    // Source stream index -> target stream index; only audio is kept.
    std::vector<int> mapping(input->nb_streams, -1);
    std::vector<int64_t> priming(input->nb_streams, 0);   // in the source's time base
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* in = input->streams[i];
        if (in->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        AVStream* out = avformat_new_stream(output.get(), nullptr);
        if (!out)
            return failed("adding a stream", AVERROR(ENOMEM));
        if ((rc = avcodec_parameters_copy(out->codecpar, in->codecpar)) < 0)
            return failed("copying the stream parameters", rc);
        // The tag is cleared so the ipod muxer chooses its own tag rather than carrying over the
        // source's.
        out->codecpar->codec_tag = 0;
        out->time_base = in->time_base;
        mapping[i] = out->index;
        // Priming is given in samples and rescaled to each stream's time base. For example, 1024
        // samples at 48000 Hz stay 1024 in a 1/48000 time base and become 2048 in a 1/96000 one.
        if (in->codecpar->sample_rate > 0)
            priming[i] = av_rescale_q(primingSamples, AVRational{1, in->codecpar->sample_rate},
                                      in->time_base);
    }
    if (output->nb_streams == 0)
        return failed("finding an audio stream", AVERROR_STREAM_NOT_FOUND);

    // FFmpeg would create the file readable by everyone.
    if (!PrivateFiles::createFile(target))
        return failed("creating the target", AVERROR(errno));
    if ((rc = avio_open(&output->pb, targetUrl.constData(), AVIO_FLAG_WRITE)) < 0)
        return failed("creating the target", rc);
    AVDictionary* options = nullptr;
    // faststart has the muxer rewrite the file at the end so the index comes before the samples.
    av_dict_set(&options, "movflags", "+faststart", 0);
    rc = avformat_write_header(output.get(), &options);
    av_dict_free(&options);
    if (rc < 0)
        return failed("writing the header", rc);

    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    while ((rc = av_read_frame(input.get(), packet.get())) >= 0) {
        if (sourceMayBeCut && (packet->flags & AV_PKT_FLAG_CORRUPT)) {   // torn by the cut
            av_packet_unref(packet.get());
            // Setting EOF makes the check after the loop treat the cut as an ordinary end of file.
            rc = AVERROR_EOF;
            break;
        }
        const int to = mapping[packet->stream_index];
        if (to < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        // A negative start makes the muxer write the edit list that skips it.
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts -= priming[packet->stream_index];
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts -= priming[packet->stream_index];
        av_packet_rescale_ts(packet.get(), input->streams[packet->stream_index]->time_base,
                             output->streams[to]->time_base);
        packet->stream_index = to;
        // The source's byte position means nothing in the target, so it is cleared.
        packet->pos = -1;
        if ((rc = av_interleaved_write_frame(output.get(), packet.get())) < 0)
            return failed("writing a packet", rc);
    }
    // A read error other than end of file fails the remux, unless the source may be cut, in which
    // case what was copied stands.
    if (rc != AVERROR_EOF && !sourceMayBeCut)
        return failed("reading a packet", rc);
    if ((rc = av_write_trailer(output.get())) < 0)
        return failed("writing the index", rc);
    if ((rc = avio_closep(&output->pb)) < 0)
        return failed("closing the target", rc);
    return true;
}

} // namespace

bool remuxToPlainM4a(const QString& source, const QString& target, int primingSamples,
                     QString* error, bool sourceMayBeCut)
{
    if (copyPackets(source, target, primingSamples, error, sourceMayBeCut))
        return true;
    // A failed copy leaves no partial target behind.
    QFile::remove(target);
    return false;
}

QString plainM4aTempPath(const QString& path)
{
    const QFileInfo info(path);
    // Example: /rec/a.m4a gives /rec/.a.m4a.remux.m4a, in the same directory, so the later rename
    // stays on one file system.
    return info.dir().filePath(QStringLiteral(".%1.remux.m4a").arg(info.fileName()));
}

bool rewriteAsPlainM4a(const QString& path, int primingSamples, QString* error, bool sourceMayBeCut)
{
    const QString temp = plainM4aTempPath(path);
    if (!remuxToPlainM4a(path, temp, primingSamples, error, sourceMayBeCut))
        return false;
    // On POSIX, rename replaces an existing file in one step, so the path holds either the old
    // file or the new one.
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0) {
        *error = QStringLiteral("Cannot replace %1 with its plain form: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        QFile::remove(temp);
        return false;
    }
    return true;
}

bool isFragmentedMp4(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Top-level boxes: a 32-bit size (1: a 64-bit size follows the type,
    // 0: to the end of the file) and a four-letter type. The file may be
    // anything a crash left: every box must lie within it and every step
    // moves forward, so the scan ends.
    const qint64 end = file.size();
    // Example: a 24-byte ftyp at offset 0 moves the scan to 24; a box there with size 1 takes its
    // real size from bytes 8 to 15 of its header.
    for (qint64 at = 0; end - at >= 8;) {
        if (!file.seek(at))
            return false;
        const QByteArray header = file.read(16);
        if (header.size() < 8)
            return false;
        // Even a box cut short by the crash says what the file is.
        if (header.mid(4, 4) == "moof")
            return true;
        quint64 size = qFromBigEndian<quint32>(header.constData());
        quint64 headerSize = 8;
        if (size == 1) {
            if (header.size() < 16)
                return false;
            size = qFromBigEndian<quint64>(header.constData() + 8);
            headerSize = 16;
        }
        // A size of 0, meaning to the end, is below the header size and ends the scan as not
        // fragmented, as does a box that runs past the file's end.
        if (size < headerSize || size > quint64(end - at))
            return false;
        at += qint64(size);
    }
    // Reaching the end without a moof means a plain file, or one too short to hold another box.
    return false;
}
