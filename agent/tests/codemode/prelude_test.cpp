// The prelude through the real script thread: one table of scripts and the
// message streams they give. The table lives in prelude_cases.json, which
// the outside check also runs under Node with a JavaScript bridge; a line
// ending in "*" matches every line that starts with the rest (for texts the
// engine writes itself: stack frames, JSON.stringify's wording), and
// "${repeat:c:n}" in an expected line or a stored value stands for n times
// the character c.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "agent/src/codemode/sandbox/script_thread.hpp"
#include "base/src/json/parse.hpp"
#include "agent/tests/support/script_host.hpp"
#include "base/tests/support/test_paths.hpp"

namespace zelto::codemode {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::string expand(std::string text) {
  const std::string marker = "${repeat:";
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
    std::size_t colon = at + marker.size() + 1;
    std::size_t close = text.find('}', colon);
    std::size_t count = std::stoul(text.substr(colon + 1, close - colon - 1));
    text.replace(at, close + 1 - at, std::string(count, text[at + marker.size()]));
    at += count;
  }
  return text;
}

bool line_matches(const std::string& line, const std::string& expected) {
  if (!expected.empty() && expected.back() == '*') return line.starts_with(expand(expected.substr(0, expected.size() - 1)));
  return line == expand(expected);
}

// The host's answers to a case's calls: echo the arguments unless the case
// names the tool, optionally with a stray reply first and the reply repeated.
std::vector<HostReply> answer_for(const json::Value& test_case, const Call& call) {
  const json::Value* answers = test_case.find("answers");
  const json::Value* answer = answers ? answers->find(call.name) : nullptr;
  if (!answer) return {HostReply{call.id, true, call.args}};
  std::vector<HostReply> replies;
  if (const json::Value* stray = answer->find("stray")) replies.push_back(HostReply{*stray->as_u64(), true, "0"});
  const json::Value* payload = answer->find("payload");
  HostReply reply{call.id, answer->find("ok")->as_bool(),
                  payload && payload->is_string() ? std::optional<std::string>(payload->as_string()) : std::nullopt};
  std::uint64_t repeat = answer->find("repeat") ? *answer->find("repeat")->as_u64() : 1;
  for (std::uint64_t i = 0; i < repeat; ++i) replies.push_back(reply);
  return replies;
}

ScriptJob job_for(const json::Value& test_case) {
  ScriptJob job;
  job.source = test_case.find("script")->as_string();
  if (const json::Value* tools = test_case.find("tools")) {
    for (const auto& tool : tools->as_array()) {
      const auto& fields = tool.as_array();
      job.tools.push_back({fields[0].as_string(), fields[1].as_string(), fields[2].as_string()});
    }
  }
  if (const json::Value* globals = test_case.find("globals")) {
    for (const auto& global : globals->as_array()) {
      job.globals.push_back({global.as_array()[0].as_string(), global.as_array()[1].as_bool()});
    }
  }
  if (const json::Value* store = test_case.find("store")) {
    for (const auto& [key, value] : store->as_object()) job.store[key] = expand(value.as_string());
  }
  return job;
}

TEST(Prelude, CaseTable) {
  auto cases = json::parse(read_file(testing::source_path("agent/tests/codemode/prelude_cases.json")));
  ASSERT_TRUE(cases.ok()) << cases.error().message();
  for (const auto& test_case : cases->as_array()) {
    const std::string& name = test_case.find("name")->as_string();
    auto thread = spawn_script_thread(job_for(test_case));
    ASSERT_TRUE(thread.ok()) << name;
    std::vector<std::string> lines;
    for (const auto& message : testing::run_to_end(*thread, [&](const Call& call) { return answer_for(test_case, call); })) {
      lines.push_back(testing::message_line(message));
    }
    const auto& expected = test_case.find("expect")->as_array();
    bool same = lines.size() == expected.size();
    for (std::size_t i = 0; same && i < lines.size(); ++i) same = line_matches(lines[i], expected[i].as_string());
    if (!same) {
      std::string got;
      for (const auto& line : lines) got += "\n  " + line.substr(0, 300);
      ADD_FAILURE() << name << ": got" << got;
    }
  }
}

}  // namespace
}  // namespace zelto::codemode
