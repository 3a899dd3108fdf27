// The debug console on a real logger: the coloured tag and line per entry,
// Copy All, Clear, following the end, and many lines shown together.
#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTest>
#include <QtMath>
#include <gtest/gtest.h>

#include "store/Logger.h"
#include "store/ScopedTimeZone.h"
#include "support/EventLoop.h"
#include "support/QStringPrinter.h"
#include "support/TempHome.h"
#include "ui/DebugConsoleView.h"
#include "ui/LogTextView.h"
#include "ui/Style.h"

namespace {

struct Fragment
{
    QString text;
    QTextCharFormat format;
};

// The fragments of the text's `block`-th line.
QList<Fragment> fragments(const QTextDocument& document, int block)
{
    QList<Fragment> found;
    for (auto it = document.findBlockByNumber(block).begin(); !it.atEnd(); ++it)
        found << Fragment{it.fragment().text(), it.fragment().charFormat()};
    return found;
}

Logger::LogEntry entry(LogLevel level, const QString& message,
                       const QDateTime& time = QDateTime::currentDateTime())
{
    return {QUuid::createUuid(), time, level, message};
}

// Whether the scroll range covers all of the view's laid-out text (it
// follows the layout a pass of the event loop later).
bool rangeCoversText(LogTextView& view)
{
    const int textHeight = qCeil(view.document()->size().height());
    return view.verticalScrollBar()->maximum() == qMax(0, textHeight - view.viewport()->height());
}

QList<Logger::LogEntry> entries(int count)
{
    QList<Logger::LogEntry> list;
    for (int i = 0; i < count; ++i)
        list << entry(LogLevel::info, QStringLiteral("line %1").arg(i));
    return list;
}

class DebugConsoleTest : public testing::Test
{
protected:
    DebugConsoleTest() { console.resize(480, 400); }

    QLabel& count() { return *console.findChild<QLabel*>("entryCount"); }
    QPushButton& button(const char* name) { return *console.findChild<QPushButton*>(name); }
    LogTextView& text() { return *console.findChild<LogTextView*>("logText"); }
    QScrollBar& bar() { return *text().verticalScrollBar(); }

    // Runs the event loop until the console shows `n` entries.
    bool shows(qsizetype n)
    {
        return waitUntil([&] { return count().text() == DebugConsoleView::countText(n); });
    }

    // Runs the event loop until the console shows `n` entries and its scroll
    // range covers all of their text.
    bool showsAllOf(qsizetype n)
    {
        return shows(n) && waitUntil([&] { return rangeCoversText(text()); });
    }

    // Runs the event loop until the console's last line is of an entry with
    // `message` and its scroll range covers all of the text.
    bool showsLast(const QString& message)
    {
        return waitUntil([&] {
            const QTextDocument& document = *text().document();
            // The last block is the empty one after the last line break.
            return document.findBlockByNumber(document.blockCount() - 2).text().endsWith(" " + message);
        }) && waitUntil([&] { return rangeCoversText(text()); });
    }

    // The line at the top of the view, and how far below the view's top edge
    // it starts.
    std::pair<QString, int> topLine()
    {
        const QTextBlock block = text().cursorForPosition(QPoint(0, 0)).block();
        const QRectF rect = text().document()->documentLayout()->blockBoundingRect(block);
        return {block.text(), qRound(rect.top()) - bar().value()};
    }

    // Sets the logger's list and lets the console catch up: its rebuild is
    // the one call it has queued (the count alone may read as before).
    void setEntries(const QList<Logger::LogEntry>& list)
    {
        logger.setEntries(list);
        QCoreApplication::sendPostedEvents(&console, QEvent::MetaCall);
        ASSERT_TRUE(showsAllOf(list.size()));
    }

    TempHome home;
    Logger logger{home.path()};
    DebugConsoleView console{logger};
};

}

TEST_F(DebugConsoleTest, EachEntryIsItsColouredBoldTagThenItsLine)
{
    const ScopedTimeZone zone("CST-8");
    const QDateTime noonLocal(QDate(2025, 3, 2), QTime(4, 0, 0), Qt::UTC);
    const struct {
        LogLevel level;
        QString tag;
        QColor colour;
        QString line;
    } cases[] = {
        {LogLevel::warning, "WARN   ", Style::orange, "[2025-03-02 12:00:00] WARN  X"},
        {LogLevel::info, "INFO   ", Style::green, "[2025-03-02 12:00:00] INFO  X"},
        {LogLevel::error, "ERROR  ", Style::red, "[2025-03-02 12:00:00] ERROR X"},
        {LogLevel::debug, "DEBUG  ", Style::blue, "[2025-03-02 12:00:00] DEBUG X"},
    };
    QList<Logger::LogEntry> list;
    for (const auto& c : cases)
        list << entry(c.level, "X", noonLocal);
    setEntries(list);

    const QTextDocument& document = *text().document();
    EXPECT_EQ(count().text(), "4 entries");
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const auto& c = cases[i];
        const QList<Fragment> parts = fragments(document, i);
        ASSERT_EQ(parts.size(), 2) << i;
        EXPECT_EQ(parts[0].text, c.tag);
        EXPECT_EQ(parts[0].format.fontWeight(), QFont::Bold) << i;
        EXPECT_EQ(parts[0].format.foreground().color(), c.colour) << i;
        EXPECT_EQ(parts[1].text, c.line);
        EXPECT_EQ(parts[1].format.fontWeight(), QFont::Normal) << i;
        // The line takes the view's own text colour.
        EXPECT_EQ(parts[1].format.foreground().style(), Qt::NoBrush) << i;
    }
    EXPECT_EQ(document.blockCount(), 5);   // the last line ends in a line break too
    EXPECT_TRUE(QFontInfo(text().font()).fixedPitch());
    EXPECT_EQ(text().font().pixelSize(), 11);
    EXPECT_EQ(document.documentMargin(), 8);
}

TEST_F(DebugConsoleTest, CopyAllPutsEveryLineOnTheClipboardWithoutATrailingBreak)
{
    const ScopedTimeZone zone("CST-8");
    const QDateTime noonLocal(QDate(2025, 3, 2), QTime(4, 0, 0), Qt::UTC);
    const struct {
        QList<Logger::LogEntry> list;
        QString copied;
    } cases[] = {
        {{}, ""},
        {{entry(LogLevel::info, "one", noonLocal), entry(LogLevel::error, "two", noonLocal.addSecs(1)),
          entry(LogLevel::debug, "three", noonLocal.addSecs(2))},
         "[2025-03-02 12:00:00] INFO  one\n"
         "[2025-03-02 12:00:01] ERROR two\n"
         "[2025-03-02 12:00:02] DEBUG three"},
    };
    for (const auto& c : cases) {
        setEntries(c.list);
        QGuiApplication::clipboard()->setText("held before");
        QTest::mouseClick(&button("copyAllButton"), Qt::LeftButton);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.copied);
        EXPECT_EQ(count().text(), DebugConsoleView::countText(c.list.size()));
    }
}

TEST_F(DebugConsoleTest, ClearEmptiesTheListAndTheNextLineIsTheOnlyOneShown)
{
    setEntries(entries(3));
    QTest::mouseClick(&button("clearButton"), Qt::LeftButton);
    ASSERT_TRUE(shows(0));
    EXPECT_TRUE(logger.entries().isEmpty());
    EXPECT_EQ(text().toPlainText(), "");

    logger.warning("after");
    ASSERT_TRUE(shows(1));
    EXPECT_EQ(text().toPlainText(), LogTextView::tag(LogLevel::warning) + logger.entries()[0].formatted() + "\n");
}

TEST_F(DebugConsoleTest, FollowsTheEndOnlyWhileWithinTwentyPixelsOfIt)
{
    console.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&console));
    const struct {
        int fromEnd;   // where the user left the view, in pixels above the end
        bool follows;
    } cases[] = {{0, true}, {20, true}, {21, false}, {-1, false}};   // -1: the top
    for (const auto& c : cases) {
        setEntries(entries(200));
        ASSERT_GT(bar().maximum(), 100) << "the text must be taller than the view";

        bar().setValue(c.fromEnd < 0 ? 0 : bar().maximum() - c.fromEnd);
        const int left = bar().value();
        const int oldMaximum = bar().maximum();

        logger.info("one more");
        ASSERT_TRUE(showsAllOf(201));
        ASSERT_GT(bar().maximum(), oldMaximum) << c.fromEnd;
        if (c.follows)
            EXPECT_EQ(bar().value(), bar().maximum()) << c.fromEnd;
        else
            EXPECT_EQ(bar().value(), left) << c.fromEnd;
    }
}

// A selection lasts while lines arrive, also once the oldest drop off past
// the logger's limit; a part of it whose lines dropped off starts at the top.
TEST_F(DebugConsoleTest, TheSelectionStaysOnItsTextWhileLinesArrive)
{
    console.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&console));
    const struct {
        const char* name;
        int shown;          // entries before
        int fromLine;       // the selection, from the tenth character of this line
        int toLine;         // to the twentieth of this one
        int keptFromLine;   // the first line whose selected part is kept
    } cases[] = {
        {"below the limit", 200, 10, 12, 10},
        {"at the limit", Logger::kMaxEntries, 10, 12, 10},
        {"backwards", Logger::kMaxEntries, 12, 10, 10},
        {"its first lines dropping off", Logger::kMaxEntries, 1, 5, 3},
    };
    int arrivals = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<Logger::LogEntry> list = entries(c.shown);
        setEntries(list);
        const QTextDocument& document = *text().document();
        QTextCursor selection(text().document());
        selection.setPosition(document.findBlockByNumber(c.fromLine).position() + 9);
        selection.setPosition(document.findBlockByNumber(c.toLine).position() + 19, QTextCursor::KeepAnchor);
        text().setTextCursor(selection);
        const QString selected = text().textCursor().selectedText();
        const QString firstKept = LogTextView::tag(LogLevel::info) + list[c.keptFromLine].formatted();
        const QString kept = c.keptFromLine == std::min(c.fromLine, c.toLine)
            ? selected
            : selected.mid(selected.indexOf(firstKept));
        ASSERT_FALSE(kept.isEmpty());

        // Three lines arrive; at the limit, the three oldest drop off.
        const QString arriving = QStringLiteral("arrival %1").arg(++arrivals);
        for (int i = 0; i < 3; ++i)
            logger.info(arriving);
        ASSERT_TRUE(showsLast(arriving));

        EXPECT_EQ(text().textCursor().selectedText(), kept);
        const int dropped = c.shown + 3 - int(logger.entries().size());
        const QTextCursor now = text().textCursor();
        EXPECT_EQ(document.findBlock(now.selectionStart()).blockNumber(), c.keptFromLine - dropped);
        EXPECT_EQ(document.findBlock(now.selectionStart()).text(), firstKept);
        // A backwards selection keeps its direction: its anchor is at its end.
        EXPECT_EQ(now.anchor() > now.position(), c.fromLine > c.toLine);
    }
}

// Scrolled up, the view stays on the lines it shows while the oldest drop
// off above them; at the end, it follows new lines.
TEST_F(DebugConsoleTest, AtTheLimitTheViewStaysOnItsLinesUnlessAtTheEnd)
{
    console.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&console));
    const struct {
        const char* name;
        int fromEnd;   // where the user left the view, in pixels above the end
        bool follows;
    } cases[] = {{"in the middle", -1, false}, {"just above the end", 21, false}, {"at the end", 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setEntries(entries(Logger::kMaxEntries));
        bar().setValue(c.fromEnd < 0 ? bar().maximum() / 2 : bar().maximum() - c.fromEnd);
        const std::pair<QString, int> before = topLine();

        for (int i = 0; i < 5; ++i)
            logger.info("arriving");
        ASSERT_TRUE(showsLast("arriving"));
        ASSERT_EQ(logger.entries().size(), Logger::kMaxEntries);

        if (c.follows) {
            EXPECT_EQ(bar().value(), bar().maximum());
            EXPECT_NE(topLine().first, before.first);
        } else {
            EXPECT_EQ(topLine(), before);
            EXPECT_LT(bar().value(), bar().maximum());
        }
    }
}

TEST_F(DebugConsoleTest, OpenedOnAFullListItShowsItAtOnceScrolledToTheEnd)
{
    // The tab builds its console anew each time it is shown.
    logger.setEntries(entries(Logger::kMaxEntries));
    DebugConsoleView opened(logger);
    LogTextView& openedText = *opened.findChild<LogTextView*>("logText");
    EXPECT_EQ(opened.findChild<QLabel*>("entryCount")->text(), "1000 entries");
    EXPECT_EQ(openedText.document()->blockCount(), Logger::kMaxEntries + 1);

    opened.resize(480, 400);
    opened.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&opened));
    QScrollBar& openedBar = *openedText.verticalScrollBar();
    ASSERT_TRUE(waitUntil([&] { return rangeCoversText(openedText); }));
    EXPECT_GT(openedBar.maximum(), 0);
    EXPECT_EQ(openedBar.value(), openedBar.maximum());
}

TEST_F(DebugConsoleTest, ManyLinesLoggedAtOnceAreShownInOneRebuild)
{
    setEntries(entries(5));
    QSignalSpy rebuilds(text().document(), &QTextDocument::contentsChanged);
    for (int i = 0; i < 200; ++i)
        logger.info(QStringLiteral("burst %1").arg(i));
    ASSERT_TRUE(shows(205));
    EXPECT_EQ(rebuilds.size(), 1);
    EXPECT_EQ(text().document()->blockCount(), 206);
}

TEST_F(DebugConsoleTest, LogTextThatLooksLikeMarkupShowsAsItStands)
{
    const QString hostile[] = {"<b>x</b>", "<img src=x>", "<a href=x>y</a>", "&lt;&amp;"};
    QList<Logger::LogEntry> list;
    for (const QString& message : hostile)
        list << entry(LogLevel::error, message);
    setEntries(list);

    const QTextDocument& document = *text().document();
    for (int i = 0; i < int(std::size(hostile)); ++i) {
        EXPECT_EQ(document.findBlockByNumber(i).text(),
                  LogTextView::tag(LogLevel::error) + list[i].formatted());
        for (const Fragment& part : fragments(document, i)) {
            EXPECT_FALSE(part.format.isAnchor()) << i;
            EXPECT_FALSE(part.format.isImageFormat()) << i;
            EXPECT_EQ(part.format.fontWeight() == QFont::Bold, part.text == LogTextView::tag(LogLevel::error)) << i;
        }
    }
}
