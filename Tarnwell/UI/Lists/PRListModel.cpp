#include "Tarnwell/UI/Lists/PRListModel.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "Tarnwell/AppModel/Services/ModelListStore.h"
#include "Tarnwell/UI/Common/WidgetText.h"
#include "TarnwellCore/Support/LargeAllocation.h"

namespace tarnwell::ui {

PRListModel::PRListModel(std::shared_ptr<AppModel> model, QObject* parent)
    : QAbstractListModel(parent), model_(model) {
    if (!model) return;
    observer_ = model->observe([this](AppModel::Property property) {
        switch (property) {
            case AppModel::Property::store:
            case AppModel::Property::watchEvents:
            case AppModel::Property::waitingEventSeqs:
            case AppModel::Property::merging:
            case AppModel::Property::updatingAutoMerge:
            case AppModel::Property::watches:
                reloadInputs();
                break;
            default:
                break;
        }
    });
}

PRListModel::~PRListModel() {
    if (auto model = model_.lock()) model->removeObserver(observer_);
}

std::vector<WatchEvent> PRListModel::allEvents() const {
    std::vector<WatchEvent> all;
    auto model = model_.lock();
    if (!model) return all;
    for (const auto& [key, events] : model->watchEvents())
        all.insert(all.end(), events.begin(), events.end());
    return all;
}

PRListModel::RowState PRListModel::readState(const PullRequest* pr,
                                             const std::vector<WatchEvent>* events) const {
    RowState state;
    if (!pr) return state;
    const PRKey& key = pr->key;
    auto model = model_.lock();
    if (!model) {
        const auto found = setInputs_.find(key);
        if (found != setInputs_.end()) state.inputs = found->second;
        state.inputs.isHovering = false;
        return state;
    }
    state.isMerging = model->merging().contains(key);
    if (!model->store()) return state;
    const ModelListStore& store = *model->store();
    state.inputs.isWatched = store.watched().contains(key);
    state.inputs.isHidden = store.hidden().contains(key);
    const auto& waiting = model->waitingEventSeqs();
    const auto found = waiting.find(key);
    state.inputs.waiting = found == waiting.end() ? 0 : static_cast<std::int64_t>(found->second.size());
    state.inputs.isAuthoredByOthers = store.isAuthoredByOthers(key);
    // Only someone else's row shows its author, and with it the avatar.
    if (state.inputs.isAuthoredByOthers && events)
        state.avatar = ::tarnwell::avatarURL(pr->author, std::span<const WatchEvent>(*events));
    return state;
}

void PRListModel::changed(int row) {
    rows_[static_cast<std::size_t>(row)].generation = nextGeneration_++;
    const QModelIndex at = index(row);
    emit dataChanged(at, at);
    emit rowHeightMayHaveChanged(row);
}

PRListEntry PRListModel::entryOf(const Incoming& line) {
    PRListEntry entry;
    if (line.sectionTitle) {
        entry.sectionTitle = *line.sectionTitle;
        return entry;
    }
    entry.pr = line.movable ? std::move(*line.movable) : *line.pr;
    entry.configuration = *line.configuration;
    return entry;
}

bool PRListModel::shows(const PRListEntry& entry, const Incoming& line) {
    if (line.sectionTitle) return entry.sectionTitle == *line.sectionTitle;
    return !entry.sectionTitle && entry.configuration == *line.configuration && entry.pr == *line.pr;
}

void PRListModel::setEntries(std::vector<PRListEntry> entries) {
    std::vector<Incoming> lines;
    lines.reserve(entries.size());
    for (PRListEntry& entry : entries) {
        if (entry.sectionTitle)
            lines.push_back({nullptr, nullptr, &*entry.sectionTitle, nullptr});
        else
            lines.push_back({&entry.pr, &entry.configuration, nullptr, &entry.pr});
    }
    handedRevision_ = 0;
    ++handOvers_;
    previousLinesValid_ = false;
    apply(lines, lines.size());
}

void PRListModel::setRecords(const std::vector<PRListRecord>& records, std::uint64_t revision) {
    // Kept from call to call: a long listing hands the records over every turn, and a fresh buffer of that
    // size would be mapped and faulted in anew each time.
    std::vector<Incoming> nested;
    std::vector<Incoming>& lines = handingOver_ ? nested : incoming_;
    const bool outermost = !std::exchange(handingOver_, true);
    const std::uint64_t handOver = ++handOvers_;
    lines.clear();
    lines.reserve(records.size());
    for (const PRListRecord& record : records)
        lines.push_back(
            {record.pr, record.configuration, record.pr ? nullptr : record.sectionTitle, nullptr});
    const auto model = model_.lock();
    const std::shared_ptr<const ModelListStore> store = model ? model->store() : nullptr;
    // The next slice of a long listing whose source did not change since the last slice compares nothing.
    const bool continuing = hasPendingRows_ && revision != 0 && revision == pendingRevision_;
    // A long listing from nothing is listed in slices from its first line on.
    const bool fromNothing = entries_.empty() && lines.size() > rowsPerTurn;
    if (fromNothing) rowsArePendingPrefix_ = true;
    // The last hand-over's lines, when they came from this very store at this revision: a line that points
    // to the same stored record as the line in its place there still shows on its row.
    const bool placesHold =
        outermost && continuing && previousLinesValid_ && store && handedStore_.lock() == store;
    const std::span<const PullRequest> stored =
        placesHold ? std::span<const PullRequest>(store->pullRequests()) : std::span<const PullRequest>();
    if (!(continuing || fromNothing) || !appendPending(lines, placesHold ? &previousLines_ : nullptr, stored))
        apply(lines, rowsPerTurn, continuing);
    if (outermost) {
        handingOver_ = false;
        // These lines are the next hand-over's comparison, unless a hand-over made from a slot of this
        // model's signals changed the rows meanwhile; the buffer they replace takes the next lines.
        std::swap(incoming_, previousLines_);
        previousLinesValid_ = handOvers_ == handOver;
    }
    pendingRevision_ = revision;
    handedRevision_ = revision;
    handedStore_ = store;
    if (hasPendingRows_) emit rowsPending();
}

bool PRListModel::takeChangedInPlace(const RowConfiguration& configuration, PRSortOrder order) {
    auto model = model_.lock();
    const std::shared_ptr<const ModelListStore> store = model ? model->store() : nullptr;
    if (!store || hasPendingRows_ || handedRevision_ == 0 || handedStore_.lock() != store) return false;
    // Rows laid out otherwise (another sort order) are handed over whole.
    const auto firstRecord = std::find_if(entries_.begin(), entries_.end(),
                                          [](const PRListEntry& entry) { return !entry.sectionTitle; });
    if (firstRecord != entries_.end() && !(firstRecord->configuration == configuration)) return false;
    const auto places = store->changedInPlaceSince(handedRevision_);
    if (!places) return false;
    const std::vector<PullRequest>& records = store->pullRequests();
    // Every changed record must keep its row, or stay without one, and its place among the rows.
    std::vector<std::pair<int, const PullRequest*>> changedRows;
    for (const std::size_t place : *places) {
        if (place >= records.size()) return false;
        const PullRequest& record = records[place];
        const std::optional<int> row = rowOf(record.key);
        if (store->isVisible(record) != row.has_value()) return false;
        if (!row) continue;
        const PRListEntry& entry = entries_[static_cast<std::size_t>(*row)];
        if (!(entry.configuration == configuration)) return false;
        // In update order the rows follow the store's order, which a change in place keeps; in creation
        // order a record whose creation date changed may have to move.
        if (order == PRSortOrder::created && entry.pr.createdAt != record.createdAt) return false;
        changedRows.emplace_back(*row, &record);
    }
    handedRevision_ = store->revision();
    if (changedRows.empty()) return true;
    const std::vector<WatchEvent> events = allEvents();
    std::sort(changedRows.begin(), changedRows.end());
    for (const auto& [row, record] : changedRows) {
        ++rowsCompared_;
        const auto r = static_cast<std::size_t>(row);
        RowState state = readState(record, &events);
        const bool sameRecord = entries_[r].pr == *record;
        if (sameRecord && state == rows_[r]) continue;
        if (!sameRecord) entries_[r].pr = *record;
        state.generation = rows_[r].generation;
        state.measure = rows_[r].measure;
        rows_[r] = std::move(state);
        changed(row);
    }
    return true;
}

namespace {

// The positions of a longest increasing run (not necessarily contiguous) of the values that are not
// negative: the rows that can stay where they are while the others are taken out and put back.
std::vector<bool> longestIncreasing(const std::vector<int>& values) {
    std::vector<int> tails;  // positions in `values` of the smallest tail of each run length
    std::vector<int> previous(values.size(), -1);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] < 0) continue;
        const auto at = std::lower_bound(tails.begin(), tails.end(), values[i],
                                         [&](int position, int value) { return values[position] < value; });
        if (at != tails.begin()) previous[i] = *(at - 1);
        if (at == tails.end())
            tails.push_back(static_cast<int>(i));
        else
            *at = static_cast<int>(i);
    }
    std::vector<bool> stays(values.size(), false);
    for (int i = tails.empty() ? -1 : tails.back(); i >= 0; i = previous[static_cast<std::size_t>(i)])
        stays[static_cast<std::size_t>(i)] = true;
    return stays;
}

// Above this many separate runs of rows to take out, starting over costs the views less.
constexpr std::size_t mostRemovedRuns = 64;

}  // namespace

bool PRListModel::appendPending(const std::vector<Incoming>& lines, const std::vector<Incoming>* previous,
                                std::span<const PullRequest> stored) {
    if (!rowsArePendingPrefix_ || entries_.size() > lines.size()) return false;
    if (previous && previous->size() < entries_.size()) previous = nullptr;
    const std::less<const PullRequest*> before;
    const auto isStored = [&](const PullRequest* pr) {
        return !stored.empty() && !before(pr, stored.data()) && before(pr, stored.data() + stored.size());
    };
    // The configuration last found to be the one of the rows that take it from the same line as before.
    const RowConfiguration* confirmed = nullptr;
    // One pass: the rows listed still are the first lines, in their places.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const PRListEntry& entry = entries_[i];
        const Incoming& line = lines[i];
        // The same stored record and configuration as the last hand-over had here, which the row shows: only
        // the configuration's content needs confirming, once for all rows that share it.
        if (previous && line.pr && line.pr == (*previous)[i].pr &&
            line.configuration == (*previous)[i].configuration && isStored(line.pr)) {
            if (line.configuration == confirmed) continue;
            if (!(entry.configuration == *line.configuration)) return false;
            confirmed = line.configuration;
            continue;
        }
        if (line.sectionTitle) {
            if (entry.sectionTitle != *line.sectionTitle) return false;
        } else if (entry.sectionTitle || entry.pr.key != line.pr->key ||
                   !(entry.configuration == *line.configuration)) {
            return false;
        }
    }
    // The lines this slice lists: a key listed already, or twice, would keep its first line, so the slices
    // take over only while none is.
    std::unordered_set<PRKey> slice;
    const std::size_t first = entries_.size();
    std::size_t next = first;
    for (; next < lines.size() && next - first < rowsPerTurn; ++next) {
        const Incoming& line = lines[next];
        if (!line.sectionTitle && (rowOf(line.pr->key) || !slice.insert(line.pr->key).second)) break;
    }
    const std::size_t count = next - first;
    // A repeated key before any line of the slice: the general path sorts it out.
    if (count == 0 && next < lines.size()) return false;
    rowsArePendingPrefix_ = next < lines.size();
    hasPendingRows_ = next < lines.size();
    if (count == 0) return true;
    // Room for the whole listing at once, so that the rows listed are not moved again by later slices.
    if (entries_.capacity() < lines.size()) {
        reserveLarge(entries_, lines.size());
        reserveLarge(rows_, lines.size());
    }
    const std::vector<WatchEvent> events = allEvents();
    // The lookups above left the index current for the rows listed: the new rows are merged into it, so no
    // key listed before is hashed again.
    const bool indexCurrent = !indexStale_;
    const std::size_t indexed = index_.size();
    beginInsertRows({}, static_cast<int>(first), static_cast<int>(next) - 1);
    for (std::size_t i = first; i < next; ++i) {
        const Incoming& line = lines[i];
        RowState state = readState(line.sectionTitle ? nullptr : line.pr, &events);
        state.generation = nextGeneration_++;
        entries_.push_back(entryOf(line));
        rows_.push_back(std::move(state));
        if (indexCurrent && !line.sectionTitle)
            index_.emplace_back(std::hash<PRKey>()(line.pr->key), static_cast<int>(i));
    }
    if (indexCurrent) {
        const auto middle = index_.begin() + static_cast<std::ptrdiff_t>(indexed);
        std::sort(middle, index_.end());
        std::inplace_merge(index_.begin(), middle, index_.end());
    } else {
        indexStale_ = true;
    }
    endInsertRows();
    ++arrangement_;
    emit rowsRearranged();
    return true;
}

void PRListModel::apply(const std::vector<Incoming>& lines, std::size_t insertLimit, bool listedAreCurrent) {
    const bool fromNothing = entries_.empty();
    rowsArePendingPrefix_ = false;
    // A listing from nothing that takes more than one slice: room for all of it, which later slices append.
    if (fromNothing && lines.size() > insertLimit) {
        reserveLarge(entries_, lines.size());
        reserveLarge(rows_, lines.size());
    }
    const std::vector<WatchEvent> events = allEvents();
    // Each line's row now, if it has one; a key listed twice keeps its first line.
    std::vector<int> oldRows(lines.size(), -1);
    std::vector<bool> used(entries_.size(), false);
    std::vector<bool> skip(lines.size(), false);
    // Most refreshes move no row: when every line is the row in its place (the rows' keys are unique), the
    // lines are matched by place rather than each key looked up.
    bool inPlace = lines.size() == entries_.size();
    for (std::size_t i = 0; inPlace && i < lines.size(); ++i) {
        const PRListEntry& entry = entries_[i];
        inPlace = lines[i].sectionTitle ? entry.sectionTitle == *lines[i].sectionTitle
                                        : !entry.sectionTitle && entry.pr.key == lines[i].pr->key;
    }
    for (std::size_t i = 0; inPlace && i < lines.size(); ++i) {
        oldRows[i] = static_cast<int>(i);
        used[i] = true;
    }
    for (std::size_t i = 0; !inPlace && i < lines.size(); ++i) {
        int row = -1;
        if (lines[i].sectionTitle) {
            for (std::size_t r = 0; r < entries_.size() && row < 0; ++r)
                if (!used[r] && entries_[r].sectionTitle == *lines[i].sectionTitle) row = static_cast<int>(r);
        } else if (const auto found = rowOf(lines[i].pr->key)) {
            row = *found;
        }
        if (row >= 0 && used[static_cast<std::size_t>(row)]) {
            skip[i] = true;
            continue;
        }
        if (row >= 0) used[static_cast<std::size_t>(row)] = true;
        oldRows[i] = row;
    }
    {
        // A key new to the list that this call lists twice keeps its first line too.
        std::vector<std::pair<std::size_t, std::size_t>> fresh;  // hash, line
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (!skip[i] && !lines[i].sectionTitle && oldRows[i] < 0)
                fresh.emplace_back(std::hash<PRKey>()(lines[i].pr->key), i);
        std::sort(fresh.begin(), fresh.end());
        for (std::size_t a = 0; a < fresh.size(); ++a) {
            for (std::size_t b = a + 1; b < fresh.size() && fresh[b].first == fresh[a].first; ++b) {
                if (!skip[fresh[a].second] &&
                    lines[fresh[b].second].pr->key == lines[fresh[a].second].pr->key)
                    skip[fresh[b].second] = true;
            }
        }
    }
    const std::vector<bool> stays = longestIncreasing(oldRows);
    std::vector<bool> keep(entries_.size(), false);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (stays[i]) keep[static_cast<std::size_t>(oldRows[i])] = true;

    std::size_t runs = 0;
    for (std::size_t r = 0; r < entries_.size(); ++r)
        if (!keep[r] && (r == 0 || keep[r - 1])) ++runs;
    if (runs > mostRemovedRuns) {
        startOver(lines, oldRows, skip, events);
        return;
    }

    bool rearranged = runs > 0;
    // Rows that move are taken out and put back with what was measured of them.
    std::unordered_map<PRKey, std::pair<PRListEntry, RowState>> moving;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (oldRows[i] < 0 || stays[i] || lines[i].sectionTitle) continue;
        const auto r = static_cast<std::size_t>(oldRows[i]);
        PRKey key = entries_[r].pr.key;
        moving.emplace(std::move(key), std::pair{std::move(entries_[r]), std::move(rows_[r])});
    }
    for (std::size_t end = entries_.size(); end > 0;) {
        if (keep[end - 1]) {
            --end;
            continue;
        }
        std::size_t first = end - 1;
        while (first > 0 && !keep[first - 1]) --first;
        beginRemoveRows({}, static_cast<int>(first), static_cast<int>(end) - 1);
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(first),
                       entries_.begin() + static_cast<std::ptrdiff_t>(end));
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(first),
                    rows_.begin() + static_cast<std::ptrdiff_t>(end));
        indexStale_ = true;
        endRemoveRows();
        end = first;
    }

    // The rows left are the staying lines, in order; the other lines are inserted between them, in runs.
    std::vector<int> changedRows;
    std::size_t inserted = 0;
    hasPendingRows_ = false;
    std::size_t row = 0;
    for (std::size_t i = 0; i < lines.size();) {
        if (skip[i]) {
            ++i;
            continue;
        }
        if (stays[i] && listedAreCurrent && !lines[i].sectionTitle &&
            entries_[row].configuration == *lines[i].configuration) {
            ++row;
            ++i;
            continue;
        }
        if (stays[i]) {
            ++rowsCompared_;
            RowState state = readState(lines[i].pr, &events);
            if (!shows(entries_[row], lines[i]) || !(state == rows_[row])) {
                if (!shows(entries_[row], lines[i])) entries_[row] = entryOf(lines[i]);
                state.generation = rows_[row].generation;
                state.measure = rows_[row].measure;
                rows_[row] = std::move(state);
                changedRows.push_back(static_cast<int>(row));
            }
            ++row;
            ++i;
            continue;
        }
        std::vector<PRListEntry> newEntries;
        std::vector<RowState> newRows;
        for (; i < lines.size() && !stays[i]; ++i) {
            if (skip[i]) continue;
            const bool moved = oldRows[i] >= 0 && !lines[i].sectionTitle;
            if (!moved && inserted >= insertLimit) {
                hasPendingRows_ = true;
                continue;
            }
            RowState state = readState(lines[i].pr, &events);
            if (moved) {
                auto found = moving.find(lines[i].pr->key);
                auto& [entry, old] = found->second;
                const bool same = shows(entry, lines[i]) && state == old;
                if (!shows(entry, lines[i])) entry = entryOf(lines[i]);
                state.generation = same ? old.generation : nextGeneration_++;
                state.measure = old.measure;
                newEntries.push_back(std::move(entry));
            } else {
                ++inserted;
                state.generation = nextGeneration_++;
                newEntries.push_back(entryOf(lines[i]));
            }
            newRows.push_back(std::move(state));
        }
        if (newEntries.empty()) continue;
        const auto at = static_cast<std::ptrdiff_t>(row);
        beginInsertRows({}, static_cast<int>(row), static_cast<int>(row + newEntries.size()) - 1);
        entries_.insert(entries_.begin() + at, std::make_move_iterator(newEntries.begin()),
                        std::make_move_iterator(newEntries.end()));
        rows_.insert(rows_.begin() + at, std::make_move_iterator(newRows.begin()),
                     std::make_move_iterator(newRows.end()));
        row += newEntries.size();
        indexStale_ = true;
        rearranged = true;
        endInsertRows();
    }
    // Listed from nothing without a repeated key, the rows are the first lines: later slices append.
    if (fromNothing && hasPendingRows_) {
        std::size_t listed = 0;
        bool prefix = true;
        for (std::size_t i = 0; i < lines.size() && listed < entries_.size() && prefix; ++i, ++listed)
            prefix = !skip[i];
        rowsArePendingPrefix_ = prefix && listed == entries_.size();
    }
    for (const int changedRow : changedRows) changed(changedRow);
    if (rearranged) {
        ++arrangement_;
        emit rowsRearranged();
    }
}

void PRListModel::startOver(const std::vector<Incoming>& lines, const std::vector<int>& oldRows,
                            const std::vector<bool>& skip, const std::vector<WatchEvent>& events) {
    // The rows start over, but a row whose content stayed keeps its generation and what was measured of it.
    std::vector<PRListEntry> entries;
    std::vector<RowState> rows;
    reserveLarge(entries, lines.size());
    reserveLarge(rows, lines.size());
    std::vector<bool> taken(entries_.size(), false);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (skip[i]) continue;
        const int old = oldRows[i];
        RowState state = readState(lines[i].pr, &events);
        if (old >= 0 && !taken[static_cast<std::size_t>(old)]) {
            const auto r = static_cast<std::size_t>(old);
            taken[r] = true;
            const bool same = shows(entries_[r], lines[i]) && state == rows_[r];
            state.generation = same ? rows_[r].generation : nextGeneration_++;
            state.measure = rows_[r].measure;
            entries.push_back(shows(entries_[r], lines[i]) ? std::move(entries_[r]) : entryOf(lines[i]));
        } else {
            state.generation = nextGeneration_++;
            entries.push_back(entryOf(lines[i]));
        }
        rows.push_back(std::move(state));
    }
    beginResetModel();
    entries_ = std::move(entries);
    rows_ = std::move(rows);
    hasPendingRows_ = false;
    indexStale_ = true;
    ++arrangement_;
    endResetModel();
}

void PRListModel::reindex() const {
    // Sorted hashes rather than a map of keys: made again after every change of the rows, it allocates once.
    index_.clear();
    index_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (!entries_[i].sectionTitle)
            index_.emplace_back(std::hash<PRKey>()(entries_[i].pr.key), static_cast<int>(i));
    std::sort(index_.begin(), index_.end());
    indexStale_ = false;
}

std::optional<int> PRListModel::rowOf(const PRKey& key) const {
    if (indexStale_) reindex();
    const std::size_t hash = std::hash<PRKey>()(key);
    for (auto at = std::lower_bound(index_.begin(), index_.end(), std::pair<std::size_t, int>(hash, -1));
         at != index_.end() && at->first == hash; ++at) {
        if (entries_[static_cast<std::size_t>(at->second)].pr.key == key) return at->second;
    }
    return std::nullopt;
}

std::vector<PRKey> PRListModel::keys() const {
    std::vector<PRKey> keys;
    keys.reserve(entries_.size());
    for (const PRListEntry& entry : entries_)
        if (!entry.sectionTitle) keys.push_back(entry.pr.key);
    return keys;
}

bool PRListModel::isUpdatingAutoMerge(const PRKey& key) const {
    auto model = model_.lock();
    return model && model->updatingAutoMerge().contains(key);
}

void PRListModel::setInputs(const PRKey& key, RowInputs inputs) {
    setInputs_[key] = inputs;
    reloadInputs();
}

void PRListModel::setDateLocale(DateTextLocale locale) {
    locale_ = std::move(locale);
    for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i].generation = nextGeneration_++;
    if (!rows_.empty()) emit dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
}

void PRListModel::reloadInputs() {
    const std::vector<WatchEvent> events = allEvents();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        RowState state = readState(entries_[i].sectionTitle ? nullptr : &entries_[i].pr, &events);
        if (state == rows_[i]) continue;
        state.generation = rows_[i].generation;
        state.measure = rows_[i].measure;
        rows_[i] = std::move(state);
        changed(static_cast<int>(i));
    }
}

RowPresentation PRListModel::presentation(int row, bool hovering) const {
    RowInputs current = inputs(row);
    current.isHovering = hovering;
    const PRListEntry& e = entry(row);
    return rowPresentation(e.pr, e.configuration, current, Date::now(), locale_);
}

int PRListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant PRListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const PRListEntry& e = entry(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return e.sectionTitle ? qs(*e.sectionTitle) : qs(e.pr.title);
        case Qt::AccessibleTextRole:
            if (e.sectionTitle) return qs(*e.sectionTitle);
            return qs(e.pr.key.reference()) + QStringLiteral(", ") + qs(e.pr.title);
        case SectionRole:
            return e.sectionTitle.has_value();
        default:
            return {};
    }
}

Qt::ItemFlags PRListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    if (isSection(index.row())) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

}  // namespace tarnwell::ui
