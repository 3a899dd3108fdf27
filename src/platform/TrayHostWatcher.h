#pragma once

#include <QColor>
#include <QObject>
#include <optional>

// Whether something on the desktop shows tray icons: a StatusNotifierWatcher
// with a host on the session bus, or an X system tray. A host can start after
// the application (a panel restarted, a session whose panel comes up late);
// appeared() tells when. Main thread only.
class TrayHostWatcher : public QObject
{
    Q_OBJECT
public:
    ~TrayHostWatcher() override;

    virtual bool isAvailable() const = 0;
    // The colour the tray asks its icons' one-colour glyphs to be drawn in,
    // to stand out from its panel; none when it names none.
    virtual std::optional<QColor> foreground() const = 0;

signals:
    // A tray host announced itself and is there now (it may have been
    // there before).
    void appeared();
    // The foreground may be another now (a new tray, a new theme of the panel).
    void foregroundChanged();

protected:
    explicit TrayHostWatcher(QObject* parent = nullptr);
};
