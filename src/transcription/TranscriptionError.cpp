/*
 * Factories for the kinds of recognition failure built on ServiceError. fromStatus is the check
 * the DashScope and Whisper services apply to an answer before reading its body.
 */
#include "transcription/TranscriptionError.h"

#include "platform/ErrorText.h"

TranscriptionError TranscriptionError::apiError(int statusCode, const QString& message)
{
    return TranscriptionError(Kind::apiError, statusCode, message, std::nullopt);
}

std::optional<TranscriptionError> TranscriptionError::fromStatus(const HttpAnswer& answer)
{
    if (!answer.statusCode)
        return invalidResponse();
    if (*answer.statusCode != 200)
        return apiError(*answer.statusCode, ErrorText::fromAnswer(answer, QStringLiteral("Unknown error")));
    return std::nullopt;
}

TranscriptionError TranscriptionError::invalidResponse()
{
    // Status 0 and no message: description supplies the fixed text.
    return TranscriptionError(Kind::invalidResponse, 0, {}, std::nullopt);
}

// The transport or parse error is kept whole, with status 0.
TranscriptionError::TranscriptionError(const HttpError& error)
    : ServiceError(Kind::http, 0, {}, error)
{
}

QString TranscriptionError::description() const
{
    return describe(QStringLiteral("API error ("),
                    QStringLiteral("Invalid response from transcription API"));
}
