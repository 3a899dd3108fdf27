#pragma once

#include <QString>
#include <chrono>
#include <functional>

struct pa_context;
struct pa_operation;
struct pa_threaded_mainloop;

// A connection of its own to the sound server (PulseAudio, or the PulseAudio
// service of PipeWire): a libpulse context on a libpulse thread of its own,
// connected by the constructor. Nothing is kept from one connection to the
// next, so a server that was restarted or replaced meanwhile is simply found
// again. Every wait for the server ends after kTimeout.
//
// Calls into libpulse outside its callbacks need the connection's lock
// (Lock); its callbacks run on the connection's thread with the lock held.
class PulseConnection
{
public:
    static constexpr std::chrono::milliseconds kTimeout{2000};

    PulseConnection();
    // Disconnects and ends the thread: no callback runs afterwards.
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Connected when the constructor returned (it may have failed since).
    bool wasConnected() const { return m_connectError.isEmpty(); }
    // Why the constructor could not connect.
    QString connectError() const { return m_connectError; }
    // Why a wait for the server ended without its answer.
    static QString noAnswer();
    // Why nothing can be asked of a server whose connection has ended.
    static QString serverGone();
    // With the lock held: whether the connection still works.
    bool isReady() const;
    // With the lock held: the context's last error, in libpulse's words.
    QString lastError() const;

    pa_context* context() const { return m_context; }
    pa_threaded_mainloop* mainloop() const { return m_mainloop; }

    class Lock
    {
    public:
        explicit Lock(PulseConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_mainloop;
    };

    // With the lock held (released while waiting): waits until `done`, or
    // for kTimeout; false when it timed out. The connection's callbacks wake
    // the wait through signal().
    bool waitUntil(const std::function<bool()>& done);
    // With the lock held: waits for `operation` (taken over; null when
    // libpulse refused to start it) to complete; false when it failed to
    // start or timed out (it is cancelled then).
    bool finish(pa_operation* operation);
    // With the lock held: runs `work` on the connection's thread (with the
    // lock) and waits for it.
    void runOnThread(const std::function<void()>& work);
    // From a callback: wakes the waits.
    void signal();

private:
    static void onContextState(pa_context* context, void* connection);

    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
    QString m_connectError;
};
