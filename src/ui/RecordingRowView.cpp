/*
 * Paints each recording row of the list and turns left clicks on its small buttons into
 * actionTriggered signals. geometry is the single place that lays a row out from its rectangle,
 * the recording and its allowed actions. sizeHint, paint, hit testing and tooltips all call it, so
 * drawn buttons and clickable areas come from the same layout. Row heights are cached per
 * recording id until the width, status, text or error change, and symbol pixmaps are cached per
 * symbol, colour, size and pixel ratio. A button fires only when press and release land on the
 * same button of the same recording.
 */
#include "ui/RecordingRowView.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "store/LocaleManager.h"
#include "ui/PlainText.h"
#include "ui/Style.h"

namespace {

struct StatusLook
{
    Symbol symbol;
    QColor colour;
};

// Picks the status icon: red for recording, paused or failed, orange for recorded or transcribed,
// and green for completed. A value outside the listed statuses falls back to the failed look.
StatusLook statusLook(RecordingStatus status)
{
    switch (status) {
    case RecordingStatus::recording:
    case RecordingStatus::paused: return {Symbol::recordCircle, Style::red};
    case RecordingStatus::recorded:
    case RecordingStatus::transcribed: return {Symbol::arrowClockwiseCircle, Style::orange};
    case RecordingStatus::completed: return {Symbol::checkmarkCircleFill, Style::green};
    case RecordingStatus::failed: return {Symbol::xmarkCircleFill, Style::red};
    }
    return {Symbol::xmarkCircleFill, Style::red};
}

// Horizontal gap in pixels between the time and the length text.
constexpr int kLengthGap = 6;

}  // namespace

// Fonts are built once here rather than on each paint, so geometry measures with the same fonts
// that paint draws with.
RecordingRowView::RecordingRowView(const RecordingListModel& model, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
    , m_timeFont(Style::font(12, QFont::Medium))
    , m_captionFont(Style::font(Style::TextSize::caption))
    , m_textFont(Style::font(11))
{
}

// Finished recordings leave the column's first place empty. Unfinished ones get a retry button
// there, or the note instead when the model marks them as from another device.
RecordingRowView::Slot RecordingRowView::slot(const Recording& recording) const
{
    if (!RecordingListModel::isUnfinished(recording.status))
        return Slot::none;
    return m_model.isFromOtherDevice(recording) ? Slot::note : Slot::button;
}

// With actions absent, as from sizeHint, the retry rect is still laid out and copy and regenerate
// are left empty. Those share the delete button's line, so the height comes out the same either
// way.
RecordingRowView::Geometry RecordingRowView::geometry(
    const QRect& rect, const Recording& recording,
    const std::optional<RecordingListModel::Actions>& actions) const
{
    Geometry g;
    const int top = rect.top() + kPadding;
    // QRect::right() is one pixel left of the true edge, so +1 gives the exclusive right edge that
    // the button column is measured from.
    const int right = rect.right() - kInset + 1;
    const int columnLeft = right - kColumnWidth;
    const int left = rect.left() + kInset + kIconBox + kGap;
    // Clamped to 1 so that a very narrow row still gives LineFit a positive width.
    const int width = std::max(1, columnLeft - kGap - left);

    g.icon = QRect(rect.left() + kInset + (kIconBox - kIconSize) / 2, top, kIconSize, kIconSize);

    const QFontMetrics timeMetrics(m_timeFont);
    const QFontMetrics captionMetrics(m_captionFont);
    const QFontMetrics textMetrics(m_textFont);
    const QString time = RecordingListModel::timeText(recording.createdAt);
    g.time = QRect(left, top, timeMetrics.horizontalAdvance(time), timeMetrics.height());
    g.lengthText = RecordingListModel::lengthText(recording.duration);
    if (g.lengthText) {
        // Moves the length down by the ascent difference so it shares the time's baseline. A 12 px
        // time ascent and a 9 px caption ascent put it 3 px lower.
        g.length = QRect(g.time.right() + 1 + kLengthGap, top + timeMetrics.ascent() - captionMetrics.ascent(),
                         captionMetrics.horizontalAdvance(*g.lengthText), captionMetrics.height());
    }
    // y tracks the bottom of the text column as the optional blocks are stacked under the time.
    int y = g.time.bottom() + 1;
    // Text wraps to at most kTextLines lines, and its rect is sized to the lines LineFit actually
    // used.
    if (const std::optional<QString> text = RecordingListModel::rowText(recording)) {
        g.textFit = LineFit::fit(*text, m_textFont, width, kTextLines);
        g.text = QRect(left, y + kLineGap, width, g.textFit.lines * textMetrics.height());
        y = g.text.bottom() + 1;
    }
    // An error block appears only for failed recordings whose message is not empty.
    if (recording.status == RecordingStatus::failed && recording.error && !recording.error->isEmpty()) {
        g.errorFit = LineFit::fit(*recording.error, m_captionFont, width, kErrorLines);
        g.error = QRect(left, y + kLineGap, width, g.errorFit.lines * captionMetrics.height());
        y = g.error.bottom() + 1;
    }

    // The column: the retry button or the note, then the buttons, right-aligned.
    int columnY = top;
    switch (slot(recording)) {
    case Slot::none: break;
    case Slot::button:
        // The button is placed without actions, or when the row offers retry. Its space is kept
        // either way, so the delete button does not move when retry is unavailable.
        if (!actions || actions->retry)
            g.retry = QRect(right - kButton, columnY, kButton, kButton);
        columnY += kButton + kLineGap;
        break;
    case Slot::note: {
        g.noteFit = LineFit::fit(m_model.locale().text(QStringLiteral("row.otherDevice")), m_captionFont,
                                 kColumnWidth, kNoteLines);
        g.note = QRect(columnLeft, columnY, kColumnWidth, g.noteFit.lines * captionMetrics.height());
        columnY = g.note.bottom() + 1 + kLineGap;
        break;
    }
    }
    // Buttons go from right to left: delete always, then copy, then regenerate, with no gap left
    // by a skipped button.
    int x = right;
    g.remove = QRect(x - kButton, columnY, kButton, kButton);
    x -= kButton + kButtonGap;
    if (actions && actions->copy) {
        g.copy = QRect(x - kButton, columnY, kButton, kButton);
        x -= kButton + kButtonGap;
    }
    if (actions && actions->regenerate)
        g.regenerate = QRect(x - kButton, columnY, kButton, kButton);

    // The row is as tall as the tallest of the text column, the button line and the icon. Padding
    // is added again at the bottom, since top already included it once.
    const int bottom = std::max({y, columnY + kButton, g.icon.bottom() + 1});
    g.height = bottom - rect.top() + kPadding;
    return g;
}

// Measures a row at the view's width with a zero-height rect, reusing the cached height while the
// width, the status and the hashes of text and error match. A fresh map entry has height 0, which
// forces the first measurement.
QSize RecordingRowView::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const Recording& recording = m_model.recording(index.row());
    const int width = option.rect.width();
    const Measured key{width, recording.status, qHash(RecordingListModel::rowText(recording).value_or(QString())),
                       qHash(recording.error.value_or(QString())), 0};
    Measured& known = m_heights[recording.id];
    if (known.height == 0 || known.width != key.width || known.status != key.status || known.text != key.text
        || known.error != key.error) {
        known = key;
        // No actions are passed, since they do not change the height.
        known.height = geometry(QRect(0, 0, width, 0), recording, std::nullopt).height;
    }
    return {width, known.height};
}

// Lays the whole row out again for one button. A row without that button gives an empty rect,
// which contains no point.
QRect RecordingRowView::actionRect(const QRect& rect, int row, Action action) const
{
    const Geometry g = geometry(rect, m_model.recording(row), m_model.actions(row));
    switch (action) {
    case Action::retry: return g.retry;
    case Action::regenerate: return g.regenerate;
    case Action::copy: return g.copy;
    case Action::remove: return g.remove;
    }
    return {};
}

// Empty unless the row shows the other-device note.
QRect RecordingRowView::noteRect(const QRect& rect, int row) const
{
    return geometry(rect, m_model.recording(row), m_model.actions(row)).note;
}

std::optional<RecordingRowView::Action> RecordingRowView::actionAt(const QRect& rect, int row,
                                                                   const QPoint& position) const
{
    // Tests the buttons in a fixed order and returns the first hit; each test lays the row out
    // again, so one query can cost up to four layouts.
    for (const Action action : {Action::retry, Action::regenerate, Action::copy, Action::remove}) {
        if (actionRect(rect, row, action).contains(position))
            return action;
    }
    return std::nullopt;
}

void RecordingRowView::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const
{
    const int row = index.row();
    const Recording& recording = m_model.recording(row);
    const RecordingListModel::Actions actions = m_model.actions(row);
    const Geometry g = geometry(option.rect, recording, actions);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // On the selection every text and button takes the one colour that reads there.
    const bool selected = option.state & QStyle::State_Selected;
    const QColor onSelection = option.palette.color(QPalette::HighlightedText);
    const QColor primary = selected ? onSelection : option.palette.color(QPalette::Text);
    const QColor secondary = selected ? onSelection : Style::secondary(option.palette);
    const QColor alarm = selected ? onSelection : Style::red;

    painter->save();
    // Only the style's item background is drawn; the delegate paints every part of the content
    // itself.
    QStyleOptionViewItem panel = option;
    panel.features = QStyleOptionViewItem::None;
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, widget);

    const StatusLook look = statusLook(recording.status);
    // The status icon keeps its own colour even on the selection.
    painter->drawPixmap(g.icon, symbol(look.symbol, look.colour, kIconSize, ratio));

    painter->setFont(m_timeFont);
    painter->setPen(primary);
    painter->drawText(g.time, Qt::AlignLeft | Qt::AlignTop, RecordingListModel::timeText(recording.createdAt));
    // The secondary pen set here also serves the row text and the note; only the error switches to
    // the alarm colour.
    painter->setPen(secondary);
    if (g.lengthText) {
        painter->setFont(m_captionFont);
        painter->drawText(g.length, Qt::AlignLeft | Qt::AlignTop, *g.lengthText);
    }
    if (!g.text.isEmpty())
        LineFit::draw(*painter, g.text, g.textFit.text, m_textFont);
    if (!g.note.isEmpty())
        LineFit::draw(*painter, g.note, g.noteFit.text, m_captionFont, Qt::AlignRight);
    if (!g.error.isEmpty()) {
        painter->setPen(alarm);
        LineFit::draw(*painter, g.error, g.errorFit.text, m_captionFont);
    }

    // Retry uses the alarm colour, copy is always drawn enabled, and delete is drawn on every row.
    if (!g.retry.isEmpty())
        paintButton(*painter, g.retry, Symbol::arrowClockwise, alarm, actions.retryEnabled);
    if (!g.regenerate.isEmpty())
        paintButton(*painter, g.regenerate, Symbol::arrowClockwise, secondary, actions.regenerateEnabled);
    if (!g.copy.isEmpty())
        paintButton(*painter, g.copy, Symbol::docOnDoc, secondary, true);
    paintButton(*painter, g.remove, Symbol::trash, secondary, actions.removeEnabled);

    // Between rows, under the text column.
    painter->setPen(Style::separator(option.palette));
    // The separator runs along the row's last pixel, from the text column's left edge to the inset
    // on the right.
    const int lineY = option.rect.bottom();
    painter->drawLine(g.time.left(), lineY, option.rect.right() - kInset, lineY);

    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        // Inset so the focus frame sits inside the row and clear of the separator.
        focus.rect = option.rect.adjusted(2, 1, -2, -1);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }
    // save and restore keep the pen and font changes from leaking into the next row.
    painter->restore();
}

// A disabled button keeps its colour at 35 % of its alpha, so an opaque colour paints at alpha
// 0.35. The icon is centred in the button rect at kButtonIcon pixels.
void RecordingRowView::paintButton(QPainter& painter, const QRect& rect, Symbol which, const QColor& colour,
                                   bool enabled) const
{
    QColor shown = colour;
    if (!enabled)
        shown.setAlphaF(shown.alphaF() * 0.35f);
    const QRect square(rect.center().x() - kButtonIcon / 2, rect.center().y() - kButtonIcon / 2, kButtonIcon,
                       kButtonIcon);
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.drawPixmap(square, symbol(which, shown, kButtonIcon, ratio));
}

QPixmap RecordingRowView::symbol(Symbol which, const QColor& colour, int pixels, qreal ratio) const
{
    // Each row paints the same few symbols; an SVG is drawn once per look.
    const QString key = QStringLiteral("%1/%2/%3/%4").arg(int(which)).arg(colour.rgba()).arg(pixels).arg(ratio);
    auto found = m_symbols.constFind(key);
    if (found == m_symbols.constEnd())
        found = m_symbols.insert(key, Symbols::pixmap(which, colour, pixels, ratio));
    return *found;
}

bool RecordingRowView::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                   const QModelIndex& index)
{
    const auto type = event->type();
    // Only left-button press, release and double-click are handled here; other events and other
    // buttons take the base path.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease
        && type != QEvent::MouseButtonDblClick)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const int row = index.row();
    const std::optional<Action> action = actionAt(option.rect, row, mouse->position().toPoint());
    const QString id = m_model.recording(row).id;
    if (type == QEvent::MouseButtonRelease) {
        // The pending press is cleared on every left release, so it never carries over to a later
        // release.
        const auto pressed = std::exchange(m_pressed, std::nullopt);
        // A release off any button, or on a different button or recording than the press, fires
        // nothing. It is still claimed when it lands on a button.
        if (!action || pressed != std::make_pair(id, *action))
            return action.has_value();
        // The allowed check is made at release, so a row whose state changed since the press stays
        // quiet.
        if (m_model.actions(row).allows(*action))
            emit actionTriggered(id, *action);
        return true;
    }
    // Presses outside the buttons go to the base delegate.
    if (!action)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    // A double-click on a button is handled like a press and arms the next release.
    m_pressed = std::make_pair(id, *action);
    return true;
}

// Shows tooltips for the retry and regenerate buttons and for the error text, which may be cut by
// its line limit. area keeps the tip up only while the pointer stays inside that rect. Anywhere
// else the tooltip is hidden and the event is still claimed.
bool RecordingRowView::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                 const QModelIndex& index)
{
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const int row = index.row();
    const Recording& recording = m_model.recording(row);
    const Geometry g = geometry(option.rect, recording, m_model.actions(row));
    QString tip;
    QRect area;
    if (g.retry.contains(event->pos())) {
        tip = m_model.locale().text(QStringLiteral("row.retry"));
        area = g.retry;
    } else if (g.regenerate.contains(event->pos())) {
        tip = m_model.locale().text(QStringLiteral("row.regenerate"));
        area = g.regenerate;
    } else if (g.error.contains(event->pos())) {
        tip = *recording.error;
        area = g.error;
    }
    if (tip.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), PlainText::toolTip(tip), view->viewport(), area);
    return true;
}
