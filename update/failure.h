// The updater's failures: one kind per way an update check, download, verification or
// installation can fail, with the text built where the failure is made, and the one map by which
// the update commands turn a failure into the command error.
//
// The texts are English, as the update notes and logs show them; the commands pass them on
// unchanged inside the command error's message.
#pragma once

#include <string>

#include "core/command_error.h"

namespace velmari::update {

enum class FailureKind {
  NoEndpoint,          // "Updater does not have any endpoints set."
  Io,                  // a file-system failure: the system's text
  Semver,              // a version text is not a semantic version: the parser's text
  Json,                // the manifest is not JSON or not a manifest: "<text> at line <l> column <c>"
  ReleaseNotFound,     // no endpoint gave a manifest
  UnsupportedArch,     // the processor architecture has no update key
  UnsupportedOs,       // the operating system has no update key
  ExtractPath,         // no installed application folder to unpack into
  Url,                 // an address is not a URL: the URL parser's text
  Network,             // connection, TLS, time-out, body: the HTTP client's text
  TargetNotFound,      // the manifest has no entry for this platform
  TargetsNotFound,     // the manifest has none of the platform keys tried
  DownloadStatus,      // the download was answered outside 200 to 299
  DownloadTooLarge,    // the download passed the size limit
  Signature,           // the minisign verification failed: the verifier's text
  Base64,              // the key or signature is not Base64: the decoder's text
  SignatureUtf8,       // the decoded signature is not text
  SignedVersionMismatch,
  SignedVersionMissing,
  TempDirNotOnSameMountPoint,
  TempDirNotCreated,   // "failed to create temporary directory"
  InstallRestore,      // installing failed and the previous folder could not be put back
  BinaryNotFound,      // the archive holds no application executable
  InvalidArchive,      // the archive is not a gzip-compressed tar archive
  UnsafeEntry,         // an archive entry that is not a plain file or folder inside the target
  Permission,          // the replacement needs rights the user lacks
  InsecureTransport,   // an address that is not HTTPS
  Http,                // an HTTP request could not be built: the HTTP library's text
  Shell,               // a failure of the shell itself
};

struct UpdateFailure {
  FailureKind kind;
  std::string message;

  friend bool operator==(const UpdateFailure&, const UpdateFailure&) = default;
};

// The error map of the update commands: the code from the failure's kind (install, network,
// signature, permission, invalid), the message the failure's own text.
CommandError update_error_code(const UpdateFailure& failure);

}  // namespace velmari::update
