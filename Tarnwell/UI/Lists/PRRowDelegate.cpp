/*
 * Measures, lays out and paints the rows of a `PRListView` and finds the help text under a point,
 * reading content from the view's model and hover, press, selection and focus from the view.
 * Drawing and help share one path: `layoutInputs` gathers what a row shows, `layout` turns it into
 * rects kept by key, and the painter reads those rects with the inputs kept beside them. Heights
 * take another path and are kept in the model's `RowMeasure`, marked with the content's generation
 * and this delegate's epoch. Between `beginPlacing` and `endPlacing`, `sizeHint` may answer with
 * estimates for rows further down.
 */
#include "Tarnwell/UI/Lists/PRRowDelegate.h"

#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QTextOption>
#include <QToolTip>
#include <limits>

#include "Tarnwell/UI/Common/AvatarWidget.h"
#include "Tarnwell/UI/Common/Contrast.h"
#include "Tarnwell/UI/Common/Divider.h"
#include "Tarnwell/UI/Common/Icons.h"
#include "Tarnwell/UI/Common/Palette.h"
#include "Tarnwell/UI/Common/PaletteColors.h"
#include "Tarnwell/UI/Common/TextBounds.h"
#include "Tarnwell/UI/Common/TextStyles.h"
#include "Tarnwell/UI/Common/WidgetText.h"
#include "Tarnwell/UI/Lists/PRListView.h"
#include "Tarnwell/UI/Lists/RowColors.h"

namespace tarnwell::ui {

namespace {

// Row layouts kept at most; a list keeps those of the rows on screen and a few more.
constexpr std::size_t keptLayouts = 512;
constexpr qreal rowCornerRadius = 6;
constexpr qreal pillCornerRadius = 5;
constexpr int sectionPadding = 6;
// Room between the row's edge and what it holds, so the focus ring drawn along the edge runs clear of the
// Merge pill and the state icon instead of under them.
constexpr int ringClearance = static_cast<int>(RowColors::focusRingWidth) + 1;

// The side a line starts from, by the list's direction and not the text's; titles set their own
// text direction on top of it.
Qt::Alignment leading(bool rightToLeft) {
    return (rightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
}

}  // namespace

PRRowDelegate::PRRowDelegate(PRListView* view)
    : QAbstractItemDelegate(view), view_(view), fonts_(view->font()) {}

// Equal fonts leave what is kept alone. New ones drop the layouts, and the new epoch makes the
// heights stored in the model stale without visiting them. The total is dropped by hand because it
// is compared by generation, row count and width, none of which changes with the fonts.
void PRRowDelegate::setFonts(const QFont& base) {
    PRRowFonts fonts(base);
    if (fonts == fonts_) return;
    fonts_ = std::move(fonts);
    layouts_.clear();
    ++epoch_;
    total_.valid = false;
}

// Margins, gaps and dividers enter both the layouts and the heights, so everything kept goes, as
// with new fonts. There is no comparison with the old style: setting an equal one also discards it
// all.
void PRRowDelegate::setListStyle(ListStyle style) {
    style_ = style;
    layouts_.clear();
    ++epoch_;
    total_.valid = false;
}

// The width a row's parts are laid out in: with a viewport of 400, a side margin of 8 and a
// `ringClearance` of 3, it is 400 - 16 - 6 = 378. It never falls below 1, even while the viewport
// is narrower than the margins.
int PRRowDelegate::contentWidth() const {
    return std::max(1, view_->viewport()->width() - 2 * style_.sideMargin - 2 * ringClearance);
}

// Takes the gap that `rowHeight` added back out of the row, so the two must change together. With
// dividers the gap lies above each row but the first, and the line is drawn in it; without them it
// lies below each row. For a `rowGap` of 9 with dividers, row 0 keeps its full height and row 1
// starts 9 lower.
QRect PRRowDelegate::cardRect(const QRect& rowRect, int row) const {
    const int gap = style_.dividers ? (row > 0 ? style_.rowGap : 0) : 0;
    const int below = style_.dividers ? 0 : style_.rowGap;
    return QRect(rowRect.left() + style_.sideMargin, rowRect.top() + gap, contentWidth() + 2 * ringClearance,
                 rowRect.height() - gap - below);
}

// The layout's rects are relative to the top left of this rect, which is why painting translates
// by it and the tooltip code subtracts it.
QRect PRRowDelegate::contentRect(const QRect& rowRect, int row) const {
    return cardRect(rowRect, row).adjusted(ringClearance, 0, -ringClearance, 0);
}

// Everything a row's layout and drawing take from the model, in one value that can be compared as
// a whole. Hover comes in through the presentation, so a row drawn under the pointer counts as
// different once the pointer leaves. Painting, help and `drawsDifferently` turn section rows away
// before they come here.
PRRowLayoutInputs PRRowDelegate::layoutInputs(int row, bool withDates) const {
    const PRListModel& model = *view_->listModel();
    const PRListEntry& entry = model.entry(row);
    PRRowLayoutInputs inputs;
    inputs.pr = entry.pr;
    inputs.configuration = entry.configuration;
    if (withDates) {
        inputs.presentation = model.presentation(row, view_->hoveredRow() == row);
    } else {
        inputs.presentation = rowPresentationWithoutDates(entry.pr, entry.configuration, model.inputs(row));
    }
    inputs.merge = mergeButton(entry.pr, model.isMerging(row));
    const RowInputs& rowInputs = model.inputs(row);
    inputs.hide = hideOrRemoveButton(rowInputs.isAuthoredByOthers, rowInputs.isHidden);
    // An avatar needs both a shown author and a picture address; with either missing the layout is
    // told to make no room for one.
    inputs.hasAvatar = inputs.presentation.authorText && model.avatarURL(row).has_value();
    return inputs;
}

// Returns the kept layout while the inputs, width and direction are the same, else makes it anew.
// The reference points into `layouts_`: it does not outlast a change of fonts or style, and laying
// out another row can empty the whole cache, so use it before asking for the next row.
const PRRowLayout& PRRowDelegate::layout(int row) const {
    PRRowLayoutInputs inputs = layoutInputs(row);
    const int width = contentWidth();
    const Qt::LayoutDirection direction = view_->layoutDirection();
    const PRKey key = inputs.pr.key;
    auto found = layouts_.find(key);
    // Fonts and list style are not compared here because their setters empty the cache.
    if (found != layouts_.end() && found->second.width == width && found->second.direction == direction &&
        found->second.inputs == inputs)
        return found->second.layout;
    // A new key that finds the cache full empties it whole: with 512 layouts kept, the 513th key
    // starts over with one. A row already in the cache is laid out again in place and never causes
    // this. `found` is not used after this line, as the clearing invalidates it.
    if (found == layouts_.end() && layouts_.size() >= keptLayouts) layouts_.clear();
    ++layoutsMade_;
    CachedLayout& cached = layouts_[key];
    cached.layout = layOutRow(inputs, fonts_, width, direction);
    cached.width = width;
    cached.direction = direction;
    // Moved last, since `layOutRow` reads the inputs just above.
    cached.inputs = std::move(inputs);
    return cached.layout;
}

// Compares what the row would show now with what its kept layout was made from, without laying
// anything out.
bool PRRowDelegate::drawsDifferently(int row) const {
    const PRListModel& model = *view_->listModel();
    if (model.isSection(row)) return false;
    const auto found = layouts_.find(model.entry(row).pr.key);
    // With no layout kept there is nothing to compare with, so the row counts as changed.
    if (found == layouts_.end()) return true;
    const CachedLayout& cached = found->second;
    return cached.width != contentWidth() || cached.direction != view_->layoutDirection() ||
           !(cached.inputs == layoutInputs(row));
}

// Walks the kept layouts instead of the rows, so the cost is bounded by the cache and not by the
// list's length. Keys no longer listed are passed over, and the rows come in the cache's order,
// not the list's. `drawsDifferently` leaves `layouts_` unchanged, which this loop relies on;
// calling `layout` here could clear it mid-walk.
std::vector<int> PRRowDelegate::rowsDrawingDifferently() const {
    std::vector<int> rows;
    const PRListModel& model = *view_->listModel();
    for (const auto& [key, cached] : layouts_) {
        const auto row = model.rowOf(key);
        if (row && drawsDifferently(*row)) rows.push_back(*row);
    }
    return rows;
}

// The exact height, gap included. It is answered from the row's stored measure when content, epoch
// and width agree, and otherwise measured and stored again, even though the method is const.
int PRRowDelegate::rowHeight(int row) const {
    const PRListModel& model = *view_->listModel();
    // Kept with the row in the model, so that a row keeps its height wherever rows come, go or move.
    PRListModel::RowMeasure& cached = model.measure(row);
    const int width = contentWidth();
    const std::uint64_t generation = model.generation(row);
    const bool sameContent = measureHoldsForContent(row);
    // A negative height means none was stored yet. An estimate is not accepted here, so a caller
    // of this method gets a measured height.
    if (sameContent && cached.width == width && cached.height >= 0 && !cached.estimated) return cached.height;
    // The title's one-line width holds while the row's content does: a new width alone measures nothing.
    if (!sameContent) cached.titleAdvance = -1;
    ++heightsMeasured_;
    int height = 0;
    if (model.isSection(row)) {
        // One line of text with padding above and below: a font height of 14 gives 14 + 12 = 26.
        // Sections add no `rowGap` and leave `lastMeasuredHeight_` alone, so estimates for pull
        // requests come from pull-request rows.
        height = QFontMetrics(fonts_.captionSemibold).height() + 2 * sectionPadding;
    } else {
        // Hover and the dates never change a row's height. Sized from the row's parts: a long list sizes
        // every row, and a copy of each pull request would cost more than the sizing.
        const PRListEntry& entry = model.entry(row);
        const RowInputs& inputs = model.inputs(row);
        // Qualified because this member hides the free function of the same name. The title's
        // advance is passed by address so that it stays with the row for a later width.
        height = ::tarnwell::ui::rowHeight(entry.pr.title, entry.configuration,
                                           rowPresentationWithoutDates(entry.pr, entry.configuration, inputs),
                                           mergeButton(entry.pr, model.isMerging(row)),
                                           hideOrRemoveButton(inputs.isAuthoredByOthers, inputs.isHidden),
                                           fonts_, width, &cached.titleAdvance);
        // Must agree with `cardRect`. Parts of 50 with a `rowGap` of 8 give 50 for row 0 and 58
        // for the others with dividers, and 58 for every pull-request row without.
        height += style_.dividers ? (row > 0 ? style_.rowGap : 0) : style_.rowGap;
        lastMeasuredHeight_ = height;
    }
    // A row placed at an estimate and measured otherwise than by placing the rows: if the estimate was wrong,
    // the rows are placed again.
    if (cached.estimated && sameContent && !placing_.active && cached.height != height)
        view_->rowPlacementChanged();
    // Stored only now, because the check above compares the new height with the old estimate. An
    // estimate of 60 measured as 78 has the rows placed again; one measured as 60 just becomes
    // exact.
    cached.generation = generation;
    cached.epoch = epoch_;
    cached.width = width;
    cached.height = height;
    cached.estimated = false;
    return height;
}

// Starts a pass at row 0 and top 0. Rows starting above `exactUntil` are measured, those from
// there on may be estimated. `endPlacing` has to follow: while the pass is active, `rowHeight`
// does not ask the view to place the rows again.
void PRRowDelegate::beginPlacing(int exactUntil) {
    placing_ = {true, exactUntil, 0, 0, {}};
}

// Hands over the rows that were given an estimate during this pass. Rows that kept one from an
// earlier pass are not among them.
std::vector<int> PRRowDelegate::endPlacing() {
    placing_.active = false;
    return std::move(placing_.estimated);
}

// Leaves the width out on purpose: the title's advance outlives a change of width, so callers that
// need the height at a given width compare that themselves.
bool PRRowDelegate::measureHoldsForContent(int row) const {
    const PRListModel& model = *view_->listModel();
    const PRListModel::RowMeasure& measure = model.measure(row);
    return measure.generation == model.generation(row) && measure.epoch == epoch_;
}

// An estimate made for older content or an older epoch does not count, although its flag is still
// set.
bool PRRowDelegate::isEstimated(int row) const {
    return view_->listModel()->measure(row).estimated && measureHoldsForContent(row);
}

// Finds a height without measuring where it can, trying in turn: an earlier estimate, an exact
// height that is known or cheap, the row's own outdated height, and the height last measured on
// another row. A row that was 72 before its content changed is placed at 72; a new row after one
// measured at 58 is placed at 58. Sections are measured, being a single line.
int PRRowDelegate::estimatedHeight(int row) const {
    const PRListModel& model = *view_->listModel();
    if (model.isSection(row)) return rowHeight(row);
    PRListModel::RowMeasure& cached = model.measure(row);
    const bool sameContent = measureHoldsForContent(row);
    // Placed at an estimate before and still waiting to be measured.
    if (sameContent && cached.estimated) return cached.height;
    // Measured at this width already, or cheap to measure at another: the title's advance is known.
    if (sameContent && (cached.titleAdvance >= 0 || (cached.width == contentWidth() && cached.height >= 0)))
        return rowHeight(row);
    const int estimate = cached.height >= 0 ? cached.height : lastMeasuredHeight_;
    // Negative when neither this row nor any other offers a height to go by; then the row is
    // measured after all.
    if (estimate < 0) return rowHeight(row);
    // The estimate is stored under the current generation and epoch, so that a later pass finds
    // and reuses it. The `estimated` flag is what still makes `rowHeight` measure the row.
    cached.generation = model.generation(row);
    cached.epoch = epoch_;
    cached.width = contentWidth();
    cached.height = estimate;
    // Has to be reset here: `rowHeight` will find the content unchanged since the estimate and
    // would otherwise go on with the advance of the old title.
    cached.titleAdvance = -1;
    cached.estimated = true;
    placing_.estimated.push_back(row);
    return estimate;
}

// The height of all rows, kept until a generation, the row count, the width, the fonts or the
// style changes. Without a bound it measures every row, which also turns estimates into exact
// heights.
int PRRowDelegate::rowsHeight(int bound) const {
    const PRListModel& model = *view_->listModel();
    // Every change of a row's content takes a new generation; rows that start over empty take none, hence the
    // count.
    const std::uint64_t generation = model.latestGeneration();
    const int rows = model.rowCount();
    const int width = contentWidth();
    // A known total is returned whatever the bound, so the result may lie far above it.
    if (total_.valid && total_.generation == generation && total_.rows == rows && total_.width == width)
        return total_.height;
    int height = 0;
    // Stops at the first row that passes the bound. With a bound of 100 and rows of 40 it adds up
    // 40, 80, 120 and returns 120, however many rows follow. Such a sum may be partial, so it is
    // not kept as the total.
    if (bound != std::numeric_limits<int>::max()) {
        for (int row = 0; row < rows && height <= bound; ++row) height += rowHeight(row);
        return height;
    }
    for (int row = 0; row < rows; ++row) height += rowHeight(row);
    total_ = {true, generation, rows, width, height};
    return height;
}

QSize PRRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const int row = index.row();
    // The view places its rows in order; what it asks besides is measured.
    if (!placing_.active || row != placing_.nextRow) return {view_->viewport()->width(), rowHeight(row)};
    // `top` is the sum of the heights given out so far. With `exactUntil` at 600 and rows of 60,
    // rows 0 to 9 are measured and row 10, starting at 600, may be estimated. A question out of
    // order returned above and does not advance the pass.
    const int height = placing_.top >= placing_.exactUntil ? estimatedHeight(row) : rowHeight(row);
    ++placing_.nextRow;
    placing_.top += height;
    return {view_->viewport()->width(), height};
}

void PRRowDelegate::paintSection(QPainter* painter, const QRect& rect, int row) const {
    const bool rightToLeft = view_->layoutDirection() == Qt::RightToLeft;
    painter->save();
    painter->setFont(fonts_.captionSemibold);
    painter->setPen(TextStyles::color(ForegroundStyle::secondary, view_->palette()));
    // Inset alike on both sides, so the same rect serves either direction.
    painter->drawText(rect.adjusted(style_.sideMargin + 4, 0, -style_.sideMargin - 4, 0),
                      leading(rightToLeft),
                      view_->listModel()->data(view_->listModel()->index(row), Qt::DisplayRole).toString());
    painter->restore();
}

// Draws from the kept layout and the inputs it was made from, so the texts, icons and rects belong
// together. The order counts: divider, background and focus ring in the view's coordinates, then
// the row's parts in the content's.
void PRRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
    const int row = index.row();
    const PRListModel& model = *view_->listModel();
    if (model.isSection(row)) {
        paintSection(painter, option.rect, row);
        return;
    }
    const QPalette& pal = view_->palette();
    const QRect card = cardRect(option.rect, row);
    const QRect content = contentRect(option.rect, row);
    const PRRowLayout& l = layout(row);
    // Must follow the call of `layout`, which puts the entry there; `at` throws for a missing key.
    const CachedLayout& cached = layouts_.at(model.entry(row).pr.key);
    const RowPresentation& p = cached.inputs.presentation;
    const PRListEntry& entry = model.entry(row);
    const qreal ratio = view_->devicePixelRatioF();
    const bool rightToLeft = l.rightToLeft;

    painter->save();
    // The line is drawn on whole pixels, as a divider widget would.
    if (style_.dividers && row > 0)
        Divider::paint(*painter, *view_, QRect(card.left(), option.rect.top(), card.width(), style_.rowGap));
    painter->setRenderHint(QPainter::Antialiasing);

    // Backgrounds: the selection, else the pointer's highlight.
    const QRectF background = QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5);
    if (view_->isSelectedRow(row)) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(RowColors::selectionFill(pal));
        painter->drawRoundedRect(background, rowCornerRadius, rowCornerRadius);
    } else if (p.showsHighlight) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(RowColors::hoverFill(pal));
        painter->drawRoundedRect(background, rowCornerRadius, rowCornerRadius);
    }
    if (view_->isCurrentRow(row) && view_->hasFocus()) {
        QPen ring(RowColors::focusRing(pal), RowColors::focusRingWidth);
        painter->setPen(ring);
        painter->setBrush(Qt::NoBrush);
        // A pen is centred on its path, so half its width keeps the ring within the card: a ring
        // of 2 is drawn 1 inside the edge.
        const qreal inset = RowColors::focusRingWidth / 2.0;
        painter->drawRoundedRect(QRectF(card).adjusted(inset, inset, -inset, -inset), rowCornerRadius,
                                 rowCornerRadius);
    }

    painter->translate(content.topLeft());
    // Applied after the background and the ring, which therefore keep full strength when the row
    // is dimmed.
    painter->setOpacity(p.opacity);
    const QColor secondary = TextStyles::color(ForegroundStyle::secondary, pal);

    // State icon.
    if (p.finalStateIcon || p.ciIcon) {
        // A final state wins over the CI result when a row has both; the help text chooses in the
        // same order.
        const std::string_view symbol = p.finalStateIcon ? p.finalStateIcon->symbol : p.ciIcon->symbol;
        const PaletteColor tint = p.finalStateIcon ? p.finalStateIcon->tint : p.ciIcon->tint;
        painter->drawPixmap(l.stateIcon.topLeft(), Icons::pixmap(symbol, l.stateIcon.size(),
                                                                 PaletteColors::resolve(tint, pal), ratio));
    }

    // Caption line.
    painter->setFont(fonts_.caption);
    painter->setPen(secondary);
    painter->drawText(l.reference.rect, leading(rightToLeft) | Qt::TextSingleLine, l.reference.text);
    // The dot separates the reference from the date, so it goes when there is no date.
    if (!l.date.text.isEmpty()) {
        painter->drawText(l.dot, Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("·"));
        painter->drawText(l.date.rect, leading(rightToLeft) | Qt::TextSingleLine, l.date.text);
    }

    // Title.
    painter->setFont(p.titleIsSemibold ? fonts_.titleOpen : fonts_.titleClosed);
    painter->setPen(p.titleIsSecondary ? secondary : TextStyles::color(ForegroundStyle::primary, pal));
    // Each title in its own direction, whatever the list's: otherwise an English title's ellipsis and a
    // leading symbol trade ends in a right-to-left list.
    QTextOption titleOption(leading(rightToLeft));
    titleOption.setTextDirection(l.titleDirection);
    // The layout has already split the title into lines; wrapping again would push text out of its
    // line's rect.
    titleOption.setWrapMode(QTextOption::NoWrap);
    for (const PRRowLayout::TextLine& line : l.titleLines)
        painter->drawText(QRectF(line.rect), line.text, titleOption);

    // Info line.
    for (const PRRowLayout::InfoItem& item : l.info) {
        switch (item.kind) {
            case PRRowLayout::InfoItem::Kind::finalBadge:
                painter->setFont(fonts_.captionMedium);
                // Dereferenced unchecked: a badge item in the layout implies a badge in the
                // presentation it was made from. The status index below relies on the same
                // pairing.
                painter->setPen(PaletteColors::resolve(p.finalStateBadge->tint, pal));
                painter->drawText(item.text, leading(rightToLeft) | Qt::TextSingleLine, item.shownText);
                break;
            case PRRowLayout::InfoItem::Kind::author: {
                if (!item.symbol.isNull()) {
                    const std::optional<URL>& url = model.avatarURL(row);
                    QPixmap picture = AvatarWidget::cachedPicture(url);
                    if (picture.isNull() && url) {
                        const std::shared_ptr<AvatarLoader>& loader = AvatarWidget::loader();
                        // Painting happens often, so a picture that is loading or has failed is
                        // not asked for again on each repaint.
                        if (loader && !loader->hasFailed(*url) && !loader->isLoading(*url)) {
                            // The picture may arrive after the view is gone, hence the guarded
                            // pointer. The whole viewport is repainted instead of this row, whose
                            // index may have changed by then.
                            loader->image(url, [view = QPointer<PRListView>(view_)](AvatarLoader::Image) {
                                if (view) view->viewport()->update();
                            });
                        }
                    }
                    AvatarWidget::paint(*painter, item.symbol, qs(entry.pr.author), picture,
                                        AvatarShape::circle, pal);
                }
                painter->setFont(fonts_.caption);
                painter->setPen(secondary);
                painter->drawText(item.text, leading(rightToLeft) | Qt::TextSingleLine, item.shownText);
                break;
            }
            case PRRowLayout::InfoItem::Kind::status: {
                const StatusIconItem& icon = p.statusIcons[item.statusIndex];
                const QColor tint = PaletteColors::resolve(icon.tint, pal);
                painter->drawPixmap(item.symbol.topLeft(),
                                    Icons::pixmap(icon.symbol, item.symbol.size(), tint, ratio));
                if (!item.shownText.isEmpty()) {
                    painter->setFont(fonts_.counts);
                    painter->setPen(tint);
                    painter->drawText(item.text, leading(rightToLeft) | Qt::TextSingleLine, item.shownText);
                }
                break;
            }
        }
    }

    // Merge pill.
    if (!l.merge.isNull()) {
        const ActionButtonContent& merge = cached.inputs.merge;
        // A merge in progress looks disabled too: it shows an ellipsis for its title and does not
        // react to a press.
        const bool enabled = !merge.isDisabled && !merge.showsProgress;
        painter->save();
        // `setOpacity` replaces the painter's opacity, so the row's own has to be multiplied in:
        // 0.6 for the row gives 0.45 while pressed. The surrounding save and restore bring the 0.6
        // back.
        if (view_->isPressed(row, PRListView::Part::merge) && enabled) painter->setOpacity(p.opacity * 0.75);
        const QColor fill = RowColors::mergeFill(enabled, pal);
        QPainterPath pill;
        pill.addRoundedRect(QRectF(l.merge), pillCornerRadius, pillCornerRadius);
        painter->fillPath(pill, fill);
        painter->setFont(fonts_.captionMedium);
        painter->setPen(RowColors::mergeText(enabled, pal));
        const QString text = merge.showsProgress ? QStringLiteral("…") : qs(merge.title);
        painter->drawText(l.merge, Qt::AlignCenter | Qt::TextSingleLine, text);
        painter->restore();
    }

    // Hide or remove button: keeps its room, shows under the pointer or while hidden.
    if (!l.hide.isNull() && p.hideButtonOpacity > 0) {
        const ActionButtonContent& hide = cached.inputs.hide;
        painter->save();
        // The factors multiply: a disabled button, fully shown in a row of opacity 0.8, is drawn
        // at 0.8 * 1 * 0.5 = 0.4.
        painter->setOpacity(p.opacity * p.hideButtonOpacity * (hide.isDisabled ? 0.5 : 1.0));
        if (view_->isPressed(row, PRListView::Part::hide)) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(RowColors::hoverFill(pal));
            painter->drawRoundedRect(QRectF(l.hide), 4, 4);
        }
        painter->drawPixmap(l.hideIcon.topLeft(),
                            Icons::pixmap(hide.symbol, l.hideIcon.size(), secondary, ratio));
        painter->setFont(fonts_.caption);
        painter->setPen(secondary);
        painter->drawText(l.hideText.rect, leading(rightToLeft) | Qt::TextSingleLine, l.hideText.text);
        painter->restore();
    }
    painter->restore();
}

// The help for a point relative to the row's content rect, or an empty string where there is none.
// The parts are tested in turn and the buttons come first.
QString PRRowDelegate::helpAt(int row, QPoint point) const {
    const PRListModel& model = *view_->listModel();
    if (model.isSection(row)) return {};
    const PRRowLayout& l = layout(row);
    // As in `paint`, `layout` has to run first so that the entry exists.
    const PRRowLayoutInputs& inputs = layouts_.at(model.entry(row).pr.key).inputs;
    const RowPresentation& p = inputs.presentation;
    if (!l.merge.isNull() && l.merge.contains(point)) return qs(inputs.merge.help);
    // The button keeps its room while invisible; without the opacity test, blank space would
    // explain a button nobody sees.
    if (!l.hide.isNull() && l.hide.contains(point) && p.hideButtonOpacity > 0) return qs(inputs.hide.help);
    if (l.stateIcon.contains(point)) {
        if (p.finalStateIcon) return qs(p.finalStateIcon->help);
        if (p.ciIcon) return qs(p.ciIcon->help);
    }
    if (l.reference.rect.contains(point)) return qs(p.reference);
    if (l.date.rect.contains(point) || l.dot.contains(point)) return qs(p.dateHelp.value_or(""));
    if (l.title.contains(point)) {
        return boundedForLayout(p.titleHelp.value_or(""), 2);
    }
    for (const PRRowLayout::InfoItem& item : l.info) {
        if (!item.rect.contains(point)) continue;
        switch (item.kind) {
            case PRRowLayout::InfoItem::Kind::finalBadge:
                return qs(p.finalStateBadge->help);
            case PRRowLayout::InfoItem::Kind::author:
                return qs(p.authorHelp.value_or(""));
            case PRRowLayout::InfoItem::Kind::status:
                return qs(p.statusIcons[item.statusIndex].help);
        }
    }
    return {};
}

// Handles tooltips over a valid row and returns false for everything else.
bool PRRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                              const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip || !index.isValid()) return false;
    const QRect content = contentRect(option.rect, index.row());
    // From viewport to content coordinates: a pointer at (120, 230) over content starting at (11,
    // 200) is asked about as (109, 30).
    const QString help = helpAt(index.row(), event->pos() - content.topLeft());
    if (help.isEmpty()) {
        // Takes down a tooltip left from another part of the row once the pointer is where there
        // is no help. The event still counts as handled.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    QToolTip::showText(event->globalPos(), help, view->viewport());
    return true;
}

}  // namespace tarnwell::ui
