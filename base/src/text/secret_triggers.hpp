// A quick pass over a text for what every match of each scrubbing pattern
// must hold (a literal prefix, or a credential's name before ":" or "="),
// so that the patterns run only on the texts they could change: most text
// (log lines, error bodies) holds none of them.
#pragma once

#include <cstdint>
#include <string_view>

namespace zelto::text {

// One bit per scrubbing pattern, in the order they run.
enum SecretTrigger : std::uint32_t {
  private_key_armour = 1u << 0,  // "-----BEGIN "
  sk_key = 1u << 1,              // "sk-"
  aws_key_id = 1u << 2,          // "AKIA"
  github_token = 1u << 3,        // "gh" + one of "pousr" + "_"
  github_pat = 1u << 4,          // "github_pat_"
  slack_token = 1u << 5,         // "xox" + one of "baprs" + "-"
  bearer = 1u << 6,              // "bearer" in any case
  json_web_token = 1u << 7,      // "eyJ"
  named_value = 1u << 8,         // a name ending in key, secret, access, token, password, passwd or pwd,
                                 // in any case, then an optional quote, white space and ":" or "="
};

// The patterns that could match `text`: a clear bit means that pattern
// has no match in it. Never misses one; may report a pattern that then
// finds nothing (a non-ASCII byte near a ":" counts, since Unicode white
// space and case folding could make a name there).
std::uint32_t secret_triggers(std::string_view text);

}  // namespace zelto::text
