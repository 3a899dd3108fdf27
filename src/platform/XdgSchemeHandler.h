#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

#include "platform/Result.h"

// Where the handler is looked up and written; tests point it elsewhere.
struct XdgSchemeHandlerSetup
{
    QString xdgMime = QStringLiteral("xdg-mime");
    // This program's absolute path (the running executable when empty).
    QString program;
    // Where the entry is written ($XDG_DATA_HOME/applications when empty).
    QString applicationsFolder;
    // Where the icon the entry names is written, as the icon theme looks it
    // up ($XDG_DATA_HOME/icons/hicolor/scalable/apps when empty).
    QString iconsFolder;
    // The longest wait for one xdg-mime run.
    std::chrono::milliseconds commandTimeout = std::chrono::seconds(10);
};

// Makes this program the desktop's handler of talvex:// links, so that the
// browser hands the sign-in's callback to a new launch of it (which passes it
// on to the running instance). Asks xdg-mime which program handles the links;
// when none does, or the registered one's program is gone, registers the
// installed entry (talvex.desktop, as the desktop finds it in the user's and
// then the system's applications folders) when its program exists, else
// writes an entry naming this program in the user's applications folder and
// registers that.
// The icon the entry names can go into the user's icon theme beside it, also
// for an entry of ours written before the icon came with it.
class XdgSchemeHandler
{
public:
    static constexpr auto kMimeType = "x-scheme-handler/talvex";
    static constexpr auto kDesktopFileName = "talvex.desktop";

    using Setup = XdgSchemeHandlerSetup;

    enum class Outcome {
        alreadyRegistered,   // a handler whose program exists: left as it is
        registered,          // this program is the handler from now on
    };

    explicit XdgSchemeHandler(Setup setup = {});

    // What it did, or why the links cannot reach this program.
    QCoro::Task<Result<Outcome, QString>> ensureRegistered();

    // The registered entry's path: the talvex.desktop the desktop finds,
    // else where this program's own is written.
    QString desktopFilePath() const;

    // Puts the icon our entry names where the desktop looks it up (nothing
    // when the entry is another installation's); none when done, else why
    // not. The links work without it, so a failure here stops nothing.
    std::optional<QString> installIcon() const;

private:
    static QString desktopFilePath(const Setup& setup);
    struct CommandOutput
    {
        bool ok = false;
        QString text;   // standard output, or why the run failed
    };
    // Both work on a copy of the setup, so that a run outlives this object.
    static QCoro::Task<CommandOutput> run(Setup setup, QStringList arguments);
    // None when written; else why not.
    static std::optional<QString> writeDesktopFile(const Setup& setup);

    Setup m_setup;
};
