/*
 * Records what each writer does in a shared Log guarded by a mutex: open adds a File and keeps its
 * index, append and close change that File through update under the lock, and files() hands out a
 * copy. Each writer's own state (index, append count, first error, closed flag) decides whether an
 * append is taken.
 */
#include "support/MemoryAudioFileWriter.h"

qint64 MemoryAudioFileWriter::File::frames() const
{
    const int frameBytes = format.bytesPerFrame();
    // A format with no frame size gives 0 frames, and a trailing partial frame is not counted: 10
    // bytes at 4 per frame give 2.
    return frameBytes > 0 ? data.size() / frameBytes : 0;
}

QList<MemoryAudioFileWriter::File> MemoryAudioFileWriter::Log::files() const
{
    std::lock_guard lock(m_mutex);
    return m_files;
}

int MemoryAudioFileWriter::Log::add(File file)
{
    std::lock_guard lock(m_mutex);
    m_files.append(std::move(file));
    // Files are only ever appended, so this index keeps naming the same File.
    return int(m_files.size() - 1);
}

template<typename Change>
void MemoryAudioFileWriter::Log::update(int index, Change change)
{
    std::lock_guard lock(m_mutex);
    change(m_files[index]);
}

AudioFileWriterFactory MemoryAudioFileWriter::factory(std::shared_ptr<Log> log, Failures failures)
{
    return [log, failures] { return std::make_unique<MemoryAudioFileWriter>(log, failures); };
}

MemoryAudioFileWriter::MemoryAudioFileWriter(std::shared_ptr<Log> log, Failures failures)
    : m_log(std::move(log))
    , m_failures(std::move(failures))
{
}

MemoryAudioFileWriter::~MemoryAudioFileWriter()
{
    close();
}

bool MemoryAudioFileWriter::open(const QString& path, const AudioFormat& format)
{
    // A failed open still adds a File, marked not opened, and sets m_index, so later failed
    // appends and close are counted against it.
    const bool opened = m_failures.openError.isEmpty();
    m_index = m_log->add(File{path, format, opened});
    m_format = format;
    if (!opened)
        m_error = m_failures.openError;
    return opened;
}

bool MemoryAudioFileWriter::append(const AudioBuffer& buffer)
{
    const bool usable = m_index >= 0 && !m_closed && m_error.isEmpty() && buffer.format == m_format;
    // With appendsBeforeFailure 2, appends 0 and 1 succeed and every later one fails; failed
    // appends also advance m_appends.
    const bool told = m_failures.appendsBeforeFailure >= 0 && m_appends >= m_failures.appendsBeforeFailure;
    ++m_appends;
    if (!usable || told) {
        ++m_failedAppends;
        // Only the first error is kept; later failures leave it as it is.
        if (m_error.isEmpty())
            m_error = told ? QStringLiteral("MemoryAudioFileWriter: append failed as told")
                           : QStringLiteral("MemoryAudioFileWriter: not open for this buffer");
        if (m_index >= 0)
            m_log->update(m_index, [](File& file) { ++file.failedAppends; });
        return false;
    }
    m_log->update(m_index, [&](File& file) {
        file.data.append(buffer.data);
        file.bufferFrames.append(buffer.frameCount());
    });
    return true;
}

bool MemoryAudioFileWriter::close()
{
    // Closing a writer never opened, or already closed, changes no File; closeError applies only
    // when no earlier error was set.
    if (m_index >= 0 && !m_closed) {
        m_log->update(m_index, [](File& file) { file.closed = true; });
        if (m_error.isEmpty())
            m_error = m_failures.closeError;
    }
    m_closed = true;
    // True only after an open with no error at all, and the same on every later close.
    return m_index >= 0 && m_error.isEmpty();
}
