/*
 * Fetches the update feed and sorts the outcome into one UpdateCheckResult kind, which alertFor()
 * turns into the text shown to the user. check() runs its steps in order: running version, address
 * rule, HTTP fetch, status, feed parse, version comparison. The first step that fails returns its
 * kind at once. checkAndPresent() chains check() and alertFor(), and m_presenting keeps
 * overlapping calls out.
 */
#include "platform/Updater.h"

#include <QCoreApplication>
#include <QPointer>

#include "platform/AddressRule.h"
#include "platform/AppcastFeed.h"
#include "platform/HttpClient.h"

namespace {
using Kind = UpdateCheckResult::Kind;
}

// m_http is kept by reference, so the client must outlive this object and any check still running.
Updater::Updater(HttpClient& http, TextLookup texts, UpdaterTiming timing, QObject* parent)
    : QObject(parent)
    , m_http(http)
    , m_texts(std::move(texts))
    , m_timing(timing)
{
}

QUrl Updater::feedUrl()
{
    return QUrl(qEnvironmentVariable("TALVEX_UPDATE_FEED_URL",
                                     QString::fromLatin1(kDefaultFeedUrl)));
}

QCoro::Task<UpdateCheckResult> Updater::check()
{
    // The result starts as networkError and already holds the running version, so every early
    // return below reports that version.
    UpdateCheckResult result{Kind::networkError, QCoreApplication::applicationVersion(), {}, {}};
    const std::optional<AppVersion> running = AppVersion::parse(result.runningVersion);
    // An unreadable running version stops the check before any request, since nothing could be
    // compared.
    if (!running) {
        result.kind = Kind::unreadableRunningVersion;
        co_return result;
    }

    const QUrl url = feedUrl();
    // A feed file on disk is read as it is.
    if (!url.isLocalFile()) {
        // A refused address never reaches the network; its reason becomes the detail of a
        // networkError result.
        if (const std::optional<QString> refusal =
                AddressRule::refusal(url, QStringLiteral("The update feed address (TALVEX_UPDATE_FEED_URL)"))) {
            result.detail = *refusal;
            co_return result;
        }
    }
    HttpRequest request{"GET", url, {}, {}, m_timing.requestTimeout};
    // A moved feed says so with a redirect; the fetch carries nothing to keep
    // from another address.
    request.followRedirects = true;
    request.maxAnswerSize = kMaxFeedSize;
    const CancelToken notCancelled;   // no temporaries inside a co_await: GCC 12 mishandles them
    // The body is capped at kMaxFeedSize; a larger answer comes back as HttpError tooLarge.
    const HttpResult answer = co_await m_http.send(std::move(request), notCancelled);
    if (!answer.ok()) {
        switch (answer.error().kind()) {
        case HttpError::Kind::timeout:
            result.kind = Kind::timeout;
            break;
        // The server was reached: what it sent is no feed this program reads.
        case HttpError::Kind::tooLarge:
            result.kind = Kind::unreadableFeed;
            break;
        default:
            result.kind = Kind::networkError;
        }
        result.detail = answer.error().description();
        co_return result;
    }
    // A file: feed has no status; an HTTP one must be a success.
    const std::optional<int> status = answer.value().statusCode;
    // Only a present status is checked: a 404 gives httpStatus with detail "404", while a local
    // file has no status and passes.
    if (status && (*status < 200 || *status > 299)) {
        result.kind = Kind::httpStatus;
        result.detail = QString::number(*status);
        co_return result;
    }

    const Result<AppcastFeed, QString> feed = AppcastFeed::parse(answer.value().body, url);
    if (!feed.ok()) {
        result.kind = Kind::unreadableFeed;
        result.detail = feed.error();
        co_return result;
    }
    result.newest = feed.value().newest();
    if (!result.newest)
        result.kind = Kind::noVersion;
    else
        result.kind = *result.newest->version > *running ? Kind::updateAvailable : Kind::upToDate;
    co_return result;
}

Alert Updater::alertFor(const UpdateCheckResult& result) const
{
    // Each key is looked up in the current language; the %1/%2 placeholders are filled by arg() at
    // each use.
    const auto text = [this](const char* key) { return m_texts(QString::fromLatin1(key)); };
    const QStringList ok{text("alert.ok")};
    switch (result.kind) {
    case Kind::updateAvailable: {
        const AppcastItem& newest = *result.newest;
        QString message = text("update.availableMessage")
                              .arg(newest.version->text(), result.runningVersion);
        QStringList addresses;
        if (newest.downloadUrl.isValid())
            addresses << text("update.download").arg(newest.downloadUrl.toDisplayString());
        // The release-notes address falls back to the item's link, so the alert may still name a
        // page when the feed gives no notes.
        const QUrl notes = newest.releaseNotesUrl.isValid() ? newest.releaseNotesUrl : newest.link;
        if (notes.isValid())
            addresses << text("update.releaseNotes").arg(notes.toDisplayString());
        // The addresses follow a blank line, one per line; with neither valid, the message stays
        // as it is.
        if (!addresses.isEmpty())
            message += QStringLiteral("\n\n") + addresses.join(QLatin1Char('\n'));
        return {text("update.availableTitle"), message, ok};
    }
    case Kind::upToDate:
        return {text("update.upToDateTitle"),
                text("update.upToDateMessage").arg(result.runningVersion), ok};
    case Kind::networkError:
        return {text("update.failedTitle"), text("update.networkError").arg(result.detail), ok};
    case Kind::timeout:
        return {text("update.failedTitle"), text("update.timeout"), ok};
    case Kind::httpStatus:
        return {text("update.failedTitle"), text("update.httpStatus").arg(result.detail), ok};
    case Kind::unreadableFeed:
        return {text("update.failedTitle"), text("update.unreadableFeed").arg(result.detail), ok};
    case Kind::noVersion:
        return {text("update.failedTitle"), text("update.noVersion"), ok};
    case Kind::unreadableRunningVersion:
        return {text("update.failedTitle"),
                text("update.unreadableRunningVersion").arg(result.runningVersion), ok};
    }
    Q_UNREACHABLE();
}

QCoro::Task<void> Updater::checkAndPresent(AlertPresenter& presenter)
{
    if (m_presenting)
        co_return;
    m_presenting = true;
    // The QPointer shows whether the Updater was destroyed while the check was suspended; after
    // that, no member may be touched.
    const QPointer<Updater> self(this);
    const UpdateCheckResult result = co_await check();
    if (!self)
        co_return;
    // m_presenting is still true while the alert shows, so clicks during it are ignored. self is
    // checked again because run() may outlast this object.
    presenter.run(alertFor(result));
    if (self)
        m_presenting = false;
}
