#include "agent/src/json/parse.hpp"

#include "agent/src/json/document.hpp"

namespace zelto::json {

// Placeholder bodies until the parser lands; they keep callers compiling.
Result<Value> parse(std::string_view text) { return fail("parser not built yet"); }
Result<Document> parse_document(std::string_view text) { return fail("parser not built yet"); }
Value Node::to_value() const { return Value(); }

}  // namespace zelto::json
