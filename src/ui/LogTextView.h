#pragma once

#include <QList>
#include <QUuid>
#include <optional>
#include <QTextEdit>

#include "store/Logger.h"

// The console's text: every log entry as one line, its level first as a bold
// coloured tag, then the entry's own line. Read-only and selectable; while
// the user is at the end it follows new entries, elsewhere it stays on the
// lines it shows, also when the oldest entries drop off above them. The
// user's selection survives the new text as long as its lines do.
class LogTextView : public QTextEdit
{
    Q_OBJECT
public:
    static constexpr int kFontPixels = 11;
    static constexpr int kInset = 8;
    // Within this many pixels of the end counts as at the end.
    static constexpr int kEndSlack = 20;

    explicit LogTextView(QWidget* parent = nullptr);

    // Replaces the whole text with `entries`, in one edit.
    void showEntries(const QList<Logger::LogEntry>& entries);

    // The tag's text: the level padded to 5, then two spaces.
    static QString tag(LogLevel level);

private:
    // A place in the text by the entry it falls in: it outlives a rebuild in
    // which entries come and go.
    struct EntryPlace
    {
        QUuid id;
        int offset = 0;   // from the start of the entry's text
    };

    static QColor tagColour(LogLevel level);
    bool isScrolledToEnd() const;
    std::optional<EntryPlace> placeAt(int position) const;
    // Where `place` is in the current text; none when its entry is gone.
    std::optional<int> positionOf(const std::optional<EntryPlace>& place) const;
    // The top of the line at `position`, in the scroll bar's terms.
    int lineTop(int position) const;

    bool m_followsEnd = true;
    // Set while the text is replaced: the scrolling that comes with it is
    // not the user's.
    bool m_rebuilding = false;
    // The entries shown and where each one's text starts, in list order.
    QList<QUuid> m_shownIds;
    QList<int> m_shownStarts;
};
