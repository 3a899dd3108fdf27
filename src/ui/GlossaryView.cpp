/*
 * Shows the current user's glossary as a list under a field for new terms, with an empty-state
 * page in the list's place when the model has no rows. Each add, edit and delete writes to the
 * database, then reloads the whole list from it into the model and schedules a sync push for the
 * user. The row delegate asks for edits, saves and deletes by signal. The model marks which rows
 * are being edited, and after each model change the view opens or closes persistent editors to
 * match. A change of the current user swaps in that user's list.
 */
#include "ui/GlossaryView.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/Preferences.h"
#include "session/SessionManager.h"
#include "store/DatabaseManager.h"
#include "store/LocaleManager.h"
#include "store/RecordId.h"
#include "store/TimeText.h"
#include "sync/SyncManager.h"
#include "ui/GlossaryRowView.h"
#include "ui/PlainLabel.h"
#include "ui/Style.h"
#include "ui/Symbol.h"

namespace {

constexpr int kAddRowHorizontalMargin = 12;
constexpr int kAddRowVerticalMargin = 8;
constexpr int kAddSymbolPixels = 18;
constexpr int kEmptySpacing = 8;
constexpr int kEmptySymbolPixels = static_cast<int>(Style::TextSize::largeTitle);
constexpr int kListInset = 8;

// Tab and Unicode space separators count, line breaks do not, so a newline at either end of a term
// is kept.
bool isHorizontalSpace(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

}  // namespace

// Trims only horizontal space from both ends. Example: "\t term " gives "term", and text of spaces
// only gives an empty string, which addItem() and showAddButton() treat as no term.
QString GlossaryView::trimmedTerm(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isHorizontalSpace(text[start]))
        ++start;
    while (end > start && isHorizontalSpace(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

GlossaryView::GlossaryView(SessionManager& session, QWidget* parent)
    : QWidget(parent)
    , m_session(session)
    , m_userId(session.preferences().currentUserId())
    , m_rowView(new GlossaryRowView(m_model, session.locale().text(QStringLiteral("glossary.save")), this))
{
    setObjectName(QStringLiteral("glossaryScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The stack's pages are the empty state and the list; showListOrEmptyState() switches between
    // them, so loadItems() runs only after both exist.
    column->addWidget(buildAddRow());
    column->addWidget(Style::divider(QStringLiteral("glossaryDivider"), this));
    m_content = new QStackedWidget(this);
    m_empty = buildEmptyState();
    m_content->addWidget(m_empty);
    m_content->addWidget(buildList());
    column->addWidget(m_content, 1);

    connect(m_rowView, &GlossaryRowView::editRequested, this, &GlossaryView::startEditing);
    connect(m_rowView, &GlossaryRowView::deleteRequested, this, &GlossaryView::deleteItem);
    connect(m_rowView, &GlossaryRowView::saveRequested, this, &GlossaryView::updateItem);
    // Only the current-user key is acted on, in onPreferenceChanged().
    connect(&session.preferences(), &Preferences::changed, this, &GlossaryView::onPreferenceChanged);
    loadItems();
}

QWidget* GlossaryView::buildAddRow()
{
    auto* addRow = new QWidget(this);
    addRow->setObjectName(QStringLiteral("glossaryAddRow"));
    auto* row = new QHBoxLayout(addRow);
    row->setContentsMargins(kAddRowHorizontalMargin, kAddRowVerticalMargin, kAddRowHorizontalMargin,
                            kAddRowVerticalMargin);
    m_addField = new QLineEdit(addRow);
    m_addField->setObjectName(QStringLiteral("glossaryAddField"));
    m_addField->setPlaceholderText(m_session.locale().text(QStringLiteral("glossary.addPlaceholder")));
    m_addButton = new QToolButton(addRow);
    m_addButton->setObjectName(QStringLiteral("glossaryAddButton"));
    m_addButton->setAutoRaise(true);
    // Reached by Tab but not focused by a click, so clicking it leaves the focus in the field.
    m_addButton->setFocusPolicy(Qt::TabFocus);
    m_addButton->setIcon(Symbols::icon(Symbol::plusCircleFill, Style::accent(palette())));
    m_addButton->setIconSize(QSize(kAddSymbolPixels, kAddSymbolPixels));
    m_addButton->setAccessibleName(m_session.locale().text(QStringLiteral("glossary.add")));
    row->addWidget(m_addField, 1);
    row->addWidget(m_addButton);

    // Return in the field runs the same addItem() as the button, which checks the trimmed text
    // again, since Return is not held back by the disabled button.
    connect(m_addField, &QLineEdit::textChanged, this, &GlossaryView::showAddButton);
    connect(m_addField, &QLineEdit::returnPressed, this, &GlossaryView::addItem);
    connect(m_addButton, &QToolButton::clicked, this, &GlossaryView::addItem);
    // The field starts empty, so the button starts disabled.
    showAddButton();
    return addRow;
}

QWidget* GlossaryView::buildEmptyState()
{
    auto* empty = new QWidget(this);
    empty->setObjectName(QStringLiteral("glossaryEmpty"));
    const QColor secondary = Style::secondary(palette());
    auto* column = new QVBoxLayout(empty);
    column->setSpacing(kEmptySpacing);
    column->addStretch(1);
    column->addWidget(Symbols::label(Symbol::textBookClosed, secondary, kEmptySymbolPixels,
                                     QStringLiteral("glossaryEmptySymbol"), empty),
                      0, Qt::AlignHCenter);
    // Each line is centred, in the secondary colour, with the localised text for `key`.
    const auto addLine = [&](const char* key, const QString& name, Style::TextSize size) {
        auto* line = new PlainLabel(0, empty);
        line->setObjectName(name);
        line->setAlignment(Qt::AlignCenter);
        line->setFont(Style::font(size));
        Style::setTextColour(*line, secondary);
        line->setFullText(m_session.locale().text(QString::fromLatin1(key)));
        column->addWidget(line);
    };
    addLine("glossary.empty", QStringLiteral("glossaryEmptyTitle"), Style::TextSize::body);
    addLine("glossary.emptyHint", QStringLiteral("glossaryEmptyHint"), Style::TextSize::caption);
    column->addStretch(1);
    return empty;
}

QWidget* GlossaryView::buildList()
{
    // Inset from the screen's edges.
    m_listPage = new QWidget(this);
    m_listPage->setObjectName(QStringLiteral("glossaryListPage"));
    auto* inset = new QVBoxLayout(m_listPage);
    inset->setContentsMargins(kListInset, kListInset, kListInset, kListInset);
    m_list = new QListView(m_listPage);
    m_list->setObjectName(QStringLiteral("glossaryList"));
    m_list->setFrameShape(QFrame::NoFrame);
    Style::setSelectionColour(*m_list);
    inset->addWidget(m_list);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Lets the view measure one row and take that size for every row.
    m_list->setUniformItemSizes(true);
    m_list->setModel(&m_model);
    m_list->setItemDelegate(m_rowView);

    // The drawn buttons take no keyboard focus: the same actions on the
    // current row, by key and from the row's context menu.
    m_editAction = new QAction(m_session.locale().text(QStringLiteral("glossary.edit")), m_list);
    m_editAction->setObjectName(QStringLiteral("glossaryEditAction"));
    m_editAction->setShortcut(QKeySequence(Qt::Key_F2));
    // WidgetShortcut: F2 and Delete work only while the list has the focus, so Delete in the add
    // field still edits the text there.
    m_editAction->setShortcutContext(Qt::WidgetShortcut);
    // With no current row the id is empty: startEditing() finds no row and deleteItem() returns at
    // once.
    connect(m_editAction, &QAction::triggered, this, [this] { startEditing(currentId()); });
    m_deleteAction = new QAction(m_session.locale().text(QStringLiteral("glossary.delete")), m_list);
    m_deleteAction->setObjectName(QStringLiteral("glossaryDeleteAction"));
    m_deleteAction->setShortcut(QKeySequence::Delete);
    m_deleteAction->setShortcutContext(Qt::WidgetShortcut);
    connect(m_deleteAction, &QAction::triggered, this, [this] { deleteItem(currentId()); });
    m_list->addAction(m_editAction);
    m_list->addAction(m_deleteAction);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QListView::customContextMenuRequested, this, &GlossaryView::showRowMenu);

    // After the view's own handling of each change, which drops the editors
    // of rows that went.
    connect(&m_model, &QAbstractItemModel::modelReset, this, &GlossaryView::showEditors);
    connect(&m_model, &QAbstractItemModel::rowsInserted, this, &GlossaryView::showEditors);
    connect(&m_model, &QAbstractItemModel::dataChanged, this, &GlossaryView::showEditors);
    // The actions are enabled only while a row is current, checked after a reset, a removal, an
    // insertion and each move of the current index.
    connect(&m_model, &QAbstractItemModel::modelReset, this, &GlossaryView::showRowActions);
    connect(&m_model, &QAbstractItemModel::rowsRemoved, this, &GlossaryView::showRowActions);
    connect(&m_model, &QAbstractItemModel::rowsInserted, this, &GlossaryView::showRowActions);
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &GlossaryView::showRowActions);
    // Sets the actions' starting state before any of these signals has come.
    showRowActions();
    return m_listPage;
}

void GlossaryView::loadItems()
{
    // Each write ends here, so the model always gets the whole list as the database now holds it.
    m_model.setItems(m_session.database().fetchAllGlossaryItems(m_userId, false));
    showListOrEmptyState();
}

void GlossaryView::showListOrEmptyState()
{
    // No rows shows the empty page; the add row stays above both pages.
    m_content->setCurrentWidget(m_model.rowCount() == 0 ? m_empty : m_listPage);
}

void GlossaryView::addItem()
{
    const QString term = trimmedTerm(m_addField->text());
    if (term.isEmpty())
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // One UTC time fills both date-time slots of the new entry.
    const GlossaryItem entry{newRecordId(), m_userId, term, std::nullopt, now, now};
    DatabaseManager& db = m_session.database();
    db.insertGlossaryItem(entry);
    // The store reports nothing: the typed term goes only once it is stored.
    const std::optional<GlossaryItem> stored = db.fetchGlossaryItem(entry.id);
    // When the term cannot be read back, the field keeps it for another try; the reload and the
    // push still follow.
    if (stored && stored->content == term)
        m_addField->clear();
    loadItems();
    m_session.syncManager().schedulePush(m_userId);
}

void GlossaryView::updateItem(const QString& id, const QString& content)
{
    // An id the model does not hold saves nothing.
    const std::optional<int> row = m_model.rowOf(id);
    if (!row)
        return;
    // Stored as typed, untrimmed and also when unchanged: the new time
    // pushes it again.
    GlossaryItem entry = m_model.item(*row);
    entry.content = content;
    entry.updatedAt = QDateTime::currentDateTimeUtc();
    DatabaseManager& db = m_session.database();
    db.updateGlossaryItem(entry);
    // The edit ends only once the store holds it; a failed write leaves the
    // field as typed for another try.
    const std::optional<GlossaryItem> stored = db.fetchGlossaryItem(id);
    // Times are compared by their TimeText form, so only what that text shows has to match; only a
    // match of both text and time ends the edit.
    if (stored && stored->content == content
        && TimeText::format(stored->updatedAt) == TimeText::format(entry.updatedAt))
        m_model.stopEditing(*row);
    // Reloaded and pushed whether or not the write held.
    loadItems();
    m_session.syncManager().schedulePush(m_userId);
}

void GlossaryView::deleteItem(const QString& id)
{
    // The edit and delete actions pass an empty id when no row is current.
    if (id.isEmpty())
        return;
    // As with an add, the reload and the scheduled push follow the write.
    m_session.database().softDeleteGlossaryItem(id);
    loadItems();
    m_session.syncManager().schedulePush(m_userId);
}

void GlossaryView::startEditing(const QString& id)
{
    const std::optional<int> row = m_model.rowOf(id);
    if (!row)
        return;
    m_model.startEditing(*row);
    const QModelIndex index = m_model.index(*row);
    m_list->setCurrentIndex(index);
    // indexWidget() gives the editor only once showEditors() has opened it after the model's
    // change; without an editor the focus stays where it is.
    if (QWidget* editor = m_list->indexWidget(index))
        editor->setFocus(Qt::OtherFocusReason);
}

void GlossaryView::onPreferenceChanged(const QString& key)
{
    // Other keys, and a write of the same user id, change nothing.
    if (key != QLatin1String(PrefKey::currentUserId))
        return;
    const QString userId = m_session.preferences().currentUserId();
    if (userId == m_userId)
        return;
    // Kept before the fetch, since every later load and push uses m_userId.
    m_userId = userId;
    // Another user's list: no edit of the old one carries over.
    m_model.replaceItems(m_session.database().fetchAllGlossaryItems(m_userId, false));
    showListOrEmptyState();
}

void GlossaryView::showAddButton()
{
    m_addButton->setEnabled(!trimmedTerm(m_addField->text()).isEmpty());
}

void GlossaryView::showEditors()
{
    // Brings the open persistent editors in line with the model's editing marks, opening missing
    // ones and closing stale ones. A row that already matches is left alone, so its open editor
    // keeps what was typed.
    for (int row = 0; row < m_model.rowCount(); ++row) {
        const QModelIndex index = m_model.index(row);
        const bool open = m_list->isPersistentEditorOpen(index);
        if (m_model.isEditing(row) && !open)
            m_list->openPersistentEditor(index);
        else if (!m_model.isEditing(row) && open)
            m_list->closePersistentEditor(index);
    }
}

void GlossaryView::showRowActions()
{
    const bool hasRow = !currentId().isEmpty();
    m_editAction->setEnabled(hasRow);
    m_deleteAction->setEnabled(hasRow);
}

void GlossaryView::showRowMenu(const QPoint& position)
{
    // A right click below the last row opens no menu.
    const QModelIndex index = m_list->indexAt(position);
    if (!index.isValid())
        return;
    // Making the clicked row current first lets the shared actions, which work on currentId(), act
    // on it and enables them through currentChanged.
    m_list->setCurrentIndex(index);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("glossaryRowMenu"));
    // popup() returns at once, and the menu deletes itself when it closes, so none pile up.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(m_editAction);
    menu->addAction(m_deleteAction);
    menu->popup(m_list->viewport()->mapToGlobal(position));
}

QString GlossaryView::currentId() const
{
    const QModelIndex index = m_list->currentIndex();
    // Reads the id from the model's id role; without a current index it is empty, which every
    // caller treats as no row.
    return index.isValid() ? index.data(GlossaryListModel::idRole).toString() : QString();
}
