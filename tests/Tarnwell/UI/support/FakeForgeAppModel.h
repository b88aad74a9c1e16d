#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "Tarnwell/AppModel/Services/ModelListStore.h"
#include "Tarnwell/AppModel/State/AppModel.h"
#include "TarnwellCore/Model/Source.h"
#include "tests/support/FakeForgeClient.h"
#include "tests/support/TemporaryDirectory.h"

namespace tarnwell::ui::test {

// The real app model and list store in a temporary data directory, on the Qt event loop, with one GitHub
// source whose forge is an in-memory fake (the viewer is "me"), no forge tools and no watch service. Widget
// fixtures take it in beside their own base and start it in their set-up.
class FakeForgeAppModel {
  protected:
    static const Source acme;

    FakeForgeAppModel();

    // Starts the model over settings with the one source (update checks off); true once its first refresh
    // ended.
    bool startModel();
    // The same without waiting for the first refresh, for a test that holds it.
    void launchModel();
    // Shuts the model down and waits for that; a model that was never started is left alone.
    void shutDownModel();

    // Starts the model with these open pull requests and, when there are any, these recently merged or
    // closed ones shown below them; true once they are listed.
    bool startModelWith(std::vector<PullRequest> open, std::vector<PullRequest> recent = {});
    // Refreshes the store to its end and lets the views take in the result.
    bool refresh();

    std::filesystem::path dataDirectory() const { return directory.path() / "Tarnwell"; }
    const std::shared_ptr<ModelListStore>& store() const { return model->store(); }
    // What the forge lists as the source's open pull requests from the next refresh on.
    void setOpen(std::vector<PullRequest> pullRequests);
    // What the forge lists as the source's merged or closed pull requests.
    void setRecent(std::vector<PullRequest> pullRequests);

    ::tarnwell::testing::TemporaryDirectory directory;
    std::shared_ptr<FakeForgeClient> forge = std::make_shared<FakeForgeClient>();
    std::shared_ptr<AppModel> model;
};

}  // namespace tarnwell::ui::test
