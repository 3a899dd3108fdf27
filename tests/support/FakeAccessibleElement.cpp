/*
 * Behaviour of the scripted text field and of the element handles over it. FakeField holds the
 * value and the selection and applies writes. Each element method first asks goesUnanswered, which
 * reports the request to the layer's handler and makes the call read as nothing. replaceText
 * either applies the write, returns a scripted error, or leaves it waiting as lateWrite; while it
 * waits, every request on that field goes unanswered.
 */
#include "support/FakeAccessibleElement.h"

TextSpan FakeField::selection() const
{
    // A field with no readable value is treated as length 0 here.
    const qsizetype size = value ? value->size() : 0;
    if (selectionStart < 0)
        return {size, size};
    // The start is clamped into the value, and the end is clamped between that start and the
    // value's length. With "abc", start 5 and end 9 give {3, 3}; start 1 and end 0 give {1, 1}.
    const qsizetype start = std::min(selectionStart, size);
    return {start, std::clamp(selectionEnd, start, size)};
}

void FakeField::write(TextSpan span, const QString& text)
{
    writes.append(text);
    spansWritten.append(span);
    // The value is dropped before the effect check, so it is gone even when the write does not
    // take effect.
    if (valueGoneAfterWrite)
        value.reset();
    if (!writeTakesEffect || !value)
        return;
    if (valueAfterWrite) {
        value = valueAfterWrite;
        return;
    }
    // Splices the text into the value and puts the caret after it. Writing "XY" over {1, 3} in
    // "hello" gives "hXYlo" with the caret at 3.
    const QString inserted = writeMangles ? writeMangles(text) : text;
    value = value->left(span.start) + inserted + value->mid(span.end);
    selectionStart = selectionEnd = span.start + inserted.size();
}

void FakeField::landLateWrite()
{
    // The pending write is cleared before it is applied, so the field stops blocking requests and
    // a second call does nothing.
    if (const auto pending = std::exchange(lateWrite, std::nullopt))
        write(pending->first, pending->second);
}

bool FakeAccessibleElement::goesUnanswered(const QString& request) const
{
    // While a late write is pending, every request counts as unanswered and is reported as waiting
    // behind it.
    const bool behindLateWrite = m_field->lateWrite.has_value();
    if (!behindLateWrite && !m_field->unanswered.contains(request))
        return false;
    if (m_unansweredHandler)
        m_unansweredHandler(UnansweredRequest{request, behindLateWrite, std::chrono::milliseconds(1000)});
    return true;
}

QString FakeAccessibleElement::role() const
{
    // When the role request goes unanswered, the role reads "unknown".
    return goesUnanswered(QStringLiteral("role")) ? QStringLiteral("unknown") : m_field->role;
}

bool FakeAccessibleElement::isPasswordField() const
{
    // When the password state goes unanswered, the field is taken as a password field.
    return goesUnanswered(QStringLiteral("password state")) || m_field->password;
}

std::optional<QString> FakeAccessibleElement::value() const
{
    if (goesUnanswered(QStringLiteral("value")))
        return std::nullopt;
    // Counted only for answered reads, so a test can tell how many reads actually reached the
    // field.
    ++m_field->valueReads;
    return m_field->value;
}

std::optional<TextSpan> FakeAccessibleElement::selection() const
{
    if (goesUnanswered(QStringLiteral("selection")))
        return std::nullopt;
    ++m_field->selectionReads;
    // With no readable value, there is no selection either.
    if (!m_field->value)
        return std::nullopt;
    return m_field->selection();
}

int FakeAccessibleElement::replaceText(TextSpan span, const QString& text)
{
    if (goesUnanswered(QStringLiteral("write")))
        return kNoAnswer;
    // A scripted error takes precedence over a late write and is returned without recording
    // anything.
    if (m_field->writeError != 0)
        return m_field->writeError;
    if (m_field->writeAnswersLate) {
        // Parked until landLateWrite is called. It is reported as not waiting behind another
        // write, because it is the write itself.
        m_field->lateWrite = {span, text};
        if (m_unansweredHandler)
            m_unansweredHandler(UnansweredRequest{QStringLiteral("write"), false, std::chrono::milliseconds(1000)});
        return kNoAnswer;
    }
    m_field->write(span, text);
    return 0;
}

int FakeAccessibleElement::select(TextSpan span)
{
    if (goesUnanswered(QStringLiteral("selection change")))
        return kNoAnswer;
    // The span is stored unclamped; FakeField::selection() clamps it when read.
    m_field->selected.append(span);
    m_field->selectionStart = span.start;
    m_field->selectionEnd = span.end;
    return 0;
}
