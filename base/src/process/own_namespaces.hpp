// User and mount namespaces of the calling process's own, in which it stays
// the user it is and may arrange its mounts without any reaching outside.
// For a child between its fork and its exec: it changes the calling process
// for good.
#pragma once

namespace zelto::process {

// 0 once the calling process is in new user and mount namespaces (and
// whatever `more_namespaces`, CLONE_ flags, asks for), the user and group
// mapped to themselves and every mount private; else the errno of the step
// that failed.
int enter_own_namespaces(int more_namespaces);

}  // namespace zelto::process
