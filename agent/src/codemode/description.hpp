// The description of the codemode tool: what the sandbox offers, its
// globals, and as many tool declarations as the declaration budget allows,
// taken in turn from each namespace.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/src/codemode/config.hpp"
#include "agent/src/codemode/host.hpp"

namespace zelto::codemode {

// The head, with "{max_output_tokens}" as a marker replaced by the
// configured number.
extern const std::string_view kDescriptionHead;
extern const std::string_view kMcpTypesIntroduction;
extern const std::string_view kMcpTypes;

// (bytes + 3) / 4.
std::uint64_t estimated_tokens(std::string_view text);

std::string codemode_description(const std::vector<ToolEntry>& tools, const std::vector<NamespaceInfo>& namespaces,
                                 const std::vector<std::shared_ptr<const HostFunction>>& functions,
                                 const CodemodeConfig& config);

}  // namespace zelto::codemode
