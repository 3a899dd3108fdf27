#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <optional>
#include <utility>

// Runs the event loop until `task` has ended, as the app's loop does: the
// tests' waitUntil() sleeps a millisecond between turns, which would add
// that to every step of every request.
template <typename T>
T runLoop(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<T> result;
    auto finishing = [&]() -> QCoro::Task<void> {
        result.emplace(co_await std::move(task));
        loop.quit();
    }();
    if (!result)
        loop.exec();
    return std::move(*result);
}

inline void runLoop(QCoro::Task<void> task)
{
    auto ended = [](QCoro::Task<void> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    };
    runLoop(ended(std::move(task)));
}
