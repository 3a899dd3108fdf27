#include "ui/LogTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

#include "ui/Style.h"

LogTextView::LogTextView(QWidget* parent)
    : QTextEdit(parent)
{
    setObjectName(QStringLiteral("logText"));
    setFrameShape(QFrame::NoFrame);   // the console's divider stands above it
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Every rebuild would otherwise pile the replaced text up on the undo stack.
    setUndoRedoEnabled(false);
    setFont(Style::monospaced(kFontPixels));
    document()->setDocumentMargin(kInset);

    // The user's last scroll decides whether the view follows the end; the
    // range grows when entries arrive and as a long text is laid out.
    QScrollBar* bar = verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this] {
        if (!m_rebuilding)
            m_followsEnd = isScrolledToEnd();
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar] {
        if (m_followsEnd)
            bar->setValue(bar->maximum());
    });
}

QString LogTextView::tag(LogLevel level)
{
    return toText(level).leftJustified(5, QLatin1Char(' ')) + QStringLiteral("  ");
}

QColor LogTextView::tagColour(LogLevel level)
{
    switch (level) {
    case LogLevel::info: return Style::green;
    case LogLevel::warning: return Style::orange;
    case LogLevel::error: return Style::red;
    case LogLevel::debug: return Style::blue;
    }
    return Style::blue;
}

bool LogTextView::isScrolledToEnd() const
{
    const QScrollBar* bar = verticalScrollBar();
    return bar->maximum() - bar->value() <= kEndSlack;
}

std::optional<LogTextView::EntryPlace> LogTextView::placeAt(int position) const
{
    // The last entry whose text starts at or before `position`.
    const auto after = std::upper_bound(m_shownStarts.cbegin(), m_shownStarts.cend(), position);
    if (after == m_shownStarts.cbegin())
        return std::nullopt;
    const qsizetype index = after - m_shownStarts.cbegin() - 1;
    return EntryPlace{m_shownIds[index], position - m_shownStarts[index]};
}

std::optional<int> LogTextView::positionOf(const std::optional<EntryPlace>& place) const
{
    if (!place)
        return std::nullopt;
    const qsizetype index = m_shownIds.indexOf(place->id);
    if (index < 0)
        return std::nullopt;
    // The entry's text is as it was: the same entry gives the same line.
    return std::min(m_shownStarts[index] + place->offset, document()->characterCount() - 1);
}

int LogTextView::lineTop(int position) const
{
    const QTextBlock block = document()->findBlock(position);
    return qRound(document()->documentLayout()->blockBoundingRect(block).top());
}

void LogTextView::showEntries(const QList<Logger::LogEntry>& entries)
{
    // What the user has in hand, by entry: the selection and the line at the
    // top of the view, with how far the view is scrolled into that line.
    const QTextCursor selection = textCursor();
    const std::optional<EntryPlace> anchor = placeAt(selection.anchor());
    const std::optional<EntryPlace> position = placeAt(selection.position());
    QScrollBar* bar = verticalScrollBar();
    std::optional<EntryPlace> topEntry = placeAt(cursorForPosition(QPoint(0, 0)).position());
    if (topEntry)
        topEntry->offset = 0;
    const int intoTop = bar->value() - lineTop(positionOf(topEntry).value_or(0));

    QTextCharFormat tagFormat;
    tagFormat.setFontWeight(QFont::Bold);
    // The line keeps the view's own text colour, which follows the palette.
    const QTextCharFormat lineFormat;

    m_rebuilding = true;
    m_shownIds.clear();
    m_shownStarts.clear();
    m_shownIds.reserve(entries.size());
    m_shownStarts.reserve(entries.size());
    // Inserted as text, never parsed: log lines carry outside text.
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    for (const Logger::LogEntry& entry : entries) {
        m_shownIds << entry.id;
        m_shownStarts << cursor.position();
        tagFormat.setForeground(tagColour(entry.level));
        cursor.insertText(tag(entry.level), tagFormat);
        cursor.insertText(entry.formatted() + QLatin1Char('\n'), lineFormat);
    }
    cursor.endEditBlock();
    // All of it at once: text put into an empty document is otherwise laid
    // out in steps on a timer, and its end moves for a while.
    document()->documentLayout()->documentSize();

    // A part of the selection whose lines are gone starts at the top. Without
    // a selection, the cursor follows the end with the view: the toolkit
    // scrolls to it at times (the first show).
    QTextCursor kept(document());
    if (m_followsEnd && !selection.hasSelection()) {
        kept.movePosition(QTextCursor::End);
    } else {
        kept.setPosition(positionOf(anchor).value_or(0));
        kept.setPosition(positionOf(position).value_or(0), QTextCursor::KeepAnchor);
    }
    // This scrolls to the cursor; the view's place is set after it.
    setTextCursor(kept);
    if (m_followsEnd) {
        bar->setValue(bar->maximum());
    } else {
        // On the same line as before, or at the top when it is gone.
        const std::optional<int> topStart = positionOf(topEntry);
        bar->setValue(topStart ? lineTop(*topStart) + intoTop : 0);
    }
    m_rebuilding = false;
}
