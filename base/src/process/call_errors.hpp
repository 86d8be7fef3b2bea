// The steps that confine a child between its fork and its exec report the
// errno of the call that failed, 0 when all went well.
#pragma once

#include <cerrno>

namespace zelto::process {

// 0 when `ok`, else the errno the failed call left (EIO should it have left
// none, so that a failure never reads as success).
inline int error_unless(bool ok) { return ok ? 0 : (errno != 0 ? errno : EIO); }

}  // namespace zelto::process
