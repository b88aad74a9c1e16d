#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tarnwell/AppModel/Services/ModelListStore.h"
#include "Tarnwell/AppModel/State/AppModel.h"
#include "Tarnwell/UI/Shell/TarnwellApp.h"

// The real app (tray popup, main window with its list, model, list store, GitHub client, watch service and
// socket server) offscreen over a stand-in `gh`, for the benchmarks that measure the whole app. The program
// that runs the benchmark is also the stand-in: run as `gh api graphql …` it prints the listing described by
// the file next to it (see actAsGH), the same pull requests on every call.
namespace tarnwell::bench {

// Answers as `gh` when the arguments are those of a `gh api` call; nothing otherwise.
std::optional<int> actAsGHIfAsked(int argc, char** argv);

double residentBytes();
double peakBytes();
double mainThreadCPU();

// Serves the event loop, sleeping while nothing is due, until `done` holds; false once `limit` passed.
bool serveUntil(const std::function<bool()>& done, std::chrono::seconds limit);
// Runs whatever the last change queued: the views' reloads, deferred deletes, layouts and painting.
void drainPosted();

// Main-thread CPU seconds per measured refresh.
struct RefreshCosts {
    double mean = 0;
    double median = 0;
    double max = 0;
};

class AppUnderTest {
  public:
    // Lays out `directory`: this program as `gh` listing `pullRequests` spread over `sources` sources, and
    // the app's data with those sources. Then, as the app's main() does before any thread starts, tunes
    // malloc and makes the application on the offscreen platform.
    AppUnderTest(const std::filesystem::path& directory, int pullRequests, const char* programName,
                 int sources = 3);
    // From the next fetch on, the stand-in lists changed pull requests: in the first source only or in every
    // source, each one whose place in its source's page divides by `every` has `suffix` added to its title.
    void changeTitles(bool everySource, int every, const std::string& suffix);
    // The sources' owners, in the order of the settings.
    const std::vector<std::string>& owners() const { return owners_; }
    ~AppUnderTest();
    AppUnderTest(const AppUnderTest&) = delete;
    AppUnderTest& operator=(const AppUnderTest&) = delete;

    // Builds the app over the directory and launches it.
    void launch();
    ui::TarnwellApp& app() const { return *app_; }
    std::shared_ptr<ModelListStore> list() const;
    // The last refresh ended and listed every pull request, with no source errors.
    bool listed() const;
    // Serves the app until it lists every pull request, then drains what that queued; false after `limit`.
    bool awaitListing(std::chrono::seconds limit);
    // Runs `refreshes` refreshes that change nothing; an empty optional and the costs, or what went wrong.
    std::optional<std::string> measureRefreshes(int refreshes, std::chrono::seconds limit,
                                                RefreshCosts& costs);

  private:
    std::filesystem::path bin_;
    std::filesystem::path data_;
    std::size_t pullRequests_;
    std::vector<std::string> owners_;
    int argc_ = 1;
    std::string name_;
    char* argv_[2];
    std::unique_ptr<QApplication> application_;
    std::unique_ptr<ui::TarnwellApp> app_;
};

// Runs `body` in a child process of its own, so that the memory figures of one case never hold another's,
// and hands back its figures (a trivially copyable record with a `failure` text); nothing when the child
// ended without them. The app's threads and sockets end with the child: an orderly quit is not measured.
template <class Figures>
std::optional<Figures> runInChild(const std::function<Figures()>& body) {
    int pipe[2];
    if (::pipe(pipe) != 0) return std::nullopt;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        Figures figures;
        try {
            figures = body();
        } catch (const std::exception& error) {
            std::snprintf(figures.failure, sizeof figures.failure, "%s", error.what());
        }
        [[maybe_unused]] auto written = ::write(pipe[1], &figures, sizeof figures);
        ::_exit(0);
    }
    ::close(pipe[1]);
    Figures figures;
    const bool complete = ::read(pipe[0], &figures, sizeof figures) == sizeof figures;
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!complete) return std::nullopt;
    return figures;
}

}  // namespace tarnwell::bench
