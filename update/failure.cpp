// The update commands' error map.
#include "update/failure.h"

namespace velmari::update {

CommandError update_error_code(const UpdateFailure& failure) {
  // Kinds without a case below, such as Io or InvalidArchive, keep this code, and so does a new
  // kind until it gets a case. Because of the default label, a plain -Wswitch does not point out
  // the unlisted ones.
  const char* code = "install";
  switch (failure.kind) {
    case FailureKind::Json:
    case FailureKind::ReleaseNotFound:
    case FailureKind::DownloadStatus:
    case FailureKind::DownloadTooLarge:
      code = "invalid";
      break;
    case FailureKind::Network:
      code = "network";
      break;
    case FailureKind::Signature:
    case FailureKind::Base64:
    case FailureKind::SignatureUtf8:
    case FailureKind::SignedVersionMismatch:
    case FailureKind::SignedVersionMissing:
      code = "signature";
      break;
    case FailureKind::Permission:
      code = "permission";
      break;
    default:
      break;
  }
  return CommandError{code, failure.message};
}

}  // namespace velmari::update
