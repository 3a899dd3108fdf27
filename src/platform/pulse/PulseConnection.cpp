/*
 * Owns a libpulse threaded main loop and one context connected to the default server, and gives
 * callers blocking helpers around them. The constructor starts the loop's thread, then connects
 * under the lock and waits until the context is ready or failed, leaving any reason in
 * m_connectError. waitUntil, finish and runOnThread each release the lock inside
 * pa_threaded_mainloop_wait and are woken by callbacks calling signal(). waitUntil bounds its wait
 * with a timer on the context, and finish waits through it. The destructor detaches the state
 * callback, disconnects, then stops and frees the loop.
 */
#include "platform/pulse/PulseConnection.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

namespace {

constexpr auto kClientName = "Talvex";

}  // namespace

QString PulseConnection::noAnswer()
{
    // kTimeout as seconds, e.g. 2000 ms prints as "2".
    return QStringLiteral("the sound server did not answer within %1 s")
        .arg(std::chrono::duration<double>(kTimeout).count());
}

QString PulseConnection::serverGone()
{
    return QStringLiteral("the sound server failed or is not running");
}

PulseConnection::PulseConnection()
{
    m_mainloop = pa_threaded_mainloop_new();
    // m_mainloop stays null, which Lock, runOnThread and the destructor check for.
    if (!m_mainloop) {
        m_connectError = QStringLiteral("libpulse could not make its main loop");
        return;
    }
    pa_threaded_mainloop_set_name(m_mainloop, "sound-server");
    if (pa_threaded_mainloop_start(m_mainloop) < 0) {
        // Freed here and nulled so the destructor skips it.
        pa_threaded_mainloop_free(m_mainloop);
        m_mainloop = nullptr;
        m_connectError = QStringLiteral("libpulse could not start its thread");
        return;
    }
    // The loop's thread already runs, so the context must be made and connected under the lock.
    Lock lock(*this);
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_mainloop), kClientName);
    if (!m_context) {
        m_connectError = QStringLiteral("libpulse could not make a context");
        return;
    }
    // Set before connecting so every state change wakes the wait below.
    pa_context_set_state_callback(m_context, &PulseConnection::onContextState, this);
    const auto unreachable = [this] { return QStringLiteral("the sound server cannot be reached: ") + lastError(); };
    // A null server name connects to the default server.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
        m_connectError = unreachable();
        return;
    }
    const bool settled = waitUntil([this] {
        const pa_context_state_t state = pa_context_get_state(m_context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    // Three outcomes: timed out, noAnswer; failed or terminated, unreachable with libpulse's
    // error; ready, m_connectError stays empty and wasConnected is true.
    if (!settled)
        m_connectError = noAnswer();
    else if (!isReady())
        m_connectError = unreachable();
}

PulseConnection::~PulseConnection()
{
    if (!m_mainloop)
        return;
    {
        // Under the lock so the thread is not in a callback while the context goes away.
        Lock lock(*this);
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
    }
    // After the lock's scope ends: the loop must be unlocked before it is stopped.
    pa_threaded_mainloop_stop(m_mainloop);
    pa_threaded_mainloop_free(m_mainloop);
}

bool PulseConnection::isReady() const
{
    return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

QString PulseConnection::lastError() const
{
    return m_context ? QString::fromUtf8(pa_strerror(pa_context_errno(m_context)))
                     : QStringLiteral("no connection");
}

PulseConnection::Lock::Lock(PulseConnection& connection)
    : m_mainloop(connection.m_mainloop)
{
    if (m_mainloop)
        pa_threaded_mainloop_lock(m_mainloop);
}

PulseConnection::Lock::~Lock()
{
    if (m_mainloop)
        pa_threaded_mainloop_unlock(m_mainloop);
}

bool PulseConnection::waitUntil(const std::function<bool()>& done)
{
    // Already done: no timer is made.
    if (done())
        return true;
    // Without a context no timer can be set, so the wait cannot be bounded.
    if (!m_context)
        return false;
    // An alarm on the connection's own clock ends the wait at the latest.
    struct Alarm
    {
        PulseConnection* connection;
        // On this stack frame; the timer is freed before returning, so the callback never sees it
        // gone.
        bool rang = false;
    } alarm{this};
    const auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(kTimeout);
    // Due kTimeout from now on libpulse's monotonic clock, e.g. 2000000 µs.
    pa_time_event* event = pa_context_rttime_new(
        m_context, pa_rtclock_now() + pa_usec_t(timeout.count()),
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
            auto* alarm = static_cast<Alarm*>(data);
            alarm->rang = true;
            alarm->connection->signal();
        },
        &alarm);
    if (!event)
        return false;
    // signal wakes every wait for any callback, so the condition is checked again after each wake.
    while (!done() && !alarm.rang)
        pa_threaded_mainloop_wait(m_mainloop);
    pa_threaded_mainloop_get_api(m_mainloop)->time_free(event);
    // Checked once more, so a condition met as the alarm rang still counts as done.
    return done();
}

bool PulseConnection::finish(pa_operation* operation)
{
    // Null means libpulse refused to start the operation.
    if (!operation)
        return false;
    pa_operation_set_state_callback(
        operation, [](pa_operation*, void* connection) { static_cast<PulseConnection*>(connection)->signal(); },
        this);
    const bool done = waitUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    if (!done)
        pa_operation_cancel(operation);
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    // Cancelled or timed out counts as failed.
    const bool completed = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return completed;
}

void PulseConnection::runOnThread(const std::function<void()>& work)
{
    // With no loop the work is not run at all.
    if (!m_mainloop)
        return;
    // On the caller's stack; it outlives the deferred call because the wait below lasts until done
    // is set.
    struct Job
    {
        const std::function<void()>* work;
        PulseConnection* connection;
        bool done = false;
    } job{&work, this};
    // Deferred to the loop's thread; it runs there with the lock once this thread releases it in
    // the wait.
    pa_mainloop_api_once(
        pa_threaded_mainloop_get_api(m_mainloop),
        [](pa_mainloop_api*, void* data) {
            auto* job = static_cast<Job*>(data);
            (*job->work)();
            job->done = true;
            job->connection->signal();
        },
        &job);
    while (!job.done)
        pa_threaded_mainloop_wait(m_mainloop);
}

void PulseConnection::signal()
{
    // Wakes every wait on the loop; zero means the waiter need not accept.
    pa_threaded_mainloop_signal(m_mainloop, 0);
}

void PulseConnection::onContextState(pa_context*, void* connection)
{
    static_cast<PulseConnection*>(connection)->signal();
}
