#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/AudioCapture.h"
#include "platform/ffmpeg/FfmpegAudioFileProbe.h"
#include "platform/ffmpeg/FfmpegAudioFileWriter.h"
#include "support/OutputCapture.h"
#include "support/ToneCapture.h"

// Every test here is the first use of FFmpeg in its process (ctest runs each
// case alone), as a dictation's first seal is.

// FFmpeg's progress lines ("Qavg: …" from the encoder, the muxer's second
// pass) would otherwise land in the terminal with every slice.
TEST(FfmpegLog, SealingASlicePrintsNothing)
{
    QTemporaryDir dir;
    const AudioFormat format{16000, 1, AudioSampleFormat::int16};
    const ToneCapture::Signal signal{440.0, 0.5, 0.05};
    OutputCapture output;

    FfmpegAudioFileWriter writer;
    ASSERT_TRUE(writer.open(dir.filePath("slice.m4a"), format)) << writer.errorString().toStdString();
    for (int at = 0; at < 3 * format.sampleRate; at += AudioCapture::kBufferFrames)
        ASSERT_TRUE(writer.append(ToneCapture::tone(format, signal, at, AudioCapture::kBufferFrames)));
    ASSERT_TRUE(writer.close()) << writer.errorString().toStdString();

    const QByteArray printed = output.text();
    EXPECT_TRUE(printed.isEmpty()) << printed.toStdString();
}

// What FFmpeg has to say about a broken file still reaches the terminal.
TEST(FfmpegLog, FfmpegsErrorsStillShow)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("slice.m4a");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // An MP4 file type box and nothing after it: no index, no audio.
    file.write(QByteArray::fromHex("00000018" "66747970" "4d344120" "00000200" "4d344120" "69736f6d"));
    file.close();
    OutputCapture output;

    EXPECT_FALSE(probeAudioSeconds(path).ok());

    const QByteArray printed = output.text();
    EXPECT_TRUE(printed.contains("moov atom not found")) << printed.toStdString();
}
