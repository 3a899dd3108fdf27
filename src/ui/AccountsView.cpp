/*
 * Shows the account screen: a local row, an optional remote account row, a sign-in flow through
 * Google, and, for a remote user, the sync state and that user's stored statistics. The
 * constructor and the two build helpers create every widget once; refresh then sets all texts,
 * visibility and enabled states from the session, the preferences and the sync manager. It reruns
 * on account, session-state, sync-state and current-user changes, and after each local state
 * change. The sign-out, switch-to-local and sign-in flows are QCoro coroutines. After each wait
 * they go on only while the session controller exists, and they touch the view only through a
 * QPointer, so a screen closed meanwhile is skipped.
 */
#include "ui/AccountsView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "platform/Graphemes.h"
#include "platform/Preferences.h"
#include "platform/WebAuthSession.h"
#include "session/SessionManager.h"
#include "store/DatabaseManager.h"
#include "store/LocaleManager.h"
#include "store/Logger.h"
#include "sync/BackendClient.h"
#include "sync/SyncManager.h"
#include "ui/AccountRow.h"
#include "ui/Dot.h"
#include "ui/PlainLabel.h"
#include "ui/Spinner.h"
#include "ui/Style.h"

namespace {

// Pixel margins, spacings and dot sizes for the layouts below; kValuePixels and kCancelPixels are
// font sizes handed to Style's font helpers.
constexpr int kPadding = 16;
constexpr int kSpacing = 12;
constexpr int kLoginSpacing = 8;
constexpr int kStatusSpacing = 6;
constexpr int kStatusDot = 8;
constexpr int kStatisticsSpacing = 4;
constexpr int kCellSpacing = 16;
constexpr int kCellInnerSpacing = 1;
constexpr int kValuePixels = 12;
constexpr int kFailedDot = 6;
constexpr int kFailedSpacing = 4;
constexpr int kGoogleButtonPadding = 6;
constexpr int kCancelPixels = 12;

// The current-user id that stands for the offline local account; every check of "is the user
// local" compares the preference against it.
const QString kLocal = QString::fromLatin1(Preferences::kLocalUserId);

// Cuts an outside error description to AccountsView::kDescriptionGraphemes graphemes by way of
// Graphemes::left, so the count is in graphemes rather than QChar units.
QString cutDescription(const QString& description)
{
    return Graphemes::left(description, AccountsView::kDescriptionGraphemes);
}

// A caption-sized PlainLabel in the given colour; `lines` goes straight to PlainLabel: 0 for the
// sign-in error, 1 for the sync status, 2 for the last sync error.
PlainLabel* captionLine(const QString& name, int lines, const QColor& colour, QWidget* parent)
{
    auto* line = new PlainLabel(lines, parent);
    line->setObjectName(name);
    line->setFont(Style::font(Style::TextSize::caption));
    Style::setTextColour(*line, colour);
    return line;
}

// A red dot of `dotSize` before `label`, in a row of its own named `name`.
QWidget* redDotRow(const QString& name, int dotSize, int spacing, PlainLabel* label, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(name);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    // The dot keeps its own size and stays vertically centred; the label gets stretch 1 and takes
    // the rest of the row's width.
    layout->addWidget(new Dot(dotSize, Style::red, row), 0, Qt::AlignVCenter);
    layout->addWidget(label, 1);
    return row;
}

}  // namespace

AccountsView::AccountsView(SessionManager& session, QWidget* parent)
    : QScrollArea(parent), m_session(session)
{
    setObjectName(QStringLiteral("accountsScreen"));
    setFrameShape(QFrame::NoFrame);
    // A resizable widget makes the column follow the viewport's width, and with the horizontal bar
    // off the content never scrolls sideways.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const LocaleManager& locale = session.locale();
    const QColor secondary = Style::secondary(palette());

    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("accountsColumn"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kSpacing);

    m_localRow = new AccountRow(QStringLiteral("localRow"), false, content);
    // Not looked up: the word is the same in every language.
    m_localRow->setTexts(QStringLiteral("Local"), locale.text(QStringLiteral("accounts.offlineDetail")));
    // Picking the local row switches to local; the remote row's selection and its sign-out button
    // lead to selectRemote and to the logout coroutine, whose task is not kept here.
    connect(m_localRow, &AccountRow::selected, this, &AccountsView::switchToLocal);
    column->addWidget(m_localRow);
    m_remoteRow = new AccountRow(QStringLiteral("remoteRow"), true, content);
    connect(m_remoteRow, &AccountRow::selected, this, &AccountsView::selectRemote);
    connect(m_remoteRow, &AccountRow::signOutRequested, this, [this] { logout(); });
    column->addWidget(m_remoteRow);
    column->addWidget(Style::divider(QStringLiteral("accountsDivider"), content));

    // A tool button: a flat push button keeps its minimum width and would
    // centre a short title away from the column's edge.
    m_signInButton = new QToolButton(content);
    m_signInButton->setObjectName(QStringLiteral("signInButton"));
    m_signInButton->setAutoRaise(true);
    m_signInButton->setFocusPolicy(Qt::TabFocus);
    Style::setTextColour(*m_signInButton, Style::accent(palette()));
    connect(m_signInButton, &QToolButton::clicked, this, &AccountsView::openLoginOptions);
    column->addWidget(m_signInButton, 0, Qt::AlignLeft);

    m_loginOptions = new QWidget(content);
    m_loginOptions->setObjectName(QStringLiteral("loginOptions"));
    auto* login = new QVBoxLayout(m_loginOptions);
    login->setContentsMargins(0, 0, 0, 0);
    login->setSpacing(kLoginSpacing);
    m_googleButton = new QPushButton(locale.text(QStringLiteral("accounts.signInGoogle")), m_loginOptions);
    m_googleButton->setObjectName(QStringLiteral("googleButton"));
    m_googleButton->setFont(Style::font(Style::TextSize::body));
    m_googleButton->setFocusPolicy(Qt::TabFocus);
    // The padding is added to both top and bottom: a size hint 24 px high gives a minimum height
    // of 24 + 2 × 6 = 36 px.
    m_googleButton->setMinimumHeight(m_googleButton->sizeHint().height() + 2 * kGoogleButtonPadding);
    connect(m_googleButton, &QPushButton::clicked, this, [this] { signInWithGoogle(); });
    login->addWidget(m_googleButton);
    auto* cancel = new QPushButton(locale.text(QStringLiteral("accounts.cancel")), m_loginOptions);
    cancel->setObjectName(QStringLiteral("cancelLoginButton"));
    cancel->setFlat(true);
    cancel->setFocusPolicy(Qt::TabFocus);
    cancel->setFont(Style::font(kCancelPixels));
    Style::setTextColour(*cancel, secondary);
    // Cancel closes the options, clears the error and, during a sign-in, cancels the browser step
    // (see cancelLogin).
    connect(cancel, &QPushButton::clicked, this, &AccountsView::cancelLogin);
    login->addWidget(cancel, 0, Qt::AlignHCenter);
    column->addWidget(m_loginOptions);

    // Hidden unless m_errorMessage holds a value; refresh sets both its visibility and its text.
    m_errorLine = captionLine(QStringLiteral("accountsError"), 0, Style::red, content);
    column->addWidget(m_errorLine);

    // Must come after the column layout is set on `content`: the sync section takes its parent
    // from column->parentWidget().
    buildSyncSection(column);
    column->addStretch(1);
    setWidget(content);

    // The preference hook reacts only to a change of the current user id, not to every preference
    // key.
    connect(&session, &SessionManager::accountChanged, this, &AccountsView::refresh);
    connect(&session, &SessionManager::stateChanged, this, &AccountsView::refresh);
    connect(&session.syncManager(), &SyncManager::stateChanged, this, &AccountsView::refresh);
    connect(&session.preferences(), &Preferences::changed, this, [this](const QString& key) {
        if (key == QLatin1String(PrefKey::currentUserId))
            refresh();
    });
    // Until this first refresh, every widget shows only what construction gave it: no account
    // texts, no visibility choices.
    refresh();
}

void AccountsView::buildSyncSection(QVBoxLayout* column)
{
    const LocaleManager& locale = m_session.locale();
    const QColor secondary = Style::secondary(palette());
    m_syncSection = new QWidget(column->parentWidget());
    m_syncSection->setObjectName(QStringLiteral("syncSection"));
    auto* section = new QVBoxLayout(m_syncSection);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(kSpacing);
    section->addWidget(Style::divider(QStringLiteral("syncDivider"), m_syncSection));

    // The spinner and the dot share one slot; refresh shows the spinner while a sync runs and the
    // dot otherwise.
    auto* status = new QHBoxLayout;
    status->setSpacing(kStatusSpacing);
    m_syncSpinner = new Spinner(secondary, m_syncSection);
    m_syncSpinner->setObjectName(QStringLiteral("syncSpinner"));
    m_syncDot = new Dot(kStatusDot, Style::orange, m_syncSection);
    m_syncDot->setObjectName(QStringLiteral("syncDot"));
    m_syncStatus = captionLine(QStringLiteral("syncStatus"), 1, secondary, m_syncSection);
    m_syncNowButton = new QPushButton(locale.text(QStringLiteral("accounts.syncNow")), m_syncSection);
    m_syncNowButton->setObjectName(QStringLiteral("syncNowButton"));
    m_syncNowButton->setFont(Style::font(Style::TextSize::smallControl));
    m_syncNowButton->setFocusPolicy(Qt::TabFocus);
    // Forces a full sync of whichever user is current when clicked; refresh disables the button
    // while a sync runs.
    connect(m_syncNowButton, &QPushButton::clicked, this, [this] {
        m_session.syncManager().forceFullSync(m_session.preferences().currentUserId());
    });
    status->addWidget(m_syncSpinner);
    status->addWidget(m_syncDot);
    status->addWidget(m_syncStatus, 1);
    status->addWidget(m_syncNowButton);
    section->addLayout(status);

    m_lastError = captionLine(QStringLiteral("lastError"), 2, Style::red, m_syncSection);
    // The whole row, dot included, is hidden by refresh when the sync manager has no last error.
    m_lastErrorRow = redDotRow(QStringLiteral("lastErrorRow"), kStatusDot, kStatusSpacing, m_lastError,
                               m_syncSection);
    section->addWidget(m_lastErrorRow);

    section->addWidget(Style::divider(QStringLiteral("statisticsDivider"), m_syncSection));
    section->addWidget(buildStatistics(m_syncSection));
    column->addWidget(m_syncSection);
}

QWidget* AccountsView::buildStatistics(QWidget* parent)
{
    const LocaleManager& locale = m_session.locale();
    const QColor secondary = Style::secondary(palette());
    auto* statistics = new QWidget(parent);
    statistics->setObjectName(QStringLiteral("statistics"));
    auto* column = new QVBoxLayout(statistics);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kStatisticsSpacing);
    auto* heading = new PlainLabel(1, statistics);
    heading->setObjectName(QStringLiteral("statisticsHeading"));
    heading->setFont(Style::font(Style::TextSize::caption, QFont::Medium));
    Style::setTextColour(*heading, secondary);
    heading->setFullText(locale.text(QStringLiteral("accounts.statistics")));
    column->addWidget(heading);

    auto* cells = new QHBoxLayout;
    cells->setSpacing(kCellSpacing);
    // Builds one statistic cell: a monospaced value above a caption whose text is looked up by
    // `key`. It returns the value label so showStatistics can fill it later. It captures `locale`
    // and `statistics` by reference, so it may only be used within this call.
    const auto addCell = [&](const char* key, const QString& name) {
        auto* cell = new QVBoxLayout;
        cell->setSpacing(kCellInnerSpacing);
        auto* value = new QLabel(statistics);
        value->setObjectName(name);
        value->setTextFormat(Qt::PlainText);
        value->setFont(Style::monospaced(kValuePixels, QFont::Medium));
        value->setAlignment(Qt::AlignHCenter);
        auto* label = new PlainLabel(1, statistics);
        label->setFont(Style::font(Style::TextSize::secondCaption));
        label->setAlignment(Qt::AlignHCenter);
        Style::setTextColour(*label, secondary);
        label->setFullText(locale.text(QString::fromLatin1(key)));
        cell->addWidget(value);
        cell->addWidget(label);
        cells->addLayout(cell);
        return value;
    };
    m_recordingsValue = addCell("accounts.recordings", QStringLiteral("recordingsValue"));
    m_slicesValue = addCell("accounts.slices", QStringLiteral("slicesValue"));
    m_glossaryValue = addCell("accounts.glossary", QStringLiteral("glossaryValue"));
    m_durationValue = addCell("accounts.duration", QStringLiteral("durationValue"));
    // The stretch keeps the four cells packed against the left edge instead of spreading them
    // across the width.
    cells->addStretch(1);
    column->addLayout(cells);

    m_failedSlices = new PlainLabel(1, statistics);
    m_failedSlices->setObjectName(QStringLiteral("failedSlices"));
    m_failedSlices->setFont(Style::font(Style::TextSize::secondCaption));
    Style::setTextColour(*m_failedSlices, Style::red);
    // Shown by showStatistics only when the user has failed slices.
    m_failedSlicesRow = redDotRow(QStringLiteral("failedSlicesRow"), kFailedDot, kFailedSpacing, m_failedSlices,
                                  statistics);
    column->addWidget(m_failedSlicesRow);
    return statistics;
}

QString AccountsView::formatDuration(double seconds)
{
    // Stored rows give finite sums; anything else is shown as unknown.
    if (!std::isfinite(seconds))
        return QStringLiteral("\u2014");
    // Under a minute only whole seconds show: 42.3 gives "42s".
    if (seconds < 60)
        return QString::asprintf("%.0fs", seconds);
    // The cast drops the fraction. 754.9 becomes 754, which gives "12m34s".
    const auto whole = static_cast<long long>(seconds);
    // From one hour on, seconds are left out and minutes count within the hour: 7384 gives 2 h and
    // (7384 / 60) % 60 = 3, that is "2h03m". 3599 still gives "59m59s".
    if (whole > 3599)
        return QString::asprintf("%lldh%02lldm", whole / 3600, (whole / 60) % 60);
    return QString::asprintf("%lldm%02llds", whole / 60, whole % 60);
}

QString AccountsView::providerText(const QString& provider)
{
    // Lowercases everything, then capitalises the first character and each one after whitespace:
    // "GOOGLE" gives "Google", "apple id" gives "Apple Id", and an empty text stays empty.
    QString text = provider.toLower();
    bool wordStart = true;
    for (QChar& c : text) {
        if (wordStart)
            c = c.toUpper();
        wordStart = c.isSpace();
    }
    return text;
}

void AccountsView::refresh()
{
    // Rebuilds the whole screen state on every call instead of tracking what changed, so any
    // caller can simply call it after changing a flag.
    const QString current = m_session.preferences().currentUserId();
    const bool idle = m_session.state() == SessionState::idle;
    const std::optional<AccountInfo>& account = m_session.remoteAccount();
    const LocaleManager& locale = m_session.locale();

    m_localRow->setCurrent(current == kLocal);
    // While the session is not idle, switching to local is blocked, but a row that is already
    // current stays enabled.
    m_localRow->setEnabled(idle || current == kLocal);
    m_remoteRow->setVisible(account.has_value());
    if (account) {
        // The remote row's detail joins the capitalised provider and the same sync status text the
        // sync section shows.
        m_remoteRow->setTexts(account->email, providerText(account->provider) + QStringLiteral(" \u00b7 ")
                                                   + syncStatusText());
        m_remoteRow->setCurrent(current == account->id);
    }
    // Sign-out is allowed only while the session is idle, whether or not the remote row is
    // visible.
    m_remoteRow->signOutButton()->setEnabled(idle);

    m_signInButton->setText(locale.text(account ? QStringLiteral("accounts.switchAccount")
                                                : QStringLiteral("accounts.signIn")));
    // The sign-in button and the login options replace each other; exactly one of them is visible.
    m_signInButton->setVisible(!m_showingLoginOptions);
    m_loginOptions->setVisible(m_showingLoginOptions);
    // Disabled while the session is busy or while a sign-in is already waiting, so a second tap
    // cannot start another.
    m_googleButton->setEnabled(idle && !m_isLoading);
    m_errorLine->setVisible(m_errorMessage.has_value());
    m_errorLine->setFullText(m_errorMessage.value_or(QString()));

    m_syncSection->setVisible(current != kLocal);
    // A local user has no sync section, so nothing below runs for them, including the statistics
    // query.
    if (current == kLocal)
        return;
    const SyncManager& sync = m_session.syncManager();
    m_syncSpinner->setVisible(sync.isSyncing());
    m_syncDot->setVisible(!sync.isSyncing());
    // Green once any sync has finished, orange while none has.
    m_syncDot->setColour(sync.lastSyncTime() ? Style::green : Style::orange);
    m_syncStatus->setFullText(syncStatusText());
    m_syncNowButton->setEnabled(!sync.isSyncing());
    m_lastErrorRow->setVisible(sync.lastError().has_value());
    m_lastError->setFullText(sync.lastError().value_or(QString()));
    // Each refresh for a remote user reads that user's statistics from the database again.
    showStatistics(current);
}

void AccountsView::showStatistics(const QString& userId)
{
    const DatabaseManager::UserStats stats = m_session.database().fetchUserStats(userId);
    m_recordingsValue->setText(QString::number(stats.recordingCount));
    // Completed over total slices: 12 done of 15 shows "12/15".
    m_slicesValue->setText(QString::number(stats.completedSlices) + QLatin1Char('/')
                           + QString::number(stats.totalSlices));
    m_glossaryValue->setText(QString::number(stats.glossaryCount));
    m_durationValue->setText(formatDuration(stats.totalDuration));
    m_failedSlicesRow->setVisible(stats.failedSlices > 0);
    m_failedSlices->setFullText(m_session.locale().text(QStringLiteral("accounts.slicesFailed"), stats.failedSlices));
}

QString AccountsView::syncStatusText() const
{
    const SyncManager& sync = m_session.syncManager();
    // A running sync wins over a past sync time; only with neither is "not synced" shown.
    if (sync.isSyncing())
        return m_session.locale().text(QStringLiteral("accounts.syncing"));
    if (sync.lastSyncTime())
        return lastSyncText();
    return m_session.locale().text(QStringLiteral("accounts.notSynced"));
}

QString AccountsView::lastSyncText() const
{
    // Formats in the app's chosen language rather than the system locale. It dereferences
    // lastSyncTime, so callers must first check that it has a value, as syncStatusText does.
    const QLocale timeLocale(m_session.locale().language());
    const QString time = timeLocale.toString(m_session.syncManager().lastSyncTime()->toLocalTime().time(),
                                             QLocale::ShortFormat);
    return m_session.locale().text(QStringLiteral("accounts.lastSync"), time);
}

void AccountsView::setErrorMessage(std::optional<QString> message)
{
    m_errorMessage = std::move(message);
    refresh();
}

// Does nothing without a remote account or when it is already current. Otherwise it makes that
// account current, which also triggers a refresh through the preference hook, and starts its sync.
void AccountsView::selectRemote()
{
    const std::optional<AccountInfo>& account = m_session.remoteAccount();
    Preferences& preferences = m_session.preferences();
    if (!account || preferences.currentUserId() == account->id)
        return;
    const QString id = account->id;
    m_session.logger().info(QStringLiteral("Account: switched to ") + account->email);
    preferences.setValue(PrefKey::currentUserId, id);
    m_session.syncManager().sync(id);
}

void AccountsView::switchToLocal()
{
    const QString oldId = m_session.preferences().currentUserId();
    // Leaves an already local user untouched. Otherwise the task below runs on by itself, and this
    // call returns before it finishes.
    if (oldId == kLocal)
        return;
    m_session.logger().info(QStringLiteral("Account: switching from ") + oldId + QStringLiteral(" to local"));
    switchToLocalTask(oldId);
}

QCoro::Task<void> AccountsView::switchToLocalTask(QString oldId)
{
    // The flow goes on when the screen goes meanwhile: only the controller
    // is used after the wait, and only while it lives (a quit ends the wait).
    SessionManager& session = m_session;
    const QPointer<SessionManager> controller(&session);
    // The old account's sync must end before its remote data is cleared and the preference is
    // moved to local.
    co_await session.syncManager().sync(oldId);
    if (!controller)
        co_return;
    session.clearRemoteUserData(oldId);
    session.preferences().setValue(PrefKey::currentUserId, kLocal);
}

void AccountsView::openLoginOptions()
{
    m_showingLoginOptions = true;
    refresh();
}

void AccountsView::cancelLogin()
{
    m_showingLoginOptions = false;
    // The error line is cleared whether or not a sign-in was running.
    m_errorMessage.reset();
    // A sign-in waiting for the browser ends with its own error line.
    if (m_isLoading)
        m_session.webAuthSession().cancel();
    refresh();
}

QCoro::Task<void> AccountsView::logout()
{
    SessionManager& session = m_session;
    const QPointer<AccountsView> view(this);
    // A quit during a wait ends it after the controller has gone.
    const QPointer<SessionManager> controller(&session);
    // With no remote account there is nothing to sign out of.
    if (!session.remoteAccount())
        co_return;
    // A copy: the stored account may change during the awaits and is cleared further down, while
    // its id and email are still needed.
    const AccountInfo account = *session.remoteAccount();
    session.logger().info(QStringLiteral("Auth: logging out ") + account.email);
    // Only the current account is synced first; a non-current one is signed out without a sync.
    if (session.preferences().currentUserId() == account.id) {
        co_await session.syncManager().sync(account.id);
        if (!controller)
            co_return;
    }
    const std::optional<BackendUser>& user = session.supabaseUser();
    // Ids are UUID texts, whose case the backend and the cache may write differently.
    if (user && user->id.compare(account.id, Qt::CaseInsensitive) == 0) {
        const std::optional<BackendError> failure = co_await session.backendClient().signOut();
        if (!controller)
            co_return;
        // On failure nothing is cleared: the account stays signed in and the error line names the
        // cause.
        if (failure) {
            if (view)
                view->setErrorMessage(session.locale().text(QStringLiteral("accounts.signOutFailed"),
                                                            cutDescription(failure->description())));
            co_return;
        }
        // Cleanup order: the backend user goes first, then this account's data, then the cached
        // account (saved as now empty), and the current user becomes local last.
        session.clearSupabaseUser();
    }
    session.clearRemoteUserData(account.id);
    session.clearRemoteAccount();
    session.saveRemoteAccount();
    session.preferences().setValue(PrefKey::currentUserId, kLocal);
    session.logger().info(QStringLiteral("Auth: logged out, switched to local"));
    // An earlier tap's failure no longer holds.
    if (view)
        view->setErrorMessage(std::nullopt);
}

QCoro::Task<void> AccountsView::signInWithGoogle()
{
    SessionManager& session = m_session;
    const QPointer<AccountsView> view(this);
    // A quit during a wait ends it after the controller has gone; the
    // browser step outlives the controller too (main holds it).
    const QPointer<SessionManager> controller(&session);
    // A cached account that is the current user is synced and cleared, and the user is moved to
    // local, before the new sign-in starts; a cached account that is not current is left as is.
    const std::optional<AccountInfo> cached = session.remoteAccount();
    if (cached && cached->id == session.preferences().currentUserId()) {
        session.logger().info(QStringLiteral("Account: switching remote account, cleaning up ") + cached->email);
        co_await session.syncManager().sync(cached->id);
        if (!controller)
            co_return;
        session.clearRemoteUserData(cached->id);
        session.clearRemoteAccount();
        session.saveRemoteAccount();
        session.preferences().setValue(PrefKey::currentUserId, kLocal);
    }
    session.logger().info(QStringLiteral("Auth: signing in with Google"));
    if (view) {
        // Set before the browser wait, so the Google button stays disabled and cancelLogin knows
        // it must cancel the browser step; setErrorMessage then refreshes.
        view->m_isLoading = true;
        view->setErrorMessage(std::nullopt);
    }
    const Result<BackendSession, BackendError> result =
        co_await session.backendClient().signInWithOAuth(session.webAuthSession());
    if (!controller)
        co_return;
    if (result.ok()) {
        session.logger().info(QStringLiteral("Auth: Google OAuth initiated"));
        // On success this only closes the options and ends the loading state; the result's session
        // is not read here.
        if (view) {
            view->m_showingLoginOptions = false;
            view->m_isLoading = false;
            view->refresh();
        }
        co_return;
    }
    // Outside text: it may come from the callback address.
    const QString description = cutDescription(result.error().description());
    session.logger().error(QStringLiteral("Auth: Google sign-in failed: ") + description);
    // On failure the options stay open with the error line, and the Google button becomes usable
    // again.
    if (view) {
        view->m_isLoading = false;
        view->setErrorMessage(session.locale().text(QStringLiteral("accounts.signInFailed"), description));
    }
}
