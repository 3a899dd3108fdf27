/*
 * Shows the current user's recordings as a list, with a header holding clear-all and open-folder
 * buttons, or an empty-state panel when there are none. RecordingListModel holds the rows fetched
 * from the database, and RecordingRowView paints them and reports clicks on their buttons. Row
 * actions from those clicks, from the context menu and from keys all go through run, which looks
 * the row up again by recording id and checks its allowed actions. reload fetches the rows again
 * after session state, user or retry changes; it keeps the keyboard's current recording and
 * anchors the scroll position to the top visible recording. Deletions are soft deletes, each
 * followed by a scheduled sync push for the shown user.
 */
#include "ui/RecordingListView.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "platform/DesktopWindows.h"
#include "platform/Preferences.h"
#include "session/SessionManager.h"
#include "store/DatabaseManager.h"
#include "store/LocaleManager.h"
#include "store/Logger.h"
#include "store/RecordingFileManager.h"
#include "sync/SyncManager.h"
#include "ui/PlainLabel.h"
#include "ui/RecordingRowView.h"
#include "ui/Style.h"
#include "ui/Symbol.h"

namespace {

using Action = RecordingListModel::Action;

// Builds a small header button whose symbol is tinted in the parent's secondary colour; with tab
// focus only, clicking it leaves keyboard focus in the list.
QPushButton* headerButton(const QString& name, Symbol symbol, const QString& title, QWidget* parent)
{
    auto* button = new QPushButton(Symbols::icon(symbol, Style::secondary(parent->palette())), title, parent);
    button->setObjectName(name);
    button->setFont(Style::font(Style::TextSize::smallControl));
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

// Ties a row action to the locale key for its menu text and to the object name given to its menu
// item.
struct MenuEntry
{
    Action action;
    const char* key;
    const char* name;
};

// The order here is the order of items in the row menu; actions a row does not offer are skipped
// rather than shown disabled.
constexpr MenuEntry kMenuEntries[] = {
    {Action::retry, "row.retry", "rowMenuRetry"},
    {Action::regenerate, "row.regenerate", "rowMenuRegenerate"},
    {Action::copy, "row.copy", "rowMenuCopy"},
    {Action::remove, "row.delete", "rowMenuDelete"},
};

}  // namespace

RecordingListView::RecordingListView(SessionManager& session, QWidget* parent)
    : QWidget(parent)
    , m_session(session)
    , m_list(new QListView(this))
    , m_model(new RecordingListModel(session, this))
    , m_rows(new RecordingRowView(*m_model, this))
{
    setObjectName(QStringLiteral("recordingsScreen"));
    const LocaleManager& locale = session.locale();
    m_clearAll = headerButton(QStringLiteral("clearAllButton"), Symbol::trash,
                              locale.text(QStringLiteral("recordings.clearAll")), this);
    m_openFolder = headerButton(QStringLiteral("openFolderButton"), Symbol::folder,
                                locale.text(QStringLiteral("recordings.openFolder")), this);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 6, 12, 6);
    header->setSpacing(8);
    header->addStretch(1);
    header->addWidget(m_clearAll);
    header->addWidget(m_openFolder);

    m_list->setObjectName(QStringLiteral("recordingList"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_rows);
    // Batched layout lays rows out kBatchSize at a time, so a long list appears without measuring
    // every row first; restoreScroll overrides this for one pass.
    m_list->setLayoutMode(QListView::Batched);
    m_list->setBatchSize(kBatchSize);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFrameShape(QFrame::NoFrame);
    Style::setSelectionColour(*m_list);
    // The context menu comes from customContextMenuRequested. The keyboard requests for it, plus
    // Delete and Copy, come from eventFilter on the list.
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->installEventFilter(this);
    m_empty = buildEmptyState();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addWidget(Style::divider(QStringLiteral("recordingsDivider"), this));
    layout->addWidget(m_list, 1);
    // The list and the empty state share the stretch, and reload keeps only one of them visible.
    layout->addWidget(m_empty, 1);

    connect(m_clearAll, &QPushButton::clicked, this, &RecordingListView::confirmClearAll);
    connect(m_openFolder, &QPushButton::clicked, this, &RecordingListView::openFolder);
    connect(m_rows, &RecordingRowView::actionTriggered, this, &RecordingListView::run);
    connect(m_list, &QListView::customContextMenuRequested, this, &RecordingListView::showRowMenu);
    // A session state change fetches the list again and also re-evaluates whether clear-all is
    // enabled, which it is only while idle.
    connect(&session, &SessionManager::stateChanged, this, &RecordingListView::reload);
    connect(&session.preferences(), &Preferences::changed, this, &RecordingListView::onPreferenceChanged);
    connect(&session.orchestrator(), &TranscriptionOrchestrator::retryingChanged, this,
            &RecordingListView::onRetryingChanged);
    // Nothing is shown until this reload fills the model and picks between the list and the empty
    // state.
    reload();
}

// Builds the centred placeholder: a waveform symbol and two lines, the second naming the session's
// shortcut. The stretches above and below keep it vertically centred.
QWidget* RecordingListView::buildEmptyState()
{
    auto* empty = new QWidget(this);
    empty->setObjectName(QStringLiteral("emptyState"));
    const QColor secondary = Style::secondary(palette());
    const LocaleManager& locale = m_session.locale();
    auto* column = new QVBoxLayout(empty);
    column->setSpacing(8);
    column->addStretch(1);
    column->addWidget(Symbols::label(Symbol::waveform, secondary, int(Style::TextSize::largeTitle),
                                     QStringLiteral("emptySymbol"), empty),
                      0, Qt::AlignHCenter);
    // Each line is a PlainLabel in the secondary colour, added to the column in call order.
    const auto line = [&](const QString& name, const QString& text, Style::TextSize size) {
        auto* label = new PlainLabel(0, empty);
        label->setObjectName(name);
        label->setAlignment(Qt::AlignCenter);
        label->setFont(Style::font(size));
        Style::setTextColour(*label, secondary);
        label->setFullText(text);
        column->addWidget(label);
    };
    line(QStringLiteral("emptyTitle"), locale.text(QStringLiteral("recordings.empty")), Style::TextSize::body);
    line(QStringLiteral("emptyHint"), locale.text(QStringLiteral("recordings.pressToStart"), m_session.shortcut()),
         Style::TextSize::caption);
    column->addStretch(1);
    return empty;
}

void RecordingListView::reload()
{
    // The anchor and the current recording's id are taken before the model is replaced, because
    // row numbers can shift once the new rows arrive.
    const std::optional<ScrollAnchor> anchor = scrollAnchor();
    const QModelIndex current = m_list->currentIndex();
    const QString currentId = current.isValid() ? m_model->recording(current.row()).id : QString();
    // The user is remembered so that onPreferenceChanged, remove and clearAll act on the list that
    // is actually shown.
    m_shownUserId = m_session.preferences().currentUserId();
    m_model->setRecordings(m_session.database().fetchAllRecordings(m_shownUserId, false));
    // The keyboard's place stays on its recording, without scrolling to it:
    // the view stays where it was.
    if (const int row = currentId.isEmpty() ? -1 : m_model->rowOf(currentId); row >= 0) {
        // Auto-scroll is switched back on right after, so later keyboard moves still scroll.
        m_list->setAutoScroll(false);
        m_list->setCurrentIndex(m_model->index(row));
        m_list->setAutoScroll(true);
    }
    const bool empty = m_model->rowCount() == 0;
    m_list->setVisible(!empty);
    m_empty->setVisible(empty);
    m_clearAll->setVisible(!empty);
    // Clear-all is hidden only for an empty list. During a dictation it is disabled instead, and
    // confirmClearAll and clearAll check the state again.
    m_clearAll->setEnabled(m_session.state() == SessionState::idle);
    // An empty list has nothing to scroll, so its anchor is dropped.
    if (!empty)
        restoreScroll(anchor);
}

// Records which recording sits at the viewport's top edge and how far its top lies from that edge
// (zero or negative when it is partly scrolled off). It also records the raw scroll value as a
// fallback.
std::optional<RecordingListView::ScrollAnchor> RecordingListView::scrollAnchor() const
{
    const int value = m_list->verticalScrollBar()->value();
    if (value == 0 || m_model->rowCount() == 0)
        return std::nullopt;   // at the top, where a new recording appears
    // Probes the middle of the viewport's top pixel row, so the row found is the one the top edge
    // cuts through.
    const QModelIndex top = m_list->indexAt(QPoint(m_list->viewport()->width() / 2, 0));
    // No row at that point gives no anchor, so restoreScroll goes to the top.
    if (!top.isValid())
        return std::nullopt;
    return ScrollAnchor{m_model->recording(top.row()).id, m_list->visualRect(top).top(), value};
}

void RecordingListView::restoreScroll(const std::optional<ScrollAnchor>& anchor)
{
    QScrollBar* bar = m_list->verticalScrollBar();
    if (!anchor) {
        bar->setValue(0);
        return;
    }
    const int row = m_model->rowOf(anchor->recordingId);
    // Lays out every row at once, so that the scroll range reaches the
    // anchor: a batched pass under way would leave it to later passes. The
    // rows' heights are known from the last load, so this costs little.
    m_list->setLayoutMode(QListView::SinglePass);
    m_list->doItemsLayout();
    m_list->setLayoutMode(QListView::Batched);
    // The anchored recording is gone, so the old raw value is reused; the scroll bar bounds it to
    // its range if the list got shorter.
    if (row < 0) {
        bar->setValue(anchor->value);
        return;
    }
    const QRect rect = m_list->visualRect(m_model->index(row));
    // Moves by the row's drift. If the anchored row's top was at -20 and now lies at 60 because a
    // recording was added above it, the value grows by 80, and the row again sits 20 pixels above
    // the viewport's top.
    bar->setValue(bar->value() + rect.top() - anchor->offset);
}

// Any other key, or a write of the same user, leaves the list, its selection and its scroll alone.
void RecordingListView::onPreferenceChanged(const QString& key)
{
    // Every write is announced; another user's list only when it is another.
    if (key == QLatin1String(PrefKey::currentUserId)
        && m_session.preferences().currentUserId() != m_shownUserId)
        reload();
}

// While a recording is being retried, only its row is refreshed through the model. When the retry
// ends, the whole list is fetched again, since reload is what picks up the stored result.
void RecordingListView::onRetryingChanged(const QString& recordingId)
{
    if (m_session.orchestrator().isRetrying(recordingId))
        m_model->refresh(recordingId);
    else
        reload();
}

// Every row action, whether from a row button, the menu or a key, arrives here by recording id. An
// id that is gone, or an action the row's current state does not allow, is dropped, so a menu
// opened earlier cannot act on a changed row.
void RecordingListView::run(const QString& recordingId, Action action)
{
    const int row = m_model->rowOf(recordingId);
    if (row < 0 || !m_model->actions(row).allows(action))
        return;
    // Taken by value, so it stays valid while remove and reload replace the model's rows.
    const Recording recording = m_model->recording(row);
    switch (action) {
    case Action::retry:
        // Not kept: the screen may be gone when it ends, and the end is
        // announced by the orchestrator.
        m_session.orchestrator().retry(recording.id, RetryMode::retryFailed);
        return;
    case Action::regenerate:
        m_session.orchestrator().retry(recording.id, RetryMode::regenerate);
        return;
    case Action::copy: copy(recording); return;
    case Action::remove: remove(recording.id); return;
    }
}

void RecordingListView::copy(const Recording& recording)
{
    // A row with no text copies nothing and leaves the clipboard as it was.
    const std::optional<QString> text = RecordingListModel::rowText(recording);
    if (!text)
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(*text);
}

void RecordingListView::remove(const QString& recordingId)
{
    // The row is read before the reload so the keyboard place can be kept by number. Deleting row
    // 4, the last of five, puts the current index on row 3 of the four left.
    const int row = m_model->rowOf(recordingId);
    const bool wasCurrent = m_list->currentIndex().row() == row;
    m_session.database().softDeleteRecording(recordingId);
    reload();
    // The keyboard goes on with the row that takes the deleted one's place.
    if (wasCurrent && m_model->rowCount() > 0)
        m_list->setCurrentIndex(m_model->index(std::min(row, m_model->rowCount() - 1)));
    // Sync is scheduled for the shown user after the local delete.
    m_session.syncManager().schedulePush(m_shownUserId);
}

// Opens a window-modal, non-blocking confirmation. A request made while an alert is held in
// m_clearConfirm, or made outside idle, is ignored.
void RecordingListView::confirmClearAll()
{
    if (m_clearConfirm || m_session.state() != SessionState::idle)
        return;
    const LocaleManager& locale = m_session.locale();
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("clearAllConfirm"));
    // The alert deletes itself when it closes.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setText(locale.text(QStringLiteral("recordings.clearAll")));
    box->setInformativeText(locale.text(QStringLiteral("recordings.clearConfirm")));
    box->setTextFormat(Qt::PlainText);
    QPushButton* clear = box->addButton(locale.text(QStringLiteral("recordings.clearAll")),
                                        QMessageBox::DestructiveRole);
    clear->setObjectName(QStringLiteral("clearAllConfirmButton"));
    QPushButton* cancel = box->addButton(locale.text(QStringLiteral("accounts.cancel")), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("clearAllCancelButton"));
    // Cancel is both the default and the escape button, so Enter or Escape never clears.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Only the clear button acts; cancel, Escape and closing the alert do nothing further.
    connect(box, &QMessageBox::buttonClicked, this, [this, clear](QAbstractButton* button) {
        if (button == clear)
            clearAll();
    });
    m_clearConfirm = box;
    box->open();
}

void RecordingListView::clearAll()
{
    // The alert may have waited while a dictation began: its row stays.
    if (m_session.state() != SessionState::idle) {
        m_session.logger().warning(QStringLiteral("Recordings: not cleared, a dictation is under way"));
        return;
    }
    // Soft-deletes every recording of the shown user, then fetches again so the empty state
    // appears, then schedules a push.
    m_session.database().softDeleteAllRecordings(m_shownUserId);
    reload();
    m_session.syncManager().schedulePush(m_shownUserId);
}

void RecordingListView::openFolder()
{
    m_session.desktopWindows().openFolder(m_session.fileManager().recordingsDirectory());
}

// position is in viewport coordinates, as both customContextMenuRequested and eventFilter supply
// it. Off any row, the menu falls back to the current row and is placed at that row's centre; with
// no current row, nothing opens.
void RecordingListView::showRowMenu(const QPoint& position)
{
    QModelIndex index = m_list->indexAt(position);
    QPoint at = position;
    if (!index.isValid()) {
        index = m_list->currentIndex();
        if (!index.isValid())
            return;
        at = m_list->visualRect(index).center();
    }
    const QString id = m_model->recording(index.row()).id;
    const RecordingListModel::Actions actions = m_model->actions(index.row());
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("rowMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Offered actions appear in kMenuEntries order, and those offered but not allowed right now
    // are shown disabled.
    for (const MenuEntry& entry : kMenuEntries) {
        if (!actions.offers(entry.action))
            continue;
        QAction* item = menu->addAction(m_session.locale().text(QString::fromLatin1(entry.key)));
        item->setObjectName(QString::fromLatin1(entry.name));
        item->setEnabled(actions.allows(entry.action));
        // These shortcuts label the items with the same keys that eventFilter handles on the list.
        if (entry.action == Action::copy)
            item->setShortcut(QKeySequence::Copy);
        if (entry.action == Action::remove)
            item->setShortcut(QKeySequence::Delete);
        const Action action = entry.action;
        // The lambda keeps the id, not the row, so run looks the row up again when the item fires.
        connect(item, &QAction::triggered, this, [this, id, action] { run(id, action); });
    }
    // The menu pops up without blocking and deletes itself when closed.
    menu->popup(m_list->viewport()->mapToGlobal(at));
}

bool RecordingListView::eventFilter(QObject* watched, QEvent* event)
{
    // Only key presses on the list are handled here; everything else goes to the base filter.
    if (watched != m_list || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const QModelIndex current = m_list->currentIndex();
    // The Menu key and Shift+F10 open the row menu at the current row's centre. Without a current
    // row they pass (-1, -1), where no row lies, so showRowMenu tries the current index and
    // returns.
    if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
        showRowMenu(current.isValid() ? m_list->visualRect(current).center() : QPoint(-1, -1));
        return true;
    }
    // Without a current row, Delete and Copy are left to the list.
    if (!current.isValid())
        return false;
    const QString id = m_model->recording(current.row()).id;
    // Consumed keys stop here. Other keys, such as the arrows, return false so the list still
    // navigates.
    if (key->matches(QKeySequence::Delete)) {
        run(id, Action::remove);
        return true;
    }
    if (key->matches(QKeySequence::Copy)) {
        run(id, Action::copy);
        return true;
    }
    return false;
}
