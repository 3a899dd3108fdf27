#pragma once

#include "platform/TrayHostWatcher.h"

// A desktop whose tray host the test starts, and whose colours it chooses.
class FakeTrayHostWatcher final : public TrayHostWatcher
{
public:
    bool isAvailable() const override { return available; }
    std::optional<QColor> foreground() const override { return m_foreground; }

    // A host comes up.
    void startHost()
    {
        available = true;
        emit appeared();
    }

    // The tray names another foreground, or none.
    void setForeground(std::optional<QColor> colour)
    {
        m_foreground = colour;
        emit foregroundChanged();
    }

    bool available = false;

private:
    std::optional<QColor> m_foreground;
};
