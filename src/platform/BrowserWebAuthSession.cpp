#include "platform/BrowserWebAuthSession.h"

#include <QCoroSignal>
#include <QPointer>
#include <QTimer>
#include <optional>

#include "platform/DesktopWindows.h"

// One sign-in: open for callbacks once the page is open, ended once.
class BrowserWebAuthSession::Pending : public QObject
{
    Q_OBJECT
public:
    // Set only once the browser has opened; until then receiveCallback() ignores callbacks,
    // including any that arrive while the handler is still being registered.
    bool pageOpen = false;
    QTimer timer;
    // Filled once, by end(). Every path checks for it to tell whether the sign-in is over.
    std::optional<Result<QUrl, QString>> outcome;

    // The timer is stopped so that a late time-out cannot still emit its warning; setting the
    // outcome and then emitting ended() wakes the awaiting coroutine.
    void end(Result<QUrl, QString> result)
    {
        timer.stop();
        outcome.emplace(std::move(result));
        emit ended();
    }

signals:
    void ended();
};

namespace {

// What a log line may show of a callback: the address without its query,
// fragment or user part (they carry the code or an error).
QString withoutSecrets(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

// The sign-in's own address, also with the slash after it that some
// launchers add ("talvex://auth-callback/?code=...").
bool isCallbackAddress(const QUrl& url)
{
    const QUrl address = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    const QString expected = QString::fromLatin1(BrowserWebAuthSession::kCallbackAddress);
    return address == QUrl(expected) || address == QUrl(expected + QLatin1Char('/'));
}

}  // namespace

BrowserWebAuthSession::BrowserWebAuthSession(DesktopWindows& windows, XdgSchemeHandlerSetup handler,
                                             BrowserWebAuthTiming timing, QObject* parent)
    : QObject(parent), m_windows(windows), m_handler(std::move(handler)), m_timing(timing)
{
}

BrowserWebAuthSession::~BrowserWebAuthSession()
{
    // The waiting sign-in returns (its client then forgets the verifier).
    finish(QString::fromLatin1(kEnded));
}

QString BrowserWebAuthSession::timeoutDescription() const
{
    // The cast truncates, so 150 s counts as 2 minutes. A time-out under a minute, such as 1500
    // ms, is shown as "1.5 seconds".
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(m_timing.callbackTimeout).count();
    const QString wait = minutes >= 1 ? QStringLiteral("%1 minutes").arg(minutes)
                                      : QStringLiteral("%1 seconds").arg(m_timing.callbackTimeout.count() / 1000.0);
    return QStringLiteral("The sign-in did not come back from the browser within %1. Please try again.").arg(wait);
}

QCoro::Task<Result<QUrl, QString>> BrowserWebAuthSession::authenticate(QUrl url, QString callbackScheme)
{
    // A second call fails at once and leaves the waiting sign-in as it is.
    if (m_pending)
        co_return QString::fromLatin1(kAlreadyWaiting);
    // The scheme must equal that of kCallbackAddress exactly (letter case counts), because only
    // links of that scheme are registered to come back here.
    if (callbackScheme != QUrl(QString::fromLatin1(kCallbackAddress)).scheme())
        co_return QStringLiteral("This sign-in cannot come back to %1: links.").arg(callbackScheme);
    // A known callback problem fails the sign-in before any handler work or browser launch.
    if (!m_callbackProblem.isEmpty()) {
        emit warned(QStringLiteral("Sign-in: the browser's callback cannot reach Talvex: ") + m_callbackProblem);
        co_return QStringLiteral("The sign-in cannot be completed: the browser hands it back through a new launch "
                                 "of Talvex, and this Talvex cannot receive it (%1).")
            .arg(m_callbackProblem);
    }
    // The session may be destroyed during the await below. The QPointer shows afterwards whether
    // this still exists, and the local shared_ptr keeps the Pending alive in either case.
    const QPointer<BrowserWebAuthSession> self(this);
    const std::shared_ptr<Pending> pending = std::make_shared<Pending>();
    m_pending = pending;

    const Result<XdgSchemeHandler::Outcome, QString> handler = co_await m_handler.ensureRegistered();
    // cancel() or the destructor may have ended the sign-in during the await. Then none of the
    // steps below run, and the outcome already stored is returned.
    if (!pending->outcome && self) {
        if (!handler.ok()) {
            emit warned(QStringLiteral("Sign-in: talvex:// links cannot reach Talvex: ") + handler.error());
            finish(QStringLiteral("Talvex could not make itself the handler of talvex:// links, so the "
                                  "browser could not return the sign-in: ")
                   + handler.error());
        } else {
            // Only a fresh registration is logged; other outcomes pass silently.
            if (handler.value() == XdgSchemeHandler::Outcome::registered)
                emit noted(QStringLiteral("Sign-in: registered Talvex for talvex:// links (")
                           + m_handler.desktopFilePath() + QLatin1Char(')'));
            // A missing icon only gives a warning; the sign-in goes on.
            if (const std::optional<QString> problem = m_handler.installIcon())
                emit warned(QStringLiteral("Sign-in: the program's icon could not be installed: ") + *problem);
            if (!m_windows.openUrl(url)) {
                emit warned(QStringLiteral("Sign-in: the browser could not be opened"));
                finish(QString::fromLatin1(kBrowserNotOpened));
            } else {
                emit noted(QStringLiteral("Sign-in: waiting for the browser"));
                // From here on, receiveCallback() accepts a callback for this sign-in.
                pending->pageOpen = true;
                pending->timer.setSingleShot(true);
                // The connection's context is this, so the slot is dropped once the session is
                // destroyed.
                connect(&pending->timer, &QTimer::timeout, this, [this] {
                    emit warned(QStringLiteral("Sign-in: no answer from the browser in time"));
                    finish(timeoutDescription());
                });
                pending->timer.start(m_timing.callbackTimeout);
            }
        }
    }
    // Awaiting an ended() that was already emitted would never resume, so an early failure above
    // skips the wait.
    if (!pending->outcome)
        co_await qCoro(pending.get(), &Pending::ended);
    // This is read through the local shared_ptr, because finish() has already cleared m_pending.
    co_return *pending->outcome;
}

void BrowserWebAuthSession::cancel()
{
    // With nothing waiting, nothing is logged and nothing ends.
    if (!m_pending)
        return;
    emit noted(QStringLiteral("Sign-in: cancelled"));
    finish(QString::fromLatin1(kCancelled));
}

void BrowserWebAuthSession::receiveCallback(const QUrl& url)
{
    const QString shown = withoutSecrets(url);
    if (!isCallbackAddress(url)) {
        emit warned(QStringLiteral("Sign-in: ignored a link to another address: ") + shown);
        return;
    }
    // Also refused while the handler is still being registered, before the page opened.
    if (!m_pending || !m_pending->pageOpen) {
        emit warned(QStringLiteral("Sign-in: ignored a callback, no sign-in is waiting for one"));
        return;
    }
    emit noted(QStringLiteral("Sign-in: callback received"));
    // The whole address is the result, query included, since the query carries the code or an
    // error.
    finish(url);
}

void BrowserWebAuthSession::finish(Result<QUrl, QString> outcome)
{
    // Forgotten first: a callback that comes during the waiting side's
    // resumption finds no sign-in.
    const std::shared_ptr<Pending> pending = std::exchange(m_pending, nullptr);
    // A Pending that has already ended keeps its first outcome. A later call only clears
    // m_pending.
    if (pending && !pending->outcome)
        pending->end(std::move(outcome));
}

#include "BrowserWebAuthSession.moc"
