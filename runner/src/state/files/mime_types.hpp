// The MIME type of an attachment from its name.
#pragma once

#include <string_view>

namespace zelto::files {

// By the text after the last "." (the whole name without one), ASCII case
// ignored: "Report.PDF" is application/pdf, "json" application/json; any
// other extension, and none ("a."), is application/octet-stream.
std::string_view guess_mime_type(std::string_view name);

}  // namespace zelto::files
