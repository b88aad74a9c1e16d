/*
 * Builds what the update tests work on: files and bundles on disk, zip archives and a local HTTPS
 * server. The zip builder collects entries in memory in the order of the calls, and nothing
 * reaches the disk until the archive is written, so permission changes and the choice of
 * compression have to come before that. The server runs as a child process that is started through
 * the same spawn and wait helpers as the certificate tool; its constructor blocks until the child
 * has reported its port, and its destructor stops and reaps it.
 */
#include "UpdateTestSupport.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tarnwell::testing {

namespace fs = std::filesystem;

// Creates missing parent folders and replaces the contents of an existing file. The mode is set
// after the stream has closed, so the file ends up with exactly these bits whatever the process's
// umask is.
void writeFile(const fs::path& path, const std::string& bytes, mode_t mode) {
    fs::create_directories(path.parent_path());
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << bytes;
    }
    fs::permissions(path, static_cast<fs::perms>(mode));
}

// A file that can't be opened gives an empty string, the same result as an empty file.
std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// The three values go into the JSON text unescaped, so they must not contain quotes or
// backslashes.
void makeBundle(const fs::path& bundle, const std::string& identifier, const std::string& version,
                const std::string& build, const std::string& executableText) {
    fs::create_directories(bundle / "Contents" / "MacOS");
    writeFile(bundle / "Contents" / "Info.json", "{\"CFBundleIdentifier\": \"" + identifier +
                                                     "\", \"CFBundleShortVersionString\": \"" + version +
                                                     "\", \"CFBundleVersion\": \"" + build + "\"}\n");
    writeFile(bundle / "Contents" / "MacOS" / "Tarnwell", executableText, 0755);
}

// Names are kept as given and duplicates are not merged, so two calls with one name put two
// entries in the archive.
ZipBuilder& ZipBuilder::file(const std::string& name, const std::string& bytes, mode_t mode) {
    entries_.push_back({name, Entry::Type::file, bytes, mode});
    return *this;
}
ZipBuilder& ZipBuilder::directory(const std::string& name, mode_t mode) {
    entries_.push_back({name, Entry::Type::directory, {}, mode});
    return *this;
}
ZipBuilder& ZipBuilder::symlink(const std::string& name, const std::string& target) {
    entries_.push_back({name, Entry::Type::symlink, target, 0777});
    return *this;
}
// Changes every entry with exactly this name and does nothing when there is none. Folders added by
// tree() end in a slash, so the name for one is "X.app/Contents/", not "X.app/Contents".
ZipBuilder& ZipBuilder::mode(const std::string& name, mode_t mode) {
    for (auto& entry : entries_) {
        if (entry.name == name) entry.mode = mode;
    }
    return *this;
}
ZipBuilder& ZipBuilder::stored() {
    stored_ = true;
    return *this;
}
// Needs a root without a trailing slash, as its last component becomes the first part of each
// name: for "/tmp/X.app" the base is "/tmp" and a file inside is named "X.app/Contents/Info.json".
ZipBuilder& ZipBuilder::tree(const fs::path& root) {
    const fs::path base = root.parent_path();
    directory(root.filename().string() + "/", 0755);
    // In the order of their names, so an archive lists its entries alike on every file system.
    std::vector<fs::path> paths(fs::recursive_directory_iterator(root), fs::recursive_directory_iterator{});
    // Path order also puts a folder before what lies in it.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        const auto name = path.lexically_relative(base).generic_string();
        // The link itself is examined, not its target, so a link in the bundle becomes a link
        // entry instead of a copy of what it points to.
        struct stat info {};
        ::lstat(path.c_str(), &info);
        if (S_ISLNK(info.st_mode)) {
            symlink(name, fs::read_symlink(path).string());
        } else if (S_ISDIR(info.st_mode)) {
            directory(name + "/", info.st_mode & 07777);
        } else {
            file(name, readFile(path), info.st_mode & 07777);
        }
    }
    return *this;
}

// Can be called more than once, since it leaves the collected entries as they are. Entry names are
// passed on unchecked, which lets a test write absolute paths or ones with "..".
void ZipBuilder::write(const fs::path& archivePath) const {
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    archive_write_set_format_zip(writer.get());
    if (stored_) archive_write_set_format_option(writer.get(), "zip", "compression", "store");
    if (archive_write_open_filename(writer.get(), archivePath.c_str()) != ARCHIVE_OK) {
        throw std::runtime_error(archive_error_string(writer.get()));
    }
    for (const auto& item : entries_) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            archive_entry_free);
        archive_entry_set_pathname(entry.get(), item.name.c_str());
        archive_entry_set_perm(entry.get(), item.mode);
        switch (item.type) {
            case Entry::Type::file:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                // The size has to be known before the header is written, because libarchive takes
                // no more data for an entry than its header announced.
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.bytes.size()));
                break;
            case Entry::Type::directory:
                archive_entry_set_filetype(entry.get(), AE_IFDIR);
                break;
            case Entry::Type::symlink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), item.bytes.c_str());
                break;
        }
        // libarchive's codes get more negative with severity, so a mere warning passes and a
        // failed or fatal header throws.
        if (archive_write_header(writer.get(), entry.get()) < ARCHIVE_WARN) {
            throw std::runtime_error(archive_error_string(writer.get()));
        }
        if (item.type == Entry::Type::file && !item.bytes.empty()) {
            archive_write_data(writer.get(), item.bytes.data(), item.bytes.size());
        }
    }
    archive_write_close(writer.get());
}

namespace {

// Starts a program found through PATH, with no input and, when stdoutFD is not negative, its
// output sent there. The caller has to reap the returned process with waitFor().
pid_t spawn(const std::vector<std::string>& arguments, int stdoutFD) {
    std::vector<char*> argv;
    // The pointers lead into the caller's strings, which stay alive until the spawn has returned.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFD >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFD, 1);
    // File actions run in the order they were added. This one must follow the copy to descriptor
    // 1, as it closes the original stdoutFD along with everything else from 3 up.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int code = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (code != 0) throw std::runtime_error("couldn't start " + arguments[0]);
    return pid;
}

// Retries when a signal interrupts the wait and returns the raw status, to be read with WIFEXITED
// and WEXITSTATUS.
int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

TestHTTPSServer::TestHTTPSServer(fs::path root) {
    certificate_ = keys_ / "certificate.pem";
    const auto key = keys_ / "key.pem";
    const int status = waitFor(spawn(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
         "-keyout", key.string(), "-out", certificate_.string()},
        -1));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("openssl couldn't make a certificate");

    int pipeFDs[2];
    if (::pipe2(pipeFDs, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = spawn({"python3", std::string(TARNWELL_TEST_DIR) + "/serve_https.py", root.string(),
                  certificate_.string(), key.string()},
                 pipeFDs[1]);
    ::close(pipeFDs[1]);
    // The server's first line of output is its port. Reading ends at the newline or when the pipe
    // closes; the parent has closed its own writing end, so a server that dies early ends the loop
    // instead of blocking it.
    std::string line;
    char c = 0;
    while (::read(pipeFDs[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(pipeFDs[0]);
    // An empty or non-numeric line gives 0 and so counts as a failed start.
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) throw std::runtime_error("the test server didn't start");
}

TestHTTPSServer::~TestHTTPSServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // Reaps the child, so the server is gone and leaves no zombie before the folder with its
        // keys is destroyed.
        waitFor(pid_);
    }
}

// The path must begin with a slash, since it directly follows the port.
URL TestHTTPSServer::url(const std::string& path) const {
    return *URL::parse("https://127.0.0.1:" + std::to_string(port_) + path);
}

}  // namespace tarnwell::testing
