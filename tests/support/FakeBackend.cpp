/*
 * In-process HTTP fake of an account service and a table service. HttpFake hands each request to
 * State::handle, which logs it, takes at most one scripted fault, and routes the request either to
 * authorize, token and logout or to select and upsert on three tables. Sign-in follows PKCE:
 * authorize issues a one-time code bound to a challenge, the pkce grant exchanges code and
 * verifier for an access and refresh pair, and the refresh grant rotates the pair, ending the
 * whole session when a used token comes back. Rows are JSON objects in per-table lists with an
 * index by id. Selects filter by owner, time and id and answer in pages with Content-Range. Tests
 * script the fake through FakeBackend's setters and inspect rows, requests and the secrets seen.
 */
#include "support/FakeBackend.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QUuid>
#include <algorithm>

#include "support/TestClock.h"

namespace {

using Answer = HttpFake::Answer;
using Request = HttpFake::Request;

// Required in the API version header of every account-service POST; any other value gets a 401.
constexpr auto kApiVersion = "2024-01-01";
// Checked against the test clock when a code is exchanged.
constexpr qint64 kCodeLifetimeSeconds = 5 * 60;

// These lists decide which tables exist (any other gets a 404), which keys an upsert may send, and
// the null-filled shape of a new row.
const QHash<QString, QStringList>& tableColumns()
{
    static const QHash<QString, QStringList> columns{
        {"glossary", {"id", "user_id", "content", "created_at", "updated_at", "deleted_at"}},
        {"recordings",
         {"id", "user_id", "created_at", "updated_at", "deleted_at", "duration", "status", "slice_count",
          "raw_text", "cleaned_text", "provider", "device_id", "error"}},
        {"slices",
         {"id", "user_id", "recording_id", "slice_index", "filename", "status", "raw_text", "duration",
          "provider", "error", "created_at", "updated_at", "deleted_at"}},
    };
    return columns;
}

enum class ColumnType { uuid, time, integer, number, text };

// The type is chosen by name alone: the three id columns are uuid, any "_at" column is a time, and
// two counters are integers. Upsert validation and writeRow normalisation both use it.
ColumnType columnType(const QString& column)
{
    if (column == "id" || column == "user_id" || column == "recording_id")
        return ColumnType::uuid;
    if (column.endsWith("_at"))
        return ColumnType::time;
    if (column == "slice_count" || column == "slice_index")
        return ColumnType::integer;
    if (column == "duration")
        return ColumnType::number;
    return ColumnType::text;
}

// UUID text in any letter case, as the database reads it; none otherwise.
std::optional<QString> uuidText(const QJsonValue& value)
{
    // Only the hyphenated 8-4-4-4-12 hex form matches. A non-string value gives none. The result
    // is lower-cased, so ids compare regardless of letter case.
    static const QRegularExpression form(
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$");
    if (!value.isString() || !form.match(value.toString()).hasMatch())
        return std::nullopt;
    return value.toString().toLower();
}

// Microseconds since the epoch of an RFC 3339 time as the database reads
// it: "T", "t" or a space between date and time, any number of fractional
// digits (rounded to microseconds), "Z", "z", ±HH, ±HHMM or ±HH:MM, or no
// zone at all (UTC, the service's session zone).
std::optional<qint64> readTime(const QString& text)
{
    static const QRegularExpression form(
        "^(\\d{4})-(\\d{2})-(\\d{2})[Tt ](\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d+))?"
        "(?:([Zz])|([+-])(\\d{2})(?::?(\\d{2}))?)?$");
    // For example, "2025-03-04 09:05:03.1234567+08" matches: the fraction is "1234567" and the
    // zone is +08 with no minutes.
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // For "Z" or no zone, these groups are empty and toInt gives 0, so such times read as UTC.
    const int offsetHours = m.captured(10).toInt();
    const int offsetMinutes = m.captured(11).toInt();
    // Rejects impossible dates such as 30 February, and offsets the two-digit groups allow but a
    // clock does not.
    if (!date.isValid() || !time.isValid() || offsetHours > 23 || offsetMinutes > 59)
        return std::nullopt;
    const QString digits = m.captured(7);
    // Keeps six digits and rounds on the seventh. "1234567" becomes 123456, and the 7 rounds it up
    // to 123457; "5" becomes 500000.
    qint64 fraction = (digits + "000000").left(6).toLongLong();
    if (digits.size() > 6 && digits[6] >= '5')
        ++fraction;
    qint64 offsetSeconds = offsetHours * 3600 + offsetMinutes * 60;
    if (m.captured(9) == "-")
        offsetSeconds = -offsetSeconds;
    // The offset is subtracted to reach UTC: 09:05:03 at +08 gives 01:05:03 UTC.
    const qint64 seconds = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch() - offsetSeconds;
    return seconds * 1'000'000 + fraction;
}

// A time as the service writes it: "+00:00", microseconds without their
// trailing zeros, no fraction at all when it is zero.
QString serviceTime(qint64 micros)
{
    // Rounds down for negative times too, so the fraction is never negative: -1 µs gives second -1
    // and fraction 999999. For 1'500'000 µs, second 1 and fraction 500000 give ".5".
    const qint64 seconds = micros >= 0 ? micros / 1'000'000 : (micros - 999'999) / 1'000'000;
    const qint64 fraction = micros - seconds * 1'000'000;
    QString text = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString("yyyy-MM-ddTHH:mm:ss");
    if (fraction != 0) {
        // Left-padded to six digits before the zeros are trimmed, so 1500 µs becomes "001500" and
        // then ".0015".
        QString digits = QString::number(fraction).rightJustified(6, '0');
        while (digits.endsWith('0'))
            digits.chop(1);
        text += "." + digits;
    }
    return text + "+00:00";
}

QString randomToken(int bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    // Fills bytes/4 random 32-bit words, so the 32 and 16 passed here fill the whole buffer.
    // Unpadded base64url then gives 43 and 22 characters.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(data.data()), bytes / 4);
    return QString::fromLatin1(data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray challengeOf(const QString& verifier)
{
    // Unpadded base64url of a SHA-256 digest, always 43 characters; authorize accepts only a
    // challenge of that form.
    return QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The query as the service reads it: form decoding, so a raw "+" is a space.
QList<std::pair<QString, QString>> queryItems(const QByteArray& query)
{
    QList<std::pair<QString, QString>> items;
    for (const QByteArray& part : query.split('&')) {
        if (part.isEmpty())
            continue;
        // A part with no "=" is a name with an empty value, since mid past the end is empty.
        const qsizetype equals = part.contains('=') ? part.indexOf('=') : part.size();
        auto decode = [](QByteArray bytes) {
            // "+" is turned into a space before percent decoding, so "%2B" still ends up as a
            // literal plus.
            return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes.replace('+', ' ')));
        };
        items.append({decode(part.left(equals)), decode(part.mid(equals + 1))});
    }
    return items;
}

Answer jsonAnswer(int status, const QJsonValue& body)
{
    // The body is written as a compact array or object; any other JSON value would go through
    // toObject.
    const QByteArray bytes = body.isArray() ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
                                            : QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    return Answer::json(status, bytes);
}

// The account service's error: the OAuth keys and the versioned API's keys,
// so that either reader finds the text.
Answer accountError(int status, const QString& error, const QString& code, const QString& description)
{
    return jsonAnswer(status, QJsonObject{{"error", error},
                                          {"error_description", description},
                                          {"code", code},
                                          {"message", description}});
}

// The table service's error.
Answer tableError(int status, const QString& code, const QString& message)
{
    // Shaped like the table service's errors: code and message, with details and hint always null.
    return jsonAnswer(status, QJsonObject{{"code", code}, {"details", QJsonValue::Null},
                                          {"hint", QJsonValue::Null}, {"message", message}});
}

Answer invalidApiKey()
{
    return jsonAnswer(401, QJsonObject{{"message", "Invalid API key"},
                                       {"hint", "Double check the provided API key."}});
}

// A connection closed before the whole answer arrived: the headers of a 502
// and the first byte of its body. Closing any earlier would not reach the
// client: Qt sends a request again on its own when the connection closes
// before the headers are complete (up to twice, depending on the
// connection's history), and takes a close right after them as the end of
// an empty answer. A close in the body is a network failure to the client,
// or, when Qt reads the close together with the bytes before it, an answer
// with a truncated body; the 502 makes that one a failure too.
Answer droppedConnection()
{
    Answer answer = jsonAnswer(502, QJsonObject{{"message", "connection dropped"}});
    // The header length plus one, so the connection closes right after the first body byte. Per
    // the comment above, that is the earliest close the client sees as a failure.
    answer.dropAfter = HttpFake::encode(answer).size() - answer.body.size() + 1;
    return answer;
}

Answer jwtExpired() { return tableError(401, "PGRST301", "JWT expired"); }

// The bearer token of an Authorization header; none for any other form.
std::optional<QString> bearerToken(const Request& request)
{
    // The scheme is compared case-insensitively and the token is trimmed; a token's own case is
    // kept.
    const QByteArray value = request.header("Authorization");
    if (!value.left(7).toLower().startsWith("bearer "))
        return std::nullopt;
    return QString::fromUtf8(value.mid(7).trimmed());
}

}  // namespace

// Everything the fake holds. The HTTP responder and FakeBackend's setters both work on this one
// object.
class FakeBackend::State
{
public:
    explicit State(TestClock& clock) : m_clock(clock) {}

    // Drives code expiry, token expiry and the times written into rows.
    TestClock& m_clock;
    HttpFake m_http;
    // Only requests that reach handle while online; an offline request is not logged.
    QList<Request> m_log;

    QHash<QString, User> m_users;
    // Whom the next authorize signs in. With none set, or an id never added, authorize answers
    // access_denied.
    std::optional<QString> m_signInUser;
    // Consumed by the next authorize, so only one sign-in fails.
    std::optional<std::pair<QString, QString>> m_signInError;
    std::chrono::seconds m_tokenLifetime{3600};

    struct Code
    {
        QString userId;
        QByteArray challenge;
        QDateTime issuedAt;
    };
    // Keyed by the code. An exchange takes the code out, so each code can be tried once.
    QHash<QString, Code> m_codes;

    // One sign-in and its chain of rotated tokens.
    struct Session
    {
        QString userId;
        bool refreshRevoked = false;
        bool accessRevoked = false;
    };
    // Only ever appended to, so the indices that tokens hold stay valid.
    QList<Session> m_sessions;
    struct AccessToken
    {
        qsizetype session;
        qint64 expiresAt;   // epoch seconds
        // Set by expireTokens; it makes the token invalid whatever its expiresAt.
        bool expired = false;
    };
    QHash<QString, AccessToken> m_accessTokens;
    struct RefreshToken
    {
        qsizetype session;
        bool used = false;
    };
    QHash<QString, RefreshToken> m_refreshTokens;
    // Every non-empty code, verifier and token seen or issued, once each, apart from the
    // publishable key; secretsIn searches text for them.
    QStringList m_secrets;

    QHash<QString, QList<QJsonObject>> m_tables;
    // Per table, the position of each row by its stored id.
    QHash<QString, QHash<QString, qsizetype>> m_positions;
    // When false, selects return every user's rows and upserts skip the owner checks.
    bool m_rowRules = true;
    // The most rows a single select returns, whatever limit was asked for.
    std::optional<int> m_answerCap;
    // When false, "count=exact" is ignored and selects answer as uncounted.
    bool m_countHonoured = true;
    std::function<void(const QString& table, int earlierSelects)> m_onSelect;
    QHash<QString, int> m_selects;   // per table, the selects answered so far
    // Keeps rising across pages, so the made-up ids keep getting larger.
    qint64 m_madeUpRows = 0;         // rows an endless fault has made up
    // Checked in order, and the first fault matching the request is taken.
    QList<Fault> m_faults;
    bool m_offline = false;

    // The clock has millisecond precision, so times stored from it have at most three significant
    // fractional digits.
    qint64 nowMicros() const { return m_clock.now().toMSecsSinceEpoch() * 1000; }

    void noteSecret(const QString& secret)
    {
        // Empty strings and duplicates are skipped. The publishable key is left out, as it goes in
        // every request.
        if (!secret.isEmpty() && secret != kPublishableKey && !m_secrets.contains(secret))
            m_secrets.append(secret);
    }

    Answer handle(const Request& request);

private:
    // Whether a select asks for a count ("Prefer: count=exact") that reaches
    // the backend.
    bool countAsked(const Request& request) const
    {
        if (!m_countHonoured)
            return false;
        // Preferences are split on commas and trimmed, so "return=representation, count=exact"
        // also asks for a count.
        for (const QByteArray& preference : request.header("Prefer").split(',')) {
            if (preference.trimmed() == "count=exact")
                return true;
        }
        return false;
    }
    std::optional<Fault> takeFault(const QByteArray& method, const QString& path);
    Answer route(const Request& request, const QString& path, const QList<std::pair<QString, QString>>& query);

    Answer authorize(const QUrlQuery& query);
    Answer token(const Request& request, const QUrlQuery& query);
    Answer exchangeCode(const QJsonObject& body);
    Answer refresh(const QJsonObject& body);
    Answer logout(const Request& request, const QUrlQuery& query);
    QJsonObject issueSession(qsizetype session);

    // The user whose access token this is, while it is valid.
    std::optional<QString> tokenUser(const QString& token) const;
    // As the service answers: a Content-Range "first-last/total" ("*/total"
    // when empty), the total "*" unless `exactCount`; counted, 206 while
    // rows remain beyond the answer, 200 for the whole result, 416 for an
    // offset past the total; uncounted, always 200.
    Answer select(const QString& table, const std::optional<QString>& user,
                  const QList<std::pair<QString, QString>>& query, bool exactCount);
    // A full page of rows no one wrote, with ids rising past any real one.
    Answer endlessPage(const QList<std::pair<QString, QString>>& query, bool exactCount);
    Answer upsert(const QString& table, const Request& request, const std::optional<QString>& user,
                  const QList<std::pair<QString, QString>>& query);

public:
    QJsonObject newRow(const QString& table, const QString& id, const QString& userId) const;
    // Stored ids are in lower case (UUIDs read as the database reads them),
    // so a lower-cased id finds its row whatever case it was sent in.
    std::optional<QJsonObject> findRow(const QString& table, const QString& id) const;
    // Adds `row`, or replaces the row with its id.
    void storeRow(const QString& table, const QJsonObject& row);
};

Answer FakeBackend::State::handle(const Request& request)
{
    if (m_offline) {
        Answer closed;
        // Closes at once without a byte sent. Nothing is logged and no fault is taken.
        closed.dropAfter = 0;
        return closed;
    }
    m_log.append(request);
    const QByteArray target = request.path;
    // Splits at the first "?". The path is percent-decoded for routing, and the query stays raw
    // for queryItems.
    const qsizetype mark = target.contains('?') ? target.indexOf('?') : target.size();
    const QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(target.left(mark)));
    const QByteArray query = target.mid(mark + 1);

    // At most one fault per request. A server error, no answer or an early drop returns before
    // routing, so nothing is applied.
    const std::optional<Fault> fault = takeFault(request.method, path);
    if (fault) {
        switch (fault->kind) {
        case Fault::Kind::serverError:
            return jsonAnswer(fault->status, QJsonObject{{"message", "Service unavailable"}});
        case Fault::Kind::noAnswer: {
            Answer silent;
            silent.silent = true;
            return silent;
        }
        case Fault::Kind::dropBeforeAnswer:
            return droppedConnection();
        default:
            break;
        }
    }
    QList<std::pair<QString, QString>> items = queryItems(query);
    // Without the id and offset filters, the same first page comes back however far the client has
    // read.
    if (fault && fault->kind == Fault::Kind::repeatPage)
        items.removeIf([](const auto& item) { return item.first == "id" || item.first == "offset"; });
    Answer answer = route(request, path, items);
    if (fault) {
        switch (fault->kind) {
        // route has already run, so a write is stored even though the client sees a failure.
        case Fault::Kind::dropAfterApply:
            answer = droppedConnection();
            break;
        case Fault::Kind::halfAnswer:
            // A body under two bytes cannot be cut in half after at least one byte, so the
            // connection is dropped as above.
            if (answer.body.size() < 2) {
                answer = droppedConnection();
            } else {
                // The status line and headers arrive, the body is cut in half.
                answer.dropAfter = HttpFake::encode(answer).size() - answer.body.size() / 2;
            }
            break;
        case Fault::Kind::delay:
            answer.delay = fault->delay;
            break;
        case Fault::Kind::endlessRows:
            // Only successful GETs are replaced. Writes and error answers pass through unchanged.
            if (request.method == "GET" && answer.status / 100 == 2)
                answer = endlessPage(items, countAsked(request));
            break;
        case Fault::Kind::upperCaseIds:
            // Changes only the answer's ids; the stored rows keep their lower-case ids.
            if (request.method == "GET" && answer.status / 100 == 2) {
                QJsonArray rows = QJsonDocument::fromJson(answer.body).array();
                for (QJsonValueRef row : rows) {
                    QJsonObject object = row.toObject();
                    object.insert("id", object.value("id").toString().toUpper());
                    row = object;
                }
                answer.body = QJsonDocument(rows).toJson(QJsonDocument::Compact);
            }
            break;
        default:
            break;
        }
    }
    return answer;
}

std::optional<FakeBackend::Fault> FakeBackend::State::takeFault(const QByteArray& method, const QString& path)
{
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        // An empty method or path matches any request.
        if ((!it->method.isEmpty() && it->method != method) || (!it->path.isEmpty() && it->path != path))
            continue;
        // "after" skips that many matching requests first. With after 2 and times 1, the third
        // matching request fails and the fault is removed.
        if (it->after > 0) {
            --it->after;
            continue;
        }
        const Fault fault = *it;
        // Positive times count down, and the fault goes at zero. A negative count never reaches
        // zero, so that fault stays until clearFaults; addFault drops a count of zero.
        if (it->times > 0 && --it->times == 0)
            m_faults.erase(it);
        return fault;
    }
    return std::nullopt;
}

Answer FakeBackend::State::route(const Request& request, const QString& path,
                                 const QList<std::pair<QString, QString>>& query)
{
    // Rebuilt from the already-decoded items, so the account handlers read decoded values.
    QUrlQuery accountQuery;
    for (const auto& [name, value] : query)
        accountQuery.addQueryItem(name, value);

    // The browser opens the authorize page without the app's headers.
    if (path == "/auth/v1/authorize") {
        if (request.method != "GET")
            return accountError(405, "invalid_request", "method_not_allowed", "Method not allowed");
        return authorize(accountQuery);
    }

    // Every route after authorize needs the publishable key. This runs before the path checks, so
    // an unknown path without the key still gets a 401.
    if (request.header("Apikey") != kPublishableKey)
        return invalidApiKey();

    if (path.startsWith("/auth/v1/")) {
        if (request.header("X-Supabase-Api-Version") != kApiVersion)
            return accountError(401, "invalid_request", "bad_api_version", "Missing or unknown API version");
        if (request.method != "POST")
            return accountError(405, "invalid_request", "method_not_allowed", "Method not allowed");
        if (path == "/auth/v1/token")
            return token(request, accountQuery);
        if (path == "/auth/v1/logout")
            return logout(request, accountQuery);
        return accountError(404, "invalid_request", "not_found", "Not found");
    }

    if (path.startsWith("/rest/v1/")) {
        // The table name is the rest of the path.
        const QString table = path.mid(QStringLiteral("/rest/v1/").size());
        if (!tableColumns().contains(table))
            return tableError(404, "PGRST205", "Could not find the table 'public." + table + "' in the schema cache");
        const std::optional<QString> bearer = bearerToken(request);
        if (!bearer)
            return tableError(401, "PGRST301", "No suitable key or wrong key type");
        std::optional<QString> user;   // none: the publishable key, nobody signed in
        // The publishable key as bearer means nobody is signed in: selects see no rows and upserts
        // are refused.
        if (*bearer != kPublishableKey) {
            noteSecret(*bearer);
            user = tokenUser(*bearer);
            // An unknown, expired or revoked token gets the same "JWT expired" 401.
            if (!user)
                return jwtExpired();
        }
        if (request.method == "GET")
            return select(table, user, query, countAsked(request));
        if (request.method == "POST")
            return upsert(table, request, user, query);
        return tableError(405, "PGRST117", "Unsupported HTTP method: " + QString::fromUtf8(request.method));
    }
    return jsonAnswer(404, QJsonObject{{"message", "no Route matched with those values"}});
}

Answer FakeBackend::State::authorize(const QUrlQuery& query)
{
    // Only one provider is served, and the redirect must equal kRedirect exactly.
    if (query.queryItemValue("provider") != "google")
        return accountError(400, "invalid_request", "validation_failed", "Unsupported provider");
    if (query.queryItemValue("redirect_to", QUrl::FullyDecoded) != kRedirect)
        return accountError(400, "invalid_request", "validation_failed", "Redirect address not allowed");
    const QByteArray challenge = query.queryItemValue("code_challenge", QUrl::FullyDecoded).toLatin1();
    // 43 base64url characters, the length of an unpadded SHA-256 digest, as challengeOf produces.
    static const QRegularExpression base64url("^[A-Za-z0-9_-]{43}$");
    if (!base64url.match(QString::fromLatin1(challenge)).hasMatch())
        return accountError(400, "invalid_request", "validation_failed", "Invalid code challenge");
    // The method name is compared case-insensitively, so "S256" passes.
    if (query.queryItemValue("code_challenge_method").toLower() != "s256")
        return accountError(400, "invalid_request", "validation_failed", "Unsupported code challenge method");

    QUrl location(kRedirect);
    QUrlQuery callback;
    // Fails when a scripted error is pending, when no sign-in user is set, or when that user was
    // never added.
    if (m_signInError || !m_signInUser || !m_users.contains(*m_signInUser)) {
        const auto [error, description] =
            m_signInError.value_or(std::pair<QString, QString>{"access_denied", "No user chose to sign in"});
        // Cleared so that the next authorize can succeed.
        m_signInError.reset();
        callback.addQueryItem("error", QString::fromUtf8(QUrl::toPercentEncoding(error)));
        callback.addQueryItem("error_code", QString::fromUtf8(QUrl::toPercentEncoding(error)));
        callback.addQueryItem("error_description", QString::fromUtf8(QUrl::toPercentEncoding(description)));
    } else {
        const QString code = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The code is bound to the user, the challenge and the issue time, for the exchange to
        // check.
        m_codes.insert(code, Code{*m_signInUser, challenge, m_clock.now()});
        noteSecret(code);
        callback.addQueryItem("code", code);
    }
    location.setQuery(callback);
    // The client learns the code or the error from the Location query it is redirected to.
    Answer answer = Answer::text(302, "");
    answer.headers.append({"Location", location.toEncoded()});
    return answer;
}

Answer FakeBackend::State::token(const Request& request, const QUrlQuery& query)
{
    // The token endpoint also needs the publishable key as the bearer. A missing header gives
    // none, which differs from the key and fails.
    if (bearerToken(request) != QString(kPublishableKey))
        return accountError(401, "invalid_request", "no_authorization", "This endpoint requires the API key as Bearer");
    QJsonParseError parseError;
    const QJsonDocument body = QJsonDocument::fromJson(request.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !body.isObject())
        return accountError(400, "invalid_request", "bad_json", "Could not read the body as a JSON object");
    const QString grant = query.queryItemValue("grant_type");
    // The body has already been parsed, so bad JSON gets a 400 before an unknown grant does.
    if (grant == "pkce")
        return exchangeCode(body.object());
    if (grant == "refresh_token")
        return refresh(body.object());
    return accountError(400, "unsupported_grant_type", "validation_failed", "Unsupported grant type");
}

Answer FakeBackend::State::exchangeCode(const QJsonObject& body)
{
    const QString code = body.value("auth_code").toString();
    const QString verifier = body.value("code_verifier").toString();
    noteSecret(code);
    noteSecret(verifier);
    if (code.isEmpty() || verifier.isEmpty())
        return accountError(400, "invalid_request", "validation_failed", "Both auth_code and code_verifier are required");
    // One attempt per code, right or wrong: a verifier cannot be guessed at.
    const std::optional<Code> issued = m_codes.contains(code) ? std::optional(m_codes.take(code)) : std::nullopt;
    if (!issued)
        return accountError(400, "invalid_grant", "flow_state_not_found", "Invalid or used authorization code");
    // Exactly five minutes after issue still passes; a second later fails.
    if (m_clock.now() > issued->issuedAt.addSecs(kCodeLifetimeSeconds))
        return accountError(400, "invalid_grant", "flow_state_expired", "The authorization code has expired");
    static const QRegularExpression verifierForm("^[A-Za-z0-9._~-]{43,128}$");
    // The verifier must be 43 to 128 characters from the unreserved set, and its challenge must
    // equal the stored one.
    if (!verifierForm.match(verifier).hasMatch() || challengeOf(verifier) != issued->challenge)
        return accountError(400, "invalid_grant", "bad_code_verifier",
                            "Code challenge does not match the code verifier");
    // Each successful exchange starts a new session, whose index is the last position.
    m_sessions.append(Session{issued->userId});
    return jsonAnswer(200, issueSession(m_sessions.size() - 1));
}

Answer FakeBackend::State::refresh(const QJsonObject& body)
{
    const QString presented = body.value("refresh_token").toString();
    noteSecret(presented);
    const auto found = m_refreshTokens.find(presented);
    if (found == m_refreshTokens.end())
        return accountError(400, "invalid_grant", "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    Session& session = m_sessions[found->session];
    // Set by logout and revokeSessions. A refresh token from a revoked session is refused even if
    // unused.
    if (session.refreshRevoked)
        return accountError(400, "invalid_grant", "session_not_found", "Invalid Refresh Token: Session Revoked");
    if (found->used) {
        // A used token coming back means it leaked: the whole session ends.
        session.refreshRevoked = true;
        session.accessRevoked = true;
        return accountError(400, "invalid_grant", "refresh_token_already_used", "Invalid Refresh Token: Already Used");
    }
    // The old token is kept and marked used, so a later reuse can be detected. The new pair
    // belongs to the same session.
    found->used = true;
    return jsonAnswer(200, issueSession(found->session));
}

QJsonObject FakeBackend::State::issueSession(qsizetype session)
{
    const User& user = m_users.value(m_sessions[session].userId);
    const QString access = randomToken(32);
    const QString refreshToken = randomToken(16);
    // With the default lifetime of 3600, a token issued at t is valid up to t + 3599, since
    // tokenUser rejects it at expiresAt.
    const qint64 expiresAt = m_clock.now().toSecsSinceEpoch() + m_tokenLifetime.count();
    m_accessTokens.insert(access, AccessToken{session, expiresAt});
    m_refreshTokens.insert(refreshToken, RefreshToken{session});
    noteSecret(access);
    noteSecret(refreshToken);
    return QJsonObject{
        {"access_token", access},
        {"token_type", "bearer"},
        {"expires_in", qint64(m_tokenLifetime.count())},
        {"expires_at", expiresAt},
        {"refresh_token", refreshToken},
        {"user",
         QJsonObject{{"id", user.id},
                     {"aud", "authenticated"},
                     {"role", "authenticated"},
                     {"email", user.email},
                     {"app_metadata", QJsonObject{{"provider", "google"}, {"providers", QJsonArray{"google"}}}}}},
    };
}

Answer FakeBackend::State::logout(const Request& request, const QUrlQuery& query)
{
    const std::optional<QString> bearer = bearerToken(request);
    if (bearer)
        noteSecret(*bearer);
    // Logout needs a valid access token; an expired or revoked one gets a 401.
    const std::optional<QString> user = bearer ? tokenUser(*bearer) : std::nullopt;
    if (!user)
        return accountError(401, "invalid_request", "bad_jwt", "Invalid or expired access token");
    // No scope, or "global"; any other scope gets a 400.
    if (query.hasQueryItem("scope") && query.queryItemValue("scope") != "global")
        return accountError(400, "invalid_request", "validation_failed", "Only the global scope is served here");
    for (Session& session : m_sessions) {
        // Ends refreshing for every session of this user. Their access tokens stay valid until
        // they expire.
        if (session.userId == *user)
            session.refreshRevoked = true;
    }
    return Answer::text(204, "");
}

std::optional<QString> FakeBackend::State::tokenUser(const QString& token) const
{
    const auto found = m_accessTokens.constFind(token);
    // A token fails if it is unknown, marked expired, past its expiry time, or its session's
    // access has been revoked.
    if (found == m_accessTokens.cend() || found->expired
        || m_clock.now().toSecsSinceEpoch() >= found->expiresAt || m_sessions[found->session].accessRevoked)
        return std::nullopt;
    return m_sessions[found->session].userId;
}

Answer FakeBackend::State::select(const QString& table, const std::optional<QString>& user,
                                  const QList<std::pair<QString, QString>>& query, bool exactCount)
{
    // Called before the count goes up, so earlierSelects is 0 on a table's first select.
    if (m_onSelect)
        m_onSelect(table, m_selects[table]);
    ++m_selects[table];
    std::optional<qint64> since;
    std::optional<QString> afterId;
    bool byId = false;
    std::optional<int> limit;
    int offset = 0;
    // Any parameter not handled below gets a 400, so a query the fake cannot serve shows up in the
    // test.
    for (const auto& [name, value] : query) {
        if (name == "select" && value == "*")
            continue;
        if (name == "updated_at" && value.startsWith("gt.")) {
            // A time that cannot be read is a 400. Matching is strictly later than the given time.
            since = readTime(value.mid(3));
            if (!since)
                return tableError(400, "22007",
                                  "invalid input syntax for type timestamp with time zone: \"" + value.mid(3) + "\"");
            continue;
        }
        // Ids compare as the uuid column does: in the order of their
        // lower-case text, whatever case they are written in.
        if (name == "id" && value.startsWith("gt.")) {
            afterId = value.mid(3).toLower();
            continue;
        }
        if (name == "order" && value == "id.asc") {
            byId = true;
            continue;
        }
        bool whole = false;
        const int number = value.toInt(&whole);
        // A negative or non-numeric limit or offset falls through to the 400 below.
        if ((name == "limit" || name == "offset") && whole && number >= 0) {
            if (name == "limit")
                limit = number;
            else
                offset = number;
            continue;
        }
        return tableError(400, "PGRST100",
                          "This fake serves select=*, updated_at=gt., id=gt., order=id.asc, limit and offset only, "
                          "not " + name);
    }
    const auto idOf = [](const QJsonObject& row) { return row.value("id").toString().toLower(); };
    QList<QJsonObject> matching;
    // With no user, matching stays empty.
    if (user) {   // nobody signed in: the row rules hide every row
        for (const QJsonObject& row : m_tables.value(table)) {
            // Ownership compares the stored user_id text exactly; stored ids are lower-case.
            if (m_rowRules && row.value("user_id").toString() != *user)
                continue;
            if (since) {
                const std::optional<qint64> updated = readTime(row.value("updated_at").toString());
                if (!updated || *updated <= *since)
                    continue;
            }
            // Lower-case text comparison, the same order as the sort below.
            if (afterId && idOf(row) <= *afterId)
                continue;
            matching.append(row);
        }
    }
    // Without order=id.asc, rows come in the order they were first stored.
    if (byId)
        std::sort(matching.begin(), matching.end(),
                  [&idOf](const QJsonObject& a, const QJsonObject& b) { return idOf(a) < idOf(b); });
    const qsizetype total = matching.size();
    if (exactCount && offset > total) {
        Answer refused = tableError(416, "PGRST103", "Requested range not satisfiable");
        refused.headers.append({"Content-Range", "*/" + QByteArray::number(total)});
        return refused;
    }
    // The service answers at most its cap, whatever the limit asked for.
    qsizetype count = matching.size();
    if (limit)
        count = std::min<qsizetype>(count, *limit);
    if (m_answerCap)
        count = std::min<qsizetype>(count, *m_answerCap);
    QJsonArray rows;
    for (const QJsonObject& row : matching.mid(offset, count))
        rows.append(row);
    // Counted, the service's rule: partial when the answer holds fewer rows
    // than the whole result, whatever its offset.
    Answer answer = jsonAnswer(exactCount && rows.size() < total ? 206 : 200, rows);
    const QByteArray range = rows.isEmpty() ? QByteArray("*")
                                            : QByteArray::number(offset) + '-' + QByteArray::number(offset + rows.size() - 1);
    answer.headers.append({"Content-Range", range + '/' + (exactCount ? QByteArray::number(total) : QByteArray("*"))});
    return answer;
}

Answer FakeBackend::State::endlessPage(const QList<std::pair<QString, QString>>& query, bool exactCount)
{
    // 1000 rows unless a limit is given; the limit is read here without the checks select makes.
    qsizetype size = 1000;
    for (const auto& [name, value] : query) {
        if (name == "limit")
            size = value.toInt();
    }
    if (m_answerCap)
        size = std::min<qsizetype>(size, *m_answerCap);
    QJsonArray rows;
    for (qsizetype i = 0; i < size; ++i) {
        // The counter fills the last group as 12 hex digits, so each made-up id sorts after the
        // one before.
        rows.append(QJsonObject{{"id", QString("ffffffff-ffff-4fff-bfff-%1").arg(++m_madeUpRows, 12, 16, QChar('0'))},
                                {"content", "made up"}});
    }
    // Counted, it claims one row more than it holds, every time.
    Answer answer = jsonAnswer(exactCount ? 206 : 200, rows);
    // The range always starts at 0, whatever offset was asked for.
    answer.headers.append({"Content-Range", "0-" + QByteArray::number(size - 1) + '/'
                                                + (exactCount ? QByteArray::number(size + 1) : QByteArray("*"))});
    return answer;
}

Answer FakeBackend::State::upsert(const QString& table, const Request& request,
                                  const std::optional<QString>& user,
                                  const QList<std::pair<QString, QString>>& query)
{
    // A write with nobody signed in is refused.
    if (!user)
        return tableError(401, "42501", "new row violates row-level security policy for table \"" + table + "\"");
    for (const auto& [name, value] : query) {
        // Only select=* and on_conflict=id are taken; any other parameter gets a 400.
        if ((name == "select" && value == "*") || (name == "on_conflict" && value == "id"))
            continue;
        return tableError(400, "PGRST100", "This fake takes no " + name + " on a write");
    }
    bool merge = false;
    bool representation = false;
    // Without merge-duplicates, an existing id gets a 409. Without return=representation, the
    // answer body is empty.
    for (const QByteArray& preference : request.header("Prefer").split(',')) {
        merge = merge || preference.trimmed() == "resolution=merge-duplicates";
        representation = representation || preference.trimmed() == "return=representation";
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
    // Exactly one JSON object; an array of rows is refused.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return tableError(400, "PGRST102", "The body must be one JSON object");
    const QJsonObject body = document.object();

    const QStringList& columns = tableColumns().value(table);
    QJsonObject values;
    for (auto it = body.begin(); it != body.end(); ++it) {
        // Every key must be a column of this table.
        if (!columns.contains(it.key()))
            return tableError(400, "PGRST204",
                              "Could not find the '" + it.key() + "' column of '" + table + "' in the schema cache");
        const QJsonValue value = it.value();
        // Null is stored for any column except id and user_id.
        if (value.isNull()) {
            if (it.key() == "id" || it.key() == "user_id")
                return tableError(400, "23502", "null value in column \"" + it.key() + "\" of relation \"" + table
                                                    + "\" violates not-null constraint");
            values.insert(it.key(), value);
            continue;
        }
        QJsonValue stored = value;
        bool fits = true;
        switch (columnType(it.key())) {
        case ColumnType::uuid:
            // A valid UUID is stored in lower case.
            fits = uuidText(value).has_value();
            stored = uuidText(value).value_or(QString());
            break;
        case ColumnType::time:
            // Stored in the service's form: "2025-03-04T09:05:03.120Z" becomes
            // "2025-03-04T09:05:03.12+00:00".
            if (const std::optional<qint64> time = value.isString() ? readTime(value.toString()) : std::nullopt)
                stored = serviceTime(*time);
            else
                return tableError(400, "22007", "invalid input syntax for type timestamp with time zone: "
                                                    + QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(
                                                        QJsonDocument::Compact)));
            break;
        case ColumnType::integer:
            // JSON numbers arrive as doubles: 3 or 3.0 fits and is stored as an integer, while 3.5
            // gets a 400.
            fits = value.isDouble() && value.toDouble() == double(value.toInteger());
            stored = value.toInteger();
            break;
        case ColumnType::number:
            fits = value.isDouble();
            break;
        case ColumnType::text:
            fits = value.isString();
            break;
        }
        if (!fits)
            return tableError(400, "22P02", "invalid input syntax for column \"" + it.key() + "\"");
        values.insert(it.key(), stored);
    }
    // The id is required. user_id may be left out, and a new row then takes the caller's.
    if (!values.contains("id"))
        return tableError(400, "23502", "null value in column \"id\" of relation \"" + table
                                            + "\" violates not-null constraint");
    // If user_id is sent, it must be the caller's.
    if (m_rowRules && values.contains("user_id") && values.value("user_id").toString() != *user)
        return tableError(403, "42501", "new row violates row-level security policy for table \"" + table + "\"");

    const std::optional<QJsonObject> existing = findRow(table, values.value("id").toString());
    QJsonObject row;
    if (existing) {
        if (!merge)
            return tableError(409, "23505", "duplicate key value violates unique constraint \"" + table + "_pkey\"");
        // Merging into a row that another user owns is refused even when the sent user_id is the
        // caller's.
        if (m_rowRules && existing->value("user_id").toString() != *user)
            return tableError(403, "42501", "new row violates row-level security policy (USING expression) for table \""
                                                + table + "\"");
        row = *existing;
        // The tables' update rule: a copy older than the stored row (a
        // device pushing an edit that another device's later edit has
        // already replaced) leaves the row as it is, as an update that
        // nothing matched. Its device then pulls the newer row.
        const std::optional<qint64> stored = readTime(row.value("updated_at").toString());
        const std::optional<qint64> sent = readTime(values.value("updated_at").toString());
        // A sent time strictly earlier than the stored one leaves the row untouched. An equal or
        // later time, or a missing one on either side, is applied.
        if (stored && sent && *sent < *stored)
            return representation ? jsonAnswer(201, QJsonArray{}) : Answer::text(201, "");
    } else {
        row = newRow(table, values.value("id").toString(), *user);
    }
    // Sent columns overwrite the existing ones, and columns not sent keep their values.
    for (auto it = values.begin(); it != values.end(); ++it)
        row.insert(it.key(), it.value());
    storeRow(table, row);
    if (!representation)
        return Answer::text(201, "");
    // The row as stored, in an array.
    return jsonAnswer(201, QJsonArray{row});
}

QJsonObject FakeBackend::State::newRow(const QString& table, const QString& id, const QString& userId) const
{
    // Every column starts as null. id, user_id and both times are then set from the test clock,
    // and sent values may overwrite them.
    QJsonObject row;
    for (const QString& column : tableColumns().value(table))
        row.insert(column, QJsonValue::Null);
    const QString now = serviceTime(nowMicros());
    row.insert("id", id);
    row.insert("user_id", userId);
    row.insert("created_at", now);
    row.insert("updated_at", now);
    return row;
}

std::optional<QJsonObject> FakeBackend::State::findRow(const QString& table, const QString& id) const
{
    // -1 marks an id this table does not hold.
    const qsizetype position = m_positions.value(table).value(id, -1);
    if (position < 0)
        return std::nullopt;
    return m_tables.value(table).at(position);
}

void FakeBackend::State::storeRow(const QString& table, const QJsonObject& row)
{
    QList<QJsonObject>& rows = m_tables[table];
    QHash<QString, qsizetype>& positions = m_positions[table];
    const QString id = row.value("id").toString();
    // Replacing a row keeps its position, so select's unordered output keeps insertion order.
    if (const auto position = positions.constFind(id); position != positions.cend()) {
        rows[*position] = row;
        return;
    }
    positions.insert(id, rows.size());
    rows.append(row);
}

FakeBackend::FakeBackend(TestClock& clock, QObject* parent)
    : QObject(parent)
    , m_state(std::make_unique<State>(clock))
{
    // Every request the HTTP fake receives goes through State::handle.
    m_state->m_http.setResponder([this](const Request& request) { return m_state->handle(request); });
}

FakeBackend::~FakeBackend() = default;

QUrl FakeBackend::url() const { return m_state->m_http.url(); }

FakeBackend::User FakeBackend::addUser(const QString& email)
{
    // User ids are lower-case UUIDs, matching how stored user_id values compare.
    const User user{QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(), email};
    m_state->m_users.insert(user.id, user);
    return user;
}

// Lower-cased so that an id given in any case finds its entry in m_users.
void FakeBackend::setSignInUser(const QString& userId) { m_state->m_signInUser = userId.toLower(); }

void FakeBackend::setSignInError(const QString& error, const QString& description)
{
    m_state->m_signInError = std::pair{error, description};
}

void FakeBackend::setTokenLifetime(std::chrono::seconds lifetime) { m_state->m_tokenLifetime = lifetime; }

void FakeBackend::expireTokens()
{
    // Only the tokens issued so far are affected; later ones are valid again.
    for (State::AccessToken& token : m_state->m_accessTokens)
        token.expired = true;
}

// Unlike logout, this ends both refreshing and the current access tokens.
void FakeBackend::revokeSessions(const QString& userId)
{
    for (State::Session& session : m_state->m_sessions) {
        if (session.userId == userId.toLower()) {
            session.refreshRevoked = true;
            session.accessRevoked = true;
        }
    }
}

QStringList FakeBackend::secretsIssued() const { return m_state->m_secrets; }

// A substring search of the given text for every secret recorded so far.
QStringList FakeBackend::secretsIn(const QString& text) const
{
    QStringList found;
    for (const QString& secret : m_state->m_secrets) {
        if (text.contains(secret))
            found << secret;
    }
    return found;
}

QList<QJsonObject> FakeBackend::rows(const QString& table) const { return m_state->m_tables.value(table); }

void FakeBackend::writeRow(const QString& table, const QString& userId, const QJsonObject& row)
{
    // An unknown table aborts the test run.
    if (!tableColumns().contains(table))
        qFatal("FakeBackend::writeRow: no table %s", qPrintable(table));
    // A planted id that is no UUID is stored and matched as it is.
    const QString key = uuidText(row.value("id")).value_or(row.value("id").toString());
    // An existing row is updated in place; otherwise a new row owned by userId is made.
    QJsonObject stored = m_state->findRow(table, key).value_or(m_state->newRow(table, key, userId.toLower()));
    stored.insert("user_id", userId.toLower());
    // Set before the row's own values are copied, so a row that gives its own updated_at keeps it.
    stored.insert("updated_at", serviceTime(m_state->nowMicros()));
    // Values are kept as given, so that a test can plant rows the service
    // would never hold; ids and times that read as such take the stored form.
    for (auto it = row.begin(); it != row.end(); ++it) {
        QJsonValue value = it.value();
        // Ids and times that read as such are normalised like upsert's; anything else is stored as
        // given.
        if (columnType(it.key()) == ColumnType::uuid && uuidText(value))
            value = *uuidText(value);
        else if (columnType(it.key()) == ColumnType::time && value.isString() && readTime(value.toString()))
            value = serviceTime(*readTime(value.toString()));
        stored.insert(it.key(), value);
    }
    m_state->storeRow(table, stored);
}

void FakeBackend::setRowRulesEnabled(bool enabled) { m_state->m_rowRules = enabled; }

void FakeBackend::setAnswerCap(std::optional<int> rows) { m_state->m_answerCap = rows; }

void FakeBackend::setCountHonoured(bool honoured) { m_state->m_countHonoured = honoured; }

void FakeBackend::onSelect(std::function<void(const QString& table, int earlierSelects)> hook)
{
    m_state->m_onSelect = std::move(hook);
}

void FakeBackend::deleteRow(const QString& table, const QString& id)
{
    QList<QJsonObject>& rows = m_state->m_tables[table];
    rows.removeIf([&id](const QJsonObject& row) { return row.value("id").toString() == id.toLower(); });
    QHash<QString, qsizetype>& positions = m_state->m_positions[table];
    // Removing rows shifts the positions of the rest, so the whole index is rebuilt.
    positions.clear();
    for (qsizetype i = 0; i < rows.size(); ++i)
        positions.insert(rows[i].value("id").toString(), i);
}

void FakeBackend::addFault(const Fault& fault)
{
    // A fault with times 0 would never fire, so it is not added.
    if (fault.times != 0)
        m_state->m_faults.append(fault);
}

void FakeBackend::clearFaults() { m_state->m_faults.clear(); }

// While offline, every request is closed unanswered; see handle.
void FakeBackend::setOffline(bool offline) { m_state->m_offline = offline; }

const QList<HttpFake::Request>& FakeBackend::requests() const { return m_state->m_log; }
