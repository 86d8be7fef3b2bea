/*
 * Checks the exact JSON text written for tool specs, alone and as an array, so that the same spec
 * gives the same bytes.
 */
#include "agent/src/messages/tool_spec.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zelto::agent {
namespace {

TEST(ToolSpecToJson, WritesTheThreeKeysInFixedOrderWithASortedSchema) {
  // The schema's keys are listed as type, required, properties but come out sorted, also inside
  // properties, where limit precedes path. The outer keys keep the fixed order name, description,
  // parameters.
  const ToolSpec read{
      .name = "read",
      .description = "Read a \"file\"",
      .parameters = json::Object{{"type", "object"},
                                 {"required", json::Array{"path"}},
                                 {"properties", json::Object{{"path", json::Object{{"type", "string"}}},
                                                             {"limit", json::Object{{"type", "integer"}}}}}},
  };
  EXPECT_EQ(tool_spec_to_json(read),
            R"({"name":"read","description":"Read a \"file\"","parameters":{"properties":)"
            R"({"limit":{"type":"integer"},"path":{"type":"string"}},"required":["path"],"type":"object"}})");

  // An empty description and an empty schema are still written, not left out.
  const ToolSpec ls{.name = "ls", .description = "", .parameters = json::Object{}};
  const std::vector<ToolSpec> both = {read, ls};
  std::string expected = "[";
  expected += tool_spec_to_json(read);
  expected += R"(,{"name":"ls","description":"","parameters":{}}])";
  EXPECT_EQ(tool_specs_to_json(both), expected);
  EXPECT_EQ(tool_specs_to_json({}), "[]");
}

}  // namespace
}  // namespace zelto::agent
