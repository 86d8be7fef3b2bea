// application/x-www-form-urlencoded bodies, as HTML forms and OAuth token
// requests write them.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace zelto::agent {

using FormField = std::pair<std::string_view, std::string_view>;

// "name=value" pairs joined with "&", in the given order. A–Z, a–z, 0–9 and
// "-", ".", "_", "~" stay, a space becomes "+", every other byte %XX with
// capital hex digits.
std::string form_urlencode(std::initializer_list<FormField> fields);
std::string form_urlencode(std::span<const FormField> fields);

}  // namespace zelto::agent
