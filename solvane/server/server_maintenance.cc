/*
 * Delivers a switch schedule or an update package to a connected card by way of an FTP relay. Both
 * entry points find the session, take a task id, write a task document to local disk, upload what
 * the card needs and then pass control to NotifyAndFollow. The relay has to hold the files before
 * the card is told, because the card fetches them from there. A step that fails ends the call with
 * its code, and the local document is removed on that way out too.
 */
#include "solvane/server/server_maintenance.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "solvane.h"

#include "solvane/composition/document.h"
#include "solvane/ftp/ftp_task_client.h"
#include "solvane/platform/code_page.h"
#include "solvane/sdk/last_error.h"
#include "solvane/sdk/settings.h"
#include "solvane/server/listener.h"
#include "solvane/server/task_commands.h"

namespace solvane::server {

namespace {

// These are the names on the relay, whatever the host's own files are called.
constexpr char kPackageName[] = "miravo_update.tar.gz";
constexpr char kDigestName[] = "miravo_update.tar.gz.md5";
constexpr char kMiscDirectory[] = "/misc";

// Removes the local task document however the call ends.
class LocalDocument {
 public:
  explicit LocalDocument(std::filesystem::path path) : path_(std::move(path)) {}
  // The error_code form reports a failed removal without throwing; an exception leaving a
  // destructor would end the program.
  ~LocalDocument() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  // A copy would remove the file when it went out of scope, while the original still needed it.
  LocalDocument(const LocalDocument&) = delete;
  LocalDocument& operator=(const LocalDocument&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Tells the card on the session found at the start and follows the task to its end.
Result NotifyAndFollow(const std::shared_ptr<CLedDevice>& session, const Relay& relay,
                       uint32_t task_id, uint32_t document_size) {
  return RunOnSession(session, [&](CLedDevice& s) {
    if (Result r = NotifyTask(s, relay, TaskRelayPath(task_id), document_size); r != RESULT_OK) {
      return r;
    }
    // No watch is passed, so the caller waits until the card reaches 100 %, a query fails or the
    // stall limit runs out.
    return FollowTaskProgress(s, task_id);
  });
}

std::filesystem::path LocalDocumentDir() { return sdk::CurrentSettings().log_dir; }

}  // namespace

// The id gives each task its own directory, so deliveries with different ids do not overwrite each
// other: task 7 uses /update/7/miravo_update.tar.gz.
std::string UpdatePackagePath(uint32_t task_id) {
  return "/update/" + std::to_string(task_id) + "/" + kPackageName;
}

std::string UpdateDigestPath(uint32_t task_id) {
  return "/update/" + std::to_string(task_id) + "/" + kDigestName;
}

Result SwitchOnTimeThroughRelay(const uint8_t* card_id, const std::array<const char*, 8>& times,
                                const Relay& relay) {
  if (card_id == nullptr) return sdk::Fail(RESULT_INVALID_ARGUMENT, "the card identifier is null");
  // An absent card is found here, before a task id is used up or a file is written.
  std::shared_ptr<CLedDevice> session = FindSession(ToCardId(card_id));
  if (!session) return sdk::Fail(RESULT_NO_CONNECTION, "the card is not connected");
  const uint32_t task_id = NextTaskId();
  const std::optional<std::string> document = ScheduleTaskDocument(task_id, times);
  if (!document) return sdk::Fail(RESULT_NO_SWITCH_TIME, "all eight switch times are empty");
  const std::optional<std::filesystem::path> written =
      WriteTaskDocument(LocalDocumentDir(), task_id, *document);
  if (!written) {
    return sdk::Fail(RESULT_TRANSFER_INCOMPLETE,
                     "cannot write the task document into " + LocalDocumentDir().string());
  }
  // Lives until the function returns, so the file is there for the upload and goes away on success
  // and failure alike.
  const LocalDocument local(*written);

  {
    // The inner block destroys the FTP client before the long wait for the card. The result of
    // MakeDir is ignored because the directory may exist already; if it is really absent, PutFile
    // fails and ends the delivery.
    ftp::CFtpClient client;
    if (!client.Login(relay.address, relay.port, relay.user, relay.password, "")) {
      return RESULT_TRANSFER_INCOMPLETE;
    }
    (void)client.MakeDir("/task");
    const bool stored = client.PutFile(local.path(), TaskRelayPath(task_id), true);
    client.Quit();
    if (!stored) return RESULT_TRANSFER_INCOMPLETE;
  }
  return NotifyAndFollow(session, relay, task_id, static_cast<uint32_t>(document->size()));
}

// The digest comes before the package in the parameters, while the document and the upload list
// take the package first.
Result UpdateThroughRelay(const uint8_t* card_id, const char16_t* digest, const char16_t* package,
                          const Relay& relay) {
  if (card_id == nullptr || digest == nullptr || package == nullptr) {
    return sdk::Fail(RESULT_INVALID_ARGUMENT, "the card identifier, digest or package is null");
  }
  const std::filesystem::path package_path = composition::LocalPath(package);
  const std::filesystem::path digest_path = composition::LocalPath(digest);
  std::error_code error;
  // Both sizes go into the task document, so they are read before it is built. An unreadable file
  // is reported here, before anything is sent.
  const uintmax_t package_size = std::filesystem::file_size(package_path, error);
  if (error) {
    return sdk::Fail(RESULT_INVALID_ARGUMENT,
                     "cannot read " + package_path.string() + ": " + error.message());
  }
  const uintmax_t digest_size = std::filesystem::file_size(digest_path, error);
  if (error) {
    return sdk::Fail(RESULT_INVALID_ARGUMENT,
                     "cannot read " + digest_path.string() + ": " + error.message());
  }

  std::shared_ptr<CLedDevice> session = FindSession(ToCardId(card_id));
  if (!session) return sdk::Fail(RESULT_NO_CONNECTION, "the card is not connected");
  const uint32_t task_id = NextTaskId();
  // Each entry is a relay path, a directory on the card and a size. For task 7 and a package of
  // 5000 bytes the first is /update/7/miravo_update.tar.gz, /misc, 5000.
  const std::string document =
      BatchTaskDocument(task_id, relay,
                        {{UpdatePackagePath(task_id), kMiscDirectory, package_size},
                         {UpdateDigestPath(task_id), kMiscDirectory, digest_size}});
  const std::optional<std::filesystem::path> written =
      WriteTaskDocument(LocalDocumentDir(), task_id, document);
  if (!written) {
    return sdk::Fail(RESULT_TRANSFER_INCOMPLETE,
                     "cannot write the task document into " + LocalDocumentDir().string());
  }
  const LocalDocument local(*written);

  {
    ftp::CFtpTaskClient client;
    const std::string dir = "/update/" + std::to_string(task_id);
    // Parents are queued before children: /update has to exist before /update/7 can be made. The
    // first refusal leaves queued false, and the && skips the AddTask calls that follow.
    bool queued = client.AddTask(nullptr, "/task", ftp::kTaskMakeRemoteDir) &&
                  client.AddTask(nullptr, "/update", ftp::kTaskMakeRemoteDir) &&
                  client.AddTask(nullptr, dir, ftp::kTaskMakeRemoteDir);
    for (const auto& [path, remote] : {std::pair{package_path, UpdatePackagePath(task_id)},
                                       std::pair{digest_path, UpdateDigestPath(task_id)},
                                       std::pair{local.path(), TaskRelayPath(task_id)}}) {
      const std::u16string wide = platform::Utf8ToUtf16(path.string());
      queued = queued && client.AddTask(wide.c_str(), remote, ftp::kTaskUpload);
    }
    // Nothing has reached the relay yet, since the queue runs only after the login.
    if (!queued) return sdk::Fail(RESULT_INVALID_ARGUMENT, "a path cannot be sent over FTP");
    // One attempt: the host sees at once that the relay did not take the package.
    if (!client.Login(relay.address, relay.port, relay.user, relay.password, "")) {
      return RESULT_TRANSFER_INCOMPLETE;
    }
    client.NegotiateUtf8();
    const bool done = client.Run();
    // Quit comes before the result is looked at, so the connection is closed after a failed run
    // too.
    client.Quit();
    if (!done) return RESULT_TRANSFER_INCOMPLETE;
  }
  return NotifyAndFollow(session, relay, task_id, static_cast<uint32_t>(document.size()));
}

}  // namespace solvane::server
