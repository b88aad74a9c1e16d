#pragma once

#include <QAbstractListModel>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Tarnwell/AppModel/Common/DateTexts.h"
#include "Tarnwell/AppModel/Lists/RowPresentation.h"
#include "Tarnwell/AppModel/State/AppModel.h"
#include "TarnwellCore/Model/PRKey.h"
#include "TarnwellCore/Model/PRSortOrder.h"
#include "TarnwellCore/Model/PullRequest.h"
#include "TarnwellCore/Model/WatchEvent.h"
#include "TarnwellCore/Support/URL.h"

namespace tarnwell::ui {

// One line of a pull-request list: a pull request with the way its list places it, or the title of a
// section of rows.
struct PRListEntry {
    PullRequest pr;
    RowConfiguration configuration;
    std::optional<std::string> sectionTitle;

    static PRListEntry section(std::string title) {
        PRListEntry entry;
        entry.sectionTitle = std::move(title);
        return entry;
    }
    friend bool operator==(const PRListEntry&, const PRListEntry&) = default;
};

// A line as a list's owner hands it over on every reload: a record the model copies only when its row is
// new or shows something different, so a long list is not copied whole when little changed. The pointers
// need to hold only for the call that takes them.
struct PRListRecord {
    // Null for the title of a section.
    const PullRequest* pr = nullptr;
    const RowConfiguration* configuration = nullptr;
    const std::string* sectionTitle = nullptr;
};

// The rows of one pull-request list (the main window's or the tray popup's) over the pull requests its
// owner derives from the store, with what each row reads besides its pull request: the store's hidden and
// watched sets, the waiting events, who opened it, a merge in flight and the author's avatar.
//
// Rows are keyed by their pull request. Handing the same rows again changes nothing; a row whose pull
// request or inputs changed is reported alone; rows that come, go or move are inserted and removed as rows,
// so that the rows that stay keep what was measured of them; only a reordering of many rows at once starts
// the model over.
class PRListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        // True for a section title.
        SectionRole,
    };

    // With an app model the inputs are read from it and followed; without one they are those set with
    // `setInputs`.
    explicit PRListModel(std::shared_ptr<AppModel> model = nullptr, QObject* parent = nullptr);
    ~PRListModel() override;

    void setEntries(std::vector<PRListEntry> entries);
    // The same from records the model copies only where a row is new or changed. At most `rowsPerTurn`
    // rows are added in one call, so that a long first listing never holds the event loop: while rows are
    // left out the model emits `rowsPending`, and the owner hands the records again on a later turn.
    // `revision` names what the records were taken from (the store's revision): handed over again with the
    // same revision, the rows already listed are known to be unchanged and only the rows left out are added.
    void setRecords(const std::vector<PRListRecord>& records, std::uint64_t revision = 0);
    static constexpr std::size_t rowsPerTurn = 1000;
    // Takes from the app model's store only the records that changed in place since the rows were last
    // handed over (`setRecords` with the store's revision), when nothing else changed: the rows that show
    // them are compared and redrawn, and no other row is looked at. `configuration` is the rows' own, and
    // `order` the order they are in: a record whose date of that order changed may have to move. False, with
    // nothing changed, when the rows must be handed over whole.
    bool takeChangedInPlace(const RowConfiguration& configuration, PRSortOrder order);
    // Rows whose record or inputs a hand-over compared, since the model was made.
    std::uint64_t rowsCompared() const { return rowsCompared_; }
    // Changes whenever rows come, go or move, or the rows start over.
    std::uint64_t arrangement() const { return arrangement_; }
    // Rows handed over but not listed yet.
    bool hasPendingRows() const { return hasPendingRows_; }
    const std::vector<PRListEntry>& entries() const { return entries_; }
    const PRListEntry& entry(int row) const { return entries_[static_cast<std::size_t>(row)]; }
    bool isSection(int row) const { return entry(row).sectionTitle.has_value(); }
    std::optional<int> rowOf(const PRKey& key) const;
    // The pull requests' keys in display order, section titles left out.
    std::vector<PRKey> keys() const;

    // What the row reads besides its pull request; `isHovering` is the view's to set.
    const RowInputs& inputs(int row) const { return rows_[static_cast<std::size_t>(row)].inputs; }
    bool isMerging(int row) const { return rows_[static_cast<std::size_t>(row)].isMerging; }
    const std::optional<URL>& avatarURL(int row) const { return rows_[static_cast<std::size_t>(row)].avatar; }
    bool isUpdatingAutoMerge(const PRKey& key) const;
    // Without an app model: the inputs of one pull request's row.
    void setInputs(const PRKey& key, RowInputs inputs);
    void setDateLocale(DateTextLocale locale);
    // Reads the inputs anew and reports the rows whose inputs changed.
    void reloadInputs();

    // Everything the row draws, as of now.
    RowPresentation presentation(int row, bool hovering) const;

    // A counter that changes whenever a row's content changes, for the caches of what was laid out.
    std::uint64_t generation(int row) const { return rows_[static_cast<std::size_t>(row)].generation; }
    // A counter that changes whenever any row's content changes or the rows start over with some.
    std::uint64_t latestGeneration() const { return nextGeneration_; }

    const std::weak_ptr<AppModel>& appModel() const { return model_; }

    // What the row delegate measured of a row, kept with the row wherever it moves; the delegate decides
    // when it holds.
    struct RowMeasure {
        std::uint64_t generation = 0;
        std::uint64_t epoch = 0;
        int width = -1;
        int height = -1;
        // The title's width in one line; negative until measured.
        int titleAdvance = -1;
        // `height` is an estimate the row was placed at, not measured yet for this content.
        bool estimated = false;
    };
    RowMeasure& measure(int row) const { return rows_[static_cast<std::size_t>(row)].measure; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  signals:
    // A row's height may have changed (its pull request or the inputs that add or drop a line).
    void rowHeightMayHaveChanged(int row);
    // `setRecords` left rows out to keep the event loop going; emitted once per such call.
    void rowsPending();
    // Rows came, went or moved in one hand-over, which has ended: a key missing now has left the list.
    void rowsRearranged();

  private:
    struct RowState {
        RowInputs inputs;
        bool isMerging = false;
        std::optional<URL> avatar;
        std::uint64_t generation = 0;
        mutable RowMeasure measure;
        friend bool operator==(const RowState& a, const RowState& b) {
            return a.inputs == b.inputs && a.isMerging == b.isMerging && a.avatar == b.avatar;
        }
    };
    // One incoming line: a record to copy, or (from `setEntries`) one that may be moved from.
    struct Incoming {
        const PullRequest* pr = nullptr;
        const RowConfiguration* configuration = nullptr;
        const std::string* sectionTitle = nullptr;
        PullRequest* movable = nullptr;
    };
    RowState readState(const PullRequest* pr, const std::vector<WatchEvent>* events) const;
    std::vector<WatchEvent> allEvents() const;
    void changed(int row);
    static PRListEntry entryOf(const Incoming& line);
    static bool shows(const PRListEntry& entry, const Incoming& line);
    void apply(const std::vector<Incoming>& lines, std::size_t insertLimit, bool listedAreCurrent = false);
    void startOver(const std::vector<Incoming>& lines, const std::vector<int>& oldRows,
                   const std::vector<bool>& skip, const std::vector<WatchEvent>& events);
    void reindex() const;
    // The next slice of a first listing: when the rows listed are the first lines, one for one, the lines
    // after them are appended and nothing listed is looked at again. False when that does not hold.
    // `previous` are the last hand-over's lines, when they were taken from `stored` as it still is.
    bool appendPending(const std::vector<Incoming>& lines, const std::vector<Incoming>* previous,
                       std::span<const PullRequest> stored);

    std::weak_ptr<AppModel> model_;
    AppModel::ObserverID observer_ = 0;
    std::vector<PRListEntry> entries_;
    std::vector<RowState> rows_;
    // Rows of pull requests by their key's hash, sorted; made again when first asked after the rows changed.
    mutable std::vector<std::pair<std::size_t, int>> index_;
    mutable bool indexStale_ = false;
    bool hasPendingRows_ = false;
    std::uint64_t pendingRevision_ = 0;
    // The rows are the first lines of the last hand-over, one for one, and the rest are pending.
    bool rowsArePendingPrefix_ = false;
    std::uint64_t arrangement_ = 1;
    // The store and its revision that the rows were last handed over from.
    std::weak_ptr<const ModelListStore> handedStore_;
    std::uint64_t handedRevision_ = 0;
    std::uint64_t rowsCompared_ = 0;
    std::map<PRKey, RowInputs> setInputs_;
    // The lines of the hand-over under way, kept with their capacity from one hand-over to the next; a
    // hand-over made while another one runs (from a slot of this model's signals) uses lines of its own.
    std::vector<Incoming> incoming_;
    bool handingOver_ = false;
    // The lines of the last hand-over, which the rows listed are the first of while a listing is pending;
    // valid only when no hand-over ran inside it.
    std::vector<Incoming> previousLines_;
    bool previousLinesValid_ = false;
    // Hand-overs begun (`setRecords` and `setEntries`), to tell one made inside another.
    std::uint64_t handOvers_ = 0;
    DateTextLocale locale_;
    std::uint64_t nextGeneration_ = 1;
};

}  // namespace tarnwell::ui
