// libcurl's process-wide set-up, done once before the first handle.
#pragma once

namespace brask::mail {

void EnsureCurlGlobalInit();

}  // namespace brask::mail
