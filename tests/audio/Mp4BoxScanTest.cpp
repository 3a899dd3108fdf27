// The scan for a fragmented file runs on the main thread at every start, over
// slice files a crash or a full disk left behind: it must end on any bytes.
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include "platform/ffmpeg/FfmpegAudioFileProbe.h"
#include "platform/ffmpeg/FfmpegAudioFileWriter.h"
#include "platform/ffmpeg/Mp4Remux.h"
#include "support/HangGuard.h"
#include "support/ToneCapture.h"

using namespace std::chrono_literals;

namespace {

// A box header: a 32-bit size and the type, then the 64-bit size when the
// first is 1. The box's content is left to the caller.
QByteArray box(quint32 size, const char* type)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(size, bytes.data());
    return bytes + QByteArray(type, 4);
}

QByteArray largeBox(quint64 size, const char* type)
{
    QByteArray bytes = box(1, type);
    QByteArray large(8, Qt::Uninitialized);
    qToBigEndian(size, large.data());
    return bytes + large;
}

// A whole box of `size` bytes (at least 8), its content zeros.
QByteArray wholeBox(quint32 size, const char* type)
{
    return box(size, type) + QByteArray(int(size) - 8, '\0');
}

QString write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

}  // namespace

TEST(Mp4BoxScan, EndsOnEveryDamagedFileAndFindsOnlyAReachableMoof)
{
    const QByteArray ftyp = wholeBox(24, "ftyp");
    const struct {
        const char* name;
        QByteArray bytes;
        bool fragmented;
    } cases[] = {
        {"empty", {}, false},
        {"a header cut after its size", QByteArray::fromHex("00000010"), false},
        {"a 64-bit header cut after its type", box(1, "free") + QByteArray(4, '\0'), false},
        {"a 64-bit size of all ones (32 bytes)", largeBox(~quint64(0), "free") + QByteArray(16, '\0'), false},
        {"a 64-bit size past the largest offset", ftyp + largeBox(quint64(1) << 63, "mdat"), false},
        // Added to its offset, the size wraps back to the file's start.
        {"a 64-bit size wrapping to the start", ftyp + largeBox(~quint64(0) - 23, "free") + wholeBox(8, "moof"),
         false},
        {"a 64-bit size wrapping to itself", ftyp + largeBox(0, "free") + QByteArray(8, '\0'), false},
        {"a 64-bit size smaller than its header", ftyp + largeBox(8, "free") + QByteArray(8, '\0'), false},
        {"a 32-bit size past the end", ftyp + box(0xfffffff0, "free") + wholeBox(8, "moof"), false},
        {"a size of zero (to the end)", ftyp + box(0, "mdat") + wholeBox(8, "moof"), false},
        {"a size smaller than a header", ftyp + box(7, "free") + wholeBox(8, "moof"), false},
        {"a box one byte past the end", ftyp + box(17, "free") + QByteArray(8, '\0'), false},
        {"a plain file", ftyp + wholeBox(16, "moov") + wholeBox(32, "mdat"), false},
        {"a fragmented file", ftyp + wholeBox(16, "moov") + wholeBox(16, "moof") + wholeBox(32, "mdat"), true},
        {"a fragment behind a 64-bit box", ftyp + largeBox(24, "free") + QByteArray(8, '\0') + wholeBox(16, "moof"),
         true},
        // A crash cuts the last fragment short: its moof still says what the file is.
        {"a moof cut short", ftyp + wholeBox(16, "moov") + box(400, "moof") + QByteArray(10, '\0'), true},
    };
    QTemporaryDir dir;
    const HangGuard guard(30s, "the scan for a fragmented MP4 file");
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isFragmentedMp4(write(dir, QString("case-%1.m4a").arg(index++), c.bytes)), c.fragmented);
    }
}

// As the start-up recovery meets it: a slice that decodes, with a damaged box
// after its audio, is measured and left as it is.
TEST(Mp4BoxScan, ALeftoverSliceWithADamagedTrailingBoxIsMeasuredAndKept)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("slice.m4a");
    const AudioFormat format{16000, 1, AudioSampleFormat::int16};
    FfmpegAudioFileWriter writer;
    ASSERT_TRUE(writer.open(path, format)) << writer.errorString().toStdString();
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(writer.append(ToneCapture::tone(format, {440.0, 0.5, 0.05}, i * AudioCapture::kBufferFrames,
                                                    AudioCapture::kBufferFrames)));
    ASSERT_TRUE(writer.close()) << writer.errorString().toStdString();

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Append));
    // Its size added to its offset comes back to the file's first byte.
    const quint64 offset = quint64(file.size());
    file.write(largeBox(~offset + 1, "free"));
    file.close();
    const QByteArray damaged = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    const HangGuard guard(30s, "finishing a leftover slice file");
    const Result<double, QString> seconds = finishLeftoverAudioFile(path);
    ASSERT_TRUE(seconds.ok()) << seconds.error().toStdString();
    EXPECT_NEAR(seconds.value(), 8.0 * AudioCapture::kBufferFrames / format.sampleRate, 0.1);
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), damaged);
}
