// The texts that ask a model for a checkpoint summary, held byte for byte:
// lines end in a single line feed, the last line in none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelto::agent {

// The system prompt of every summary request of a transcript.
inline constexpr std::string_view kSummarySystemPrompt = R"prompt(You are a context summarization assistant. Your task is to read a conversation between a user and an AI assistant, then produce a structured summary following the exact format specified.

Do NOT continue the conversation. Do NOT respond to any questions in the conversation. ONLY output the structured summary.)prompt";

// Asks for a first summary; the checkpoint request ends with it as well.
inline constexpr std::string_view kFirstSummaryPrompt = R"prompt(The messages above are a conversation to summarize. Create a structured context checkpoint summary that another LLM will use to continue the work.

Use this EXACT format:

## Goal
[What is the user trying to accomplish? Can be multiple items if the session covers different tasks.]

## Constraints & Preferences
- [Any constraints, preferences, or requirements mentioned by user]
- [Or "(none)" if none were mentioned]

## Progress
### Done
- [x] [Completed tasks/changes]

### In Progress
- [ ] [Current work]

### Blocked
- [Issues preventing progress, if any]

## Key Decisions
- **[Decision]**: [Brief rationale]

## Next Steps
1. [Ordered list of what should happen next]

## Critical Context
- [Any data, examples, or references needed to continue]
- [Or "(none)" if not applicable]

Keep each section concise. Preserve exact file paths, function names, and error messages.)prompt";

// Asks to fold new messages into the summary given in <previous-summary>.
inline constexpr std::string_view kUpdateSummaryPrompt = R"prompt(The messages above are NEW conversation messages to incorporate into the existing summary provided in <previous-summary> tags.

Update the existing structured summary with new information. RULES:
- PRESERVE all existing information from the previous summary
- ADD new progress, decisions, and context from the new messages
- UPDATE the Progress section: move items from "In Progress" to "Done" when completed
- UPDATE "Next Steps" based on what was accomplished
- PRESERVE exact file paths, function names, and error messages
- If something is no longer relevant, you may remove it

Use this EXACT format:

## Goal
[Preserve existing goals, add new ones if the task expanded]

## Constraints & Preferences
- [Preserve existing, add new ones discovered]

## Progress
### Done
- [x] [Include previously done items AND newly completed items]

### In Progress
- [ ] [Current work - update based on progress]

### Blocked
- [Current blockers - remove if resolved]

## Key Decisions
- **[Decision]**: [Brief rationale] (preserve all previous, add new)

## Next Steps
1. [Update based on current state]

## Critical Context
- [Preserve important context, add new if needed]

Keep each section concise. Preserve exact file paths, function names, and error messages.)prompt";

// Asks for a summary of the beginning of a turn that the cut divides.
inline constexpr std::string_view kSplitTurnPrompt = R"prompt(This is the PREFIX of a turn that was too large to keep. The SUFFIX (recent work) is retained.

Summarize the prefix to provide context for the retained suffix:

## Original Request
[What did the user ask for in this turn?]

## Early Progress
- [Key decisions and work done in the prefix]

## Context for Suffix
- [Information needed to understand the retained recent work]

Be concise. Focus on what's needed to understand the kept suffix.)prompt";

// The summary of a split turn's history when nothing precedes the turn and
// no previous summary exists.
inline constexpr std::string_view kNoPriorHistory = "No prior history.";
// Between the history summary and the summary of a split turn's beginning.
inline constexpr std::string_view kSplitTurnSeparator = "\n\n---\n\n**Turn Context (split turn):**\n\n";
inline constexpr std::string_view kFocusPrefix = "\n\nAdditional focus: ";

// The checkpoint request's opening; {} is the cut description.
inline constexpr std::string_view kCheckpointOpening =
    "[Context checkpoint] Stop the work here and call no tools: your context is nearly full. Everything before "
    "{} is about to leave it, and the summary you write now takes its place. That message and the ones after it "
    "stay as they are, after your summary, so leave them out.";
// Added when the conversation opens with an earlier summary.
inline constexpr std::string_view kOpensWithSummarySentence =
    " The conversation opens with the summary of an earlier part: yours replaces it too, so carry forward what "
    "still holds.";
inline constexpr std::string_view kAnswerWithSummaryAlone = " Answer with the summary alone.\n\n";

// "\n\nAdditional focus: " and the trimmed focus; empty when the focus is
// absent or only white space.
std::string focus_suffix(const std::optional<std::string>& focus);

// The user message that asks the model, inside its own conversation, to stop
// and write the checkpoint summary: the opening naming the first kept message
// (`cut_description`), the sentence about an earlier summary when
// `opens_with_summary`, " Answer with the summary alone.\n\n", the
// first-summary prompt and the focus suffix.
std::string checkpoint_request_text(std::string_view cut_description, bool opens_with_summary,
                                    const std::optional<std::string>& focus);

}  // namespace zelto::agent
