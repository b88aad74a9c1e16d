#include "Tarnwell/UI/Lists/PRListModel.h"

#include <span>
#include <utility>

#include "Tarnwell/AppModel/Services/ModelListStore.h"
#include "Tarnwell/UI/Common/WidgetText.h"
#include "TarnwellCore/ListStore/PRListStore.h"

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

PRListModel::RowState PRListModel::readState(const PRListEntry& entry,
                                             const std::vector<WatchEvent>* events) const {
    RowState state;
    if (entry.sectionTitle) return state;
    const PRKey& key = entry.pr.key;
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
    if (auto list = store.listStore()) state.inputs.isAuthoredByOthers = list->isAuthoredByOthers(key);
    // Only someone else's row shows its author, and with it the avatar.
    if (state.inputs.isAuthoredByOthers && events)
        state.avatar = ::tarnwell::avatarURL(entry.pr.author, std::span<const WatchEvent>(*events));
    return state;
}

void PRListModel::changed(int row) {
    rows_[static_cast<std::size_t>(row)].generation = nextGeneration_++;
    const QModelIndex at = index(row);
    emit dataChanged(at, at);
    emit rowHeightMayHaveChanged(row);
}

void PRListModel::setEntries(std::vector<PRListEntry> entries) {
    bool sameKeys = entries.size() == entries_.size();
    for (std::size_t i = 0; sameKeys && i < entries.size(); ++i) {
        sameKeys = entries[i].sectionTitle == entries_[i].sectionTitle &&
                   (entries[i].sectionTitle || entries[i].pr.key == entries_[i].pr.key);
    }
    const std::vector<WatchEvent> events = allEvents();
    if (sameKeys) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            RowState state = readState(entries[i], &events);
            if (entries[i] == entries_[i] && state == rows_[i]) continue;
            entries_[i] = std::move(entries[i]);
            state.generation = rows_[i].generation;
            rows_[i] = std::move(state);
            changed(static_cast<int>(i));
        }
        return;
    }
    beginResetModel();
    entries_ = std::move(entries);
    rows_.clear();
    rows_.reserve(entries_.size());
    index_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        rows_.push_back(readState(entries_[i], &events));
        rows_.back().generation = nextGeneration_++;
        if (!entries_[i].sectionTitle) index_.emplace(entries_[i].pr.key, static_cast<int>(i));
    }
    endResetModel();
}

std::optional<int> PRListModel::rowOf(const PRKey& key) const {
    const auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    return found->second;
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
        RowState state = readState(entries_[i], &events);
        if (state == rows_[i]) continue;
        state.generation = rows_[i].generation;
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
