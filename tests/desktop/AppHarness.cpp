/*
 * Runs the built program as a child process in the harness's private home and reads back what it
 * leaves there. The constructor checks the X keyboard and starts the private sound server, and
 * keeps any failure in m_setUpError for the test to check first. launch builds the child's
 * environment, starts it and waits for its readiness lines; it also marks where this launch's log
 * lines begin, so logLines, waitForLog and dictate see only lines logged since then. The log files
 * are read afresh on each call, and openDatabase declines while the child runs.
 */
#include "desktop/AppHarness.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <X11/keysym.h>
#include <csignal>

#include "platform/Preferences.h"
#include "store/DatabaseManager.h"
#include "support/EventLoop.h"

namespace {

// Nothing listens on port 1 of the loopback: every request is refused at once.
constexpr auto kRefusingAddress = "http://127.0.0.1:1";

// Each of these is pointed at the refusing address at every launch; only those a test sets through
// setEnvironment reach a real server.
const char* const kServiceAddressVariables[] = {
    "TALVEX_OPENAI_BASE_URL", "TALVEX_DASHSCOPE_BASE_URL", "TALVEX_DEEPSEEK_BASE_URL",
    "TALVEX_BACKEND_URL",     "TALVEX_UPDATE_FEED_URL",
};

// "LEVEL message" of a day file's "[yyyy-MM-dd HH:mm:ss] LEVEL message"
// line, whose level is padded to five characters.
QString withoutTime(const QString& line)
{
    // The bracketed time "[yyyy-MM-dd HH:mm:ss]" takes 21 characters and a space follows it, so
    // the level starts at index 22; "WARN " is trimmed to "WARN", and the message starts at 22 + 5
    // + 1 = 28, past the space after the padded level.
    constexpr qsizetype kLevelStart = 22;
    constexpr qsizetype kLevelWidth = 5;
    return line.mid(kLevelStart, kLevelWidth).trimmed() + ' ' + line.mid(kLevelStart + kLevelWidth + 1);
}

} // namespace

AppHarness::AppHarness()
    : m_sound(m_home.path() + "/runtime")
{
    // Without the X keyboard the sound server is not started at all, and the test is expected to
    // stop on m_setUpError.
    if (!m_keyboard.isConnected()) {
        m_setUpError = "needs the X display of scripts/desktop-session";
        return;
    }
    m_setUpError = m_sound.start();
}

AppHarness::~AppHarness()
{
    // A child still running is killed, not asked to quit, so it never outlives the harness and its
    // home.
    if (isRunning()) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    m_sound.stopFeeding();
}

void AppHarness::setEnvironment(const QString& variable, const QString& value)
{
    m_environment.insert(variable, value);
}

void AppHarness::setSetting(const QString& key, const QVariant& value)
{
    Preferences(m_home.configHome() + "/Talvex/Talvex.conf").setValue(key, value);
}

void AppHarness::useOpenAI(const QUrl& openAI)
{
    setEnvironment("TALVEX_OPENAI_BASE_URL", openAI.toString());
    setSetting(PrefKey::apiKey, "sk-desktop-test");
}

void AppHarness::feedMicrophone(PulseTestServer::Signal signal)
{
    m_sound.startFeeding(std::move(signal));
}

double AppHarness::secondsFed() const
{
    return double(m_sound.framesFed()) / PulseTestServer::kRate;
}

void AppHarness::stopSoundServer()
{
    m_sound.kill();
}

QString AppHarness::startSoundServer()
{
    return m_sound.start();
}

QString AppHarness::launch(Hotkey hotkey)
{
    if (isRunning())
        return "the program is running already";
    // A launch in the same home appends to the same day files, so counting the existing lines here
    // makes logLines start at this launch.
    m_linesBeforeLaunch = allLogLines().size();
    // The home, display, session bus and sound server are this process's.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    // The refusing addresses go in first and the test's own variables after them, so a variable
    // set by setEnvironment wins over the refusing one.
    for (const char* variable : kServiceAddressVariables)
        environment.insert(variable, kRefusingAddress);
    for (auto it = m_environment.cbegin(); it != m_environment.cend(); ++it)
        environment.insert(it.key(), it.value());
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    m_process.start(TALVEX_APP, {});
    if (!m_process.waitForStarted(5000))
        return "cannot start " TALVEX_APP ": " + m_process.errorString();
    // Each line gets its own 15 s wait, in turn; the hot key line waited for depends on what the
    // test expects.
    for (const QString& line : {QStringLiteral("App: initialization complete"),
                                hotkey == Hotkey::registered
                                    ? QStringLiteral("HotkeyManager: registered hotkey")
                                    : QStringLiteral("HotkeyManager: failed to register hotkey"),
                                QStringLiteral("PermissionManager: microphone permission granted"),
                                QStringLiteral("PermissionManager: accessibility permission granted")}) {
        if (!waitForLog(line, 15000))
            return "the program never logged \"" + line + "\"; its lines:\n" + logLines().join('\n');
    }
    return {};
}

void AppHarness::pressHotkey(const std::function<void()>& pressed)
{
    m_keyboard.pressCombination(m_keyboard.keycode(XK_e), 0, pressed);
}

QString AppHarness::dictate(int round, int holdMs)
{
    // The count must equal `round`, so dictation 2 of a launch waits for the second matching line,
    // not the first.
    const auto waitForCount = [&](const QString& line, int timeoutMs) {
        return waitUntil([&] { return logLines().filter(line).size() == round; }, timeoutMs);
    };
    pressHotkey();
    if (!waitForCount(QStringLiteral("SessionManager: state idle \u2192 recording"), 10000))
        return "dictation " + QString::number(round) + " did not start; the lines:\n" + logLines().join('\n');
    spinFor(holdMs);
    pressHotkey();
    if (!waitForCount(QStringLiteral("SessionManager: auto-inject succeeded"), 20000))
        return "dictation " + QString::number(round) + " inserted nothing; the lines:\n" + logLines().join('\n');
    return {};
}

void AppHarness::sendSignal(int signal)
{
    ::kill(pid_t(m_process.processId()), signal);
}

bool AppHarness::waitForExit(int timeoutMs)
{
    return m_process.waitForFinished(timeoutMs);
}

void AppHarness::quit()
{
    if (!isRunning())
        return;
    // SIGTERM is the program's orderly quit; waitForExit waits up to its default of 20 s.
    sendSignal(SIGTERM);
    waitForExit();
}

QStringList AppHarness::logLines() const
{
    return allLogLines().mid(m_linesBeforeLaunch);
}

bool AppHarness::waitForLog(const QString& text, int timeoutMs) const
{
    return waitUntil([&] { return !logLines().filter(text).isEmpty(); }, timeoutMs);
}

QString AppHarness::recordingsDirectory() const
{
    return m_home.talvexDataDir() + "/recordings";
}

std::unique_ptr<DatabaseManager> AppHarness::openDatabase() const
{
    // Null while the child runs, so the test never opens the database the program has open.
    if (isRunning())
        return nullptr;
    return std::make_unique<DatabaseManager>(m_home.talvexDataDir());
}

QStringList AppHarness::allLogLines() const
{
    const QString logs = m_home.talvexDataDir() + "/logs";
    QStringList lines;
    // Day files are named yyyy-MM-dd.log, so their names sort in time order.
    for (const QString& name : QDir(logs).entryList({"*.log"}, QDir::Files, QDir::Name)) {
        QFile file(logs + "/" + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        // A line still being written has no newline yet.
        for (const QString& line : text.left(text.lastIndexOf('\n')).split('\n', Qt::SkipEmptyParts))
            lines << withoutTime(line);
    }
    return lines;
}
