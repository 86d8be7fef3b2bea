// Streams one reply from the fake server with the OpenAI SDK's stream
// helpers (chat completions or Responses, by the case's wire) and prints the
// final text, tool calls and usage it assembled, in the summary form of
// sdk_check_driver.cpp.
//   node sdk_stream.cjs SDK_DIR BASE_URL WIRE/CASE
const { createRequire } = require('node:module');
const [sdkDir, baseURL, which] = process.argv.slice(2);
const sdk = createRequire(sdkDir + '/')('openai');
const OpenAI = sdk.default ?? sdk.OpenAI ?? sdk;

async function chat(client) {
  const stream = client.chat.completions.stream({
    model: 'gpt-x',
    messages: [{ role: 'user', content: 'hi' }],
    stream_options: { include_usage: true },
  });
  const completion = await stream.finalChatCompletion();
  const message = completion.choices[0].message;
  const usage = completion.usage ?? {};
  return {
    text: message.content ?? '',
    tool_calls: byId((message.tool_calls ?? []).map((call) => ({
      id: call.id,
      name: call.function.name,
      arguments: JSON.parse(call.function.arguments || '{}'),
    }))),
    usage: {
      prompt_tokens: usage.prompt_tokens ?? 0,
      completion_tokens: usage.completion_tokens ?? 0,
      cached_tokens: usage.prompt_tokens_details?.cached_tokens ?? 0,
      total_tokens: usage.total_tokens ?? 0,
    },
  };
}

async function responses(client) {
  const stream = client.responses.stream({ model: 'gpt-x', input: 'hi' });
  const response = await stream.finalResponse();
  const usage = response.usage ?? {};
  const calls = response.output.filter((item) => item.type === 'function_call');
  return {
    text: response.output_text ?? '',
    tool_calls: byId(calls.map((call) => ({
      id: call.call_id,
      name: call.name,
      arguments: JSON.parse(call.arguments || '{}'),
    }))),
    usage: {
      input_tokens: usage.input_tokens ?? 0,
      output_tokens: usage.output_tokens ?? 0,
      cached_tokens: usage.input_tokens_details?.cached_tokens ?? 0,
      total_tokens: usage.total_tokens ?? 0,
    },
  };
}

// By id: the SDK orders chat-completions calls by the API's index, the
// driver by first appearance.
function byId(calls) {
  return calls.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

async function main() {
  const client = new OpenAI({ apiKey: 'sk-test', baseURL, maxRetries: 0 });
  const summary = which.startsWith('responses/') ? await responses(client) : await chat(client);
  process.stdout.write(JSON.stringify(summary) + '\n');
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
