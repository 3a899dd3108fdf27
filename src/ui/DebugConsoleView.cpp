/*
 * Shows the logger's entries in a text view under a header with their count and two buttons. Each
 * entriesChanged from the logger only schedules a queued rebuild, and m_rebuildScheduled keeps at
 * most one pending. Clear empties the logger's list, which then reaches the view through that same
 * signal. Copy All reads the entries straight from the logger.
 */
#include "ui/DebugConsoleView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include "store/Logger.h"
#include "ui/LogTextView.h"
#include "ui/Style.h"

namespace {

// A flat, caption-sized button that takes focus by Tab only, so clicking it leaves focus where it
// was.
QPushButton* plainButton(const QString& name, const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setFont(Style::font(Style::TextSize::caption));
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

}

DebugConsoleView::DebugConsoleView(Logger& logger, QWidget* parent)
    : QWidget(parent)
    , m_logger(logger)
    , m_count(new QLabel(this))
    , m_copyAll(plainButton(QStringLiteral("copyAllButton"), tr("Copy All"), this))
    , m_clear(plainButton(QStringLiteral("clearButton"), tr("Clear"), this))
    , m_text(new LogTextView(this))
{
    setObjectName(QStringLiteral("debugConsole"));

    m_count->setObjectName(QStringLiteral("entryCount"));
    m_count->setTextFormat(Qt::PlainText);
    m_count->setFont(Style::font(Style::TextSize::caption));
    Style::setTextColour(*m_count, Style::secondary(palette()));

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 6, 12, 6);
    header->addWidget(m_count);
    header->addStretch();
    header->addWidget(m_copyAll);
    header->addWidget(m_clear);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addWidget(Style::divider(QStringLiteral("divider"), this));
    layout->addWidget(m_text, 1);

    connect(m_copyAll, &QPushButton::clicked, this, &DebugConsoleView::copyAll);
    connect(m_clear, &QPushButton::clicked, this, [this] { m_logger.setEntries({}); });
    connect(&m_logger, &Logger::entriesChanged, this, &DebugConsoleView::scheduleRebuild);
    // Shows the entries already logged, since the connection above only covers later changes.
    rebuild();
}

QString DebugConsoleView::countText(qsizetype count)
{
    // tr() puts the count in place of %n and picks its plural form.
    return tr("%n entries", nullptr, int(count));
}

void DebugConsoleView::scheduleRebuild()
{
    if (m_rebuildScheduled)
        return;
    m_rebuildScheduled = true;
    QMetaObject::invokeMethod(this, &DebugConsoleView::rebuild, Qt::QueuedConnection);
}

void DebugConsoleView::rebuild()
{
    // Cleared first, so an entry logged from here on schedules another rebuild rather than being
    // lost.
    m_rebuildScheduled = false;
    const QList<Logger::LogEntry>& entries = m_logger.entries();
    const QString count = countText(entries.size());
    // An unchanged count is not set again, so the label is not updated for nothing.
    if (m_count->text() != count)
        m_count->setText(count);
    m_text->showEntries(entries);
}

void DebugConsoleView::copyAll() const
{
    QStringList lines;
    lines.reserve(m_logger.entries().size());
    for (const Logger::LogEntry& entry : m_logger.entries())
        lines << entry.formatted();
    // Entries joined by single newlines with none at the end; an empty log copies an empty string.
    QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}
