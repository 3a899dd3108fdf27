// Answer size benchmark: the process's peak memory while a recognition
// service answers one request with a very large body (512 MiB unless told),
// against its peak before the request. The request goes through the real
// recognition client and HTTP client; the service is a loopback server on a
// thread of its own that streams the answer as fast as the connection takes
// it, without a Content-Length unless asked, so that no header gives the size
// away.
// Usage: answer_size_bench [answer-MiB] [status] [chunked|declared]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "RunLoop.h"
#include "platform/HttpClient.h"
#include "support/HttpFake.h"
#include "transcription/OpenAIWhisperService.h"

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS"); -1 when absent.
qint64 statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

double mib(qint64 kib) { return kib / 1024.0; }

// The loopback service, on its own thread: it keeps streaming however busy
// the client's thread is, as a real server would.
class StreamingService
{
public:
    StreamingService(qint64 size, int status, bool declaresLength)
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [&] {
                m_fake = new HttpFake;
                HttpFake::Answer answer = HttpFake::Answer::text(status, {});
                answer.stream = HttpFake::Answer::Stream{size, declaresLength};
                m_fake->setResponder([answer](const HttpFake::Request&) { return answer; });
                m_url = m_fake->url();
            },
            Qt::BlockingQueuedConnection);
    }
    ~StreamingService()
    {
        QMetaObject::invokeMethod(&m_context, [this] { delete m_fake; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    QUrl url() const { return m_url; }
    qint64 streamedBytes()
    {
        qint64 bytes = 0;
        QMetaObject::invokeMethod(&m_context, [&] { bytes = m_fake->streamedBytes(); },
                                  Qt::BlockingQueuedConnection);
        return bytes;
    }

private:
    QThread m_thread;
    QObject m_context;
    HttpFake* m_fake = nullptr;
    QUrl m_url;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 answerMiB = argc > 1 ? std::atoll(argv[1]) : 512;
    const int status = argc > 2 ? std::atoi(argv[2]) : 200;
    const bool declaresLength = argc > 3 && std::strcmp(argv[3], "declared") == 0;

    StreamingService service(answerMiB * kMiB, status, declaresLength);
    qputenv("TALVEX_OPENAI_BASE_URL", service.url().toEncoded());
    HttpClient http;
    OpenAIWhisperService whisper(http, [] { return QStringLiteral("sk-bench"); }, nullptr,
                                 HttpTiming{.serviceRequestTimeout = std::chrono::minutes(5)});
    // About a 30 s slice of AAC at 48 kbit/s.
    const QByteArray audio(180 * 1024, '\x5a');

    const qint64 peakBefore = statusKiB("VmHWM");
    QElapsedTimer clock;
    clock.start();
    const TranscriptionResult result =
        runLoop(whisper.transcribe(audio, std::nullopt, std::nullopt, CancelToken()));
    const double seconds = clock.nsecsElapsed() / 1e9;
    const qint64 peakAfter = statusKiB("VmHWM");

    std::printf("answer: %lld MiB, status %d, %s\n", static_cast<long long>(answerMiB), status,
                declaresLength ? "with its Content-Length" : "chunked, no length");
    std::printf("peak before the request (VmHWM): %8.1f MiB\n", mib(peakBefore));
    std::printf("peak after the request  (VmHWM): %8.1f MiB  (+%.1f MiB)\n", mib(peakAfter),
                mib(peakAfter - peakBefore));
    std::printf("resident after the request (VmRSS): %.1f MiB\n", mib(statusKiB("VmRSS")));
    std::printf("request took %.2f s; the service had sent %.1f MiB of the answer\n", seconds,
                service.streamedBytes() / double(kMiB));
    if (result.ok())
        std::printf("result: a text of %lld characters\n", static_cast<long long>(result.value().size()));
    else
        std::printf("result: error: %s\n", qPrintable(result.error().description().left(200)));
    return 0;
}
