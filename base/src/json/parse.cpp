/*
 * Runs the shared scanner with a builder that collects the Value.
 */
#include "base/src/json/parse.hpp"

#include "base/src/json/parse_core.hpp"
#include "base/src/json/value_builder.hpp"

namespace zelto::json {

Result<Value> parse(std::string_view text) {
  detail::ValueBuilder builder;
  // A fault returns here, so no partial tree is taken.
  ZELTO_TRY_STATUS(detail::Parser<detail::ValueBuilder>(text, builder).run());
  return builder.take();
}

}  // namespace zelto::json
