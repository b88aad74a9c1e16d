#pragma once

#include <QAbstractListModel>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tarnwell/AppModel/Common/DateTexts.h"
#include "Tarnwell/AppModel/Lists/RowPresentation.h"
#include "Tarnwell/AppModel/State/AppModel.h"
#include "TarnwellCore/Model/PRKey.h"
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

// The rows of one pull-request list (the main window's or the tray popup's) over the pull requests its
// owner derives from the store, with what each row reads besides its pull request: the store's hidden and
// watched sets, the waiting events, who opened it, a merge in flight and the author's avatar.
//
// Rows are keyed by their pull request. Handing the same rows again changes nothing; a row whose pull
// request or inputs changed is reported alone, and only a change of the keys or their order resets the
// model.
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
    const DateTextLocale& dateLocale() const { return locale_; }
    // Reads the inputs anew and reports the rows whose inputs changed.
    void reloadInputs();

    // Everything the row draws, as of now.
    RowPresentation presentation(int row, bool hovering) const;

    // A counter that changes whenever a row's content changes, for the caches of what was laid out.
    std::uint64_t generation(int row) const { return rows_[static_cast<std::size_t>(row)].generation; }
    // A counter that changes whenever any row's content changes or the rows start over with some.
    std::uint64_t latestGeneration() const { return nextGeneration_; }

    const std::weak_ptr<AppModel>& appModel() const { return model_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  signals:
    // A row's height may have changed (its pull request or the inputs that add or drop a line).
    void rowHeightMayHaveChanged(int row);

  private:
    struct RowState {
        RowInputs inputs;
        bool isMerging = false;
        std::optional<URL> avatar;
        std::uint64_t generation = 0;
        friend bool operator==(const RowState& a, const RowState& b) {
            return a.inputs == b.inputs && a.isMerging == b.isMerging && a.avatar == b.avatar;
        }
    };
    RowState readState(const PRListEntry& entry, const std::vector<WatchEvent>* events) const;
    std::vector<WatchEvent> allEvents() const;
    void changed(int row);

    std::weak_ptr<AppModel> model_;
    AppModel::ObserverID observer_ = 0;
    std::vector<PRListEntry> entries_;
    std::vector<RowState> rows_;
    std::map<PRKey, int> index_;
    std::map<PRKey, RowInputs> setInputs_;
    DateTextLocale locale_;
    std::uint64_t nextGeneration_ = 1;
};

}  // namespace tarnwell::ui
